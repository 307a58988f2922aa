/*
 * Implements the building blocks of the payload layouts: string lists, scaled numbers, decimal
 * text, JSON blocks and UTF-8 repair. The list writer cuts to its limits before it emits a count
 * or length, so each prefix matches the bytes after it. The list and block readers check how many
 * bytes are left before each step and return an end offset, from which a caller goes on to the
 * next field. ICU's character boundaries serve just the cutting of overlong strings.
 */
#include "core/protocol/WireEncoding.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "platform/UnicodeText.h"

namespace wire {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Byte offsets of every user-perceived character boundary, 0 and the end included.
std::vector<size_t> characterBoundaries(std::string_view text) {
    std::vector<size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    // The status carries over: after a failed open the later ICU calls return at once, so the
    // single failure test below covers them together.
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(it.get(), ut.get(), &status);
    if (U_FAILURE(status)) {
        // Without ICU's rules fall back to code points, which still never splits one.
        for (size_t i = 0; i < text.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a code point; the others start one.
            if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) out.push_back(i);
        }
        out.push_back(text.size());
        return out;
    }
    for (int32_t b = ubrk_first(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
        out.push_back(static_cast<size_t>(b));
    }
    if (out.empty() || out.back() != text.size()) out.push_back(text.size());
    return out;
}

}  // namespace

std::string cutToWireLength(std::string_view text) {
    if (text.size() <= kMaxStringBytes) return std::string(text);
    const std::vector<size_t> bounds = characterBoundaries(text);
    size_t count = bounds.size() - 1;
    // Each pass drops a quarter of the characters left, so the result may end well below the
    // limit: 80,000 ASCII letters drop to 60,000 and fit, while 70,000 drop to 52,500. When the
    // first character alone is over the limit, count reaches 0 and the result is empty.
    while (count > 0 && bounds[count] > kMaxStringBytes) {
        count -= count <= 3 ? 1 : count / 4;
    }
    return std::string(text.substr(0, bounds[count]));
}

void appendStringList(const std::vector<std::string>& strings, ByteWriter& out) {
    const size_t k = std::min(strings.size(), kMaxListStrings);
    out.u8(static_cast<uint8_t>(k));
    for (size_t i = 0; i < k; ++i) {
        const std::string& s = strings[i];
        if (s.size() <= kMaxStringBytes) {
            out.u16(static_cast<uint16_t>(s.size())).raw(s);
        } else {
            const std::string cut = cutToWireLength(s);
            out.u16(static_cast<uint16_t>(cut.size())).raw(cut);
        }
    }
}

void appendSingleString(std::string_view text, ByteWriter& out) { appendStringList({std::string(text)}, out); }

int16_t tenths(double value) {
    const double scaled = value * 10.0;
    // Infinities pass this test and are caught by the bounds below, before a cast that would be
    // undefined for them. 21.46 becomes 215 and -0.25 becomes -3.
    if (std::isnan(scaled)) return 0;
    const double rounded = std::round(scaled);  // halves away from zero
    if (rounded >= 32767.0) return 32767;
    if (rounded <= -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

void appendTenths(double value, ByteWriter& out) { out.i16(tenths(value)); }

StringListRead readStringListEnding(Payload payload, size_t offset) {
    StringListRead r;
    if (offset >= payload.size()) {
        r.end = offset;
        return r;
    }
    const size_t n = payload[offset];
    size_t p = offset + 1;
    for (size_t i = 0; i < n; ++i) {
        // p starts no later than the payload's end and moves just over bytes known to exist, so
        // these subtractions cannot wrap.
        if (payload.size() - p < 2) break;
        const size_t len = readUInt16(payload, p);
        if (payload.size() - p - 2 < len) {
            // A string cut short is not returned; end then lies right after its length field.
            p += 2;
            break;
        }
        const uint8_t* text = payload.data() + p + 2;
        // A badly encoded string is left out of items but still stepped over, so the strings after
        // it and the end offset stay aligned.
        if (platform::isValidUTF8(text, len)) {
            r.items.emplace_back(reinterpret_cast<const char*>(text), len);
        }
        p += 2 + len;
    }
    r.end = p;
    return r;
}

std::string readFirstString(Payload payload, size_t offset) {
    StringListRead r = readStringListEnding(payload, offset);
    return r.items.empty() ? std::string() : std::move(r.items.front());
}

double readTenths(Payload payload, size_t offset) { return readInt16(payload, offset) / 10.0; }

std::optional<int64_t> decimalInteger(std::string_view text) {
    const size_t digitsAt = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Catches the empty text and a lone sign; text[0] below relies on it.
    if (digitsAt == text.size()) return std::nullopt;
    for (size_t i = digitsAt; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    // The digits were checked above, so what fails here is a value outside the 64-bit range.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

void appendJsonBlock(const std::string& json, ByteWriter& out) {
    out.u32(static_cast<uint32_t>(json.size())).raw(json);
}

LumaroResult<JsonBlockRead> readJsonBlock(Payload payload) {
    const auto found = static_cast<int64_t>(payload.size());
    if (payload.size() < 4) return LumaroError::payloadTooShort(found);
    const uint64_t j = readUInt32(payload, 0);
    // The length check above keeps this subtraction from wrapping.
    if (payload.size() - 4 < j) return LumaroError::payloadTooShort(found);
    JsonBlockRead r;
    // A view into the payload, not a copy, so the caller must keep those bytes alive while using
    // it.
    r.text = std::string_view(reinterpret_cast<const char*>(payload.data() + 4), j);
    r.end = 4 + j;
    return r;
}

std::string repairedUtf8(Payload bytes) {
    std::string out;
    out.reserve(bytes.size());
    // ICU's macros take any integer offsets; 64-bit ones keep a payload past 2 GiB whole.
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c;
        // Advances i and gives a negative c for ill-formed input; well-formed bytes are copied
        // from start unchanged. The bytes 41 FF 42 become A, U+FFFD, B: three bytes grow to five,
        // so the result can exceed the reserved size.
        U8_NEXT(bytes.data(), i, length, c);  // past the maximal subpart when ill-formed
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + start), static_cast<size_t>(i - start));
        }
    }
    return out;
}

}  // namespace wire
