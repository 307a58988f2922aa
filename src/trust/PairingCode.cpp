#include "trust/PairingCode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/protocol/WireEncoding.h"

std::optional<std::string> PairingCode::generate(platform::RandomSource& random) {
    constexpr uint32_t kRange = 1'000'000;
    // Draws at or above the last whole multiple of the range would favour low codes.
    constexpr uint64_t kAccepted = (uint64_t{1} << 32) / kRange * kRange;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto bytes = random.bytes(4);
        if (!bytes || bytes->size() != 4) return std::nullopt;
        const uint32_t v = wire::readUInt32(*bytes, 0);
        if (v >= kAccepted) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(v % kRange));
        return std::string(text);
    }
    return std::nullopt;
}

namespace {

// The digit a user-perceived character stands for, like the platform's whole-number value:
// only a character of one code point whose numeric value is a whole number 0 to 9.
int digitOf(const icu::UnicodeString& character) {
    if (character.countChar32() != 1) return -1;
    const double value = u_getNumericValue(character.char32At(0));
    if (value == U_NO_NUMERIC_VALUE || value < 0 || value > 9 || std::floor(value) != value) {
        return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

std::string PairingCode::normalize(std::string_view typed) {
    constexpr size_t kWanted = static_cast<size_t>(length);
    std::string digits;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        // Without break data, fall back to code points; only combining marks differ.
        for (int32_t i = 0; i < text.length() && digits.size() < kWanted; i = text.moveIndex32(i, 1)) {
            const int d = digitOf(icu::UnicodeString(text.char32At(i)));
            if (d >= 0) digits.push_back(static_cast<char>('0' + d));
        }
        return digits;
    }
    characters->setText(text);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE && digits.size() < kWanted;
         start = end, end = characters->next()) {
        const int d = digitOf(icu::UnicodeString(text, start, end - start));
        if (d >= 0) digits.push_back(static_cast<char>('0' + d));
    }
    return digits;
}

bool PairingCode::isValid(std::string_view typed) {
    // normalize gives ASCII digits only, so six of them make a code.
    return normalize(typed).size() == static_cast<size_t>(length);
}
