/*
 * Reads a gesture's target text into one of three variants and writes the two non-default ones
 * back as text. Parsing trims the text, picks a branch by prefix and falls back to the default as
 * soon as a part fails, so the caller sees no error. Parser and encoders share the prefix
 * constants, which keeps both directions in step.
 */
#include "core/protocol/GestureTapTarget.h"

#include <limits>
#include <optional>
#include <vector>

#include "core/protocol/MessagePayloads.h"
#include "core/protocol/WireEncoding.h"
#include "platform/UnicodeText.h"

namespace {

// A decimal number as the platform's integer parser takes it: "-0" is zero, any other
// negative number does not fit an unsigned type.
template <class T>
std::optional<T> parseUnsigned(std::string_view text) {
    const auto value = wire::decimalInteger(text);
    // The sign is tested before the cast, which would turn a negative number into a huge one. For
    // uint16_t, 65535 passes and 65536 is refused.
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > std::numeric_limits<T>::max()) {
        return std::nullopt;
    }
    return static_cast<T>(*value);
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

constexpr std::string_view kKeyPrefix = "key:";
constexpr std::string_view kShortcutPrefix = "shortcut:";

}  // namespace

GestureTapTarget GestureTapTarget::parse(std::string_view text) {
    const std::string_view t = platform::trimmingWhiteSpace(text);
    if (t.starts_with(kKeyPrefix)) {
        const auto pieces = splitKeepingEmpty(t, ':');
        // Empty pieces count, so "key:4:0" splits into three and is read on, while "key:4" gives
        // two, "key:4:0:" gives four, and both end as the default.
        if (pieces.size() != 3) return {};
        const auto code = parseUnsigned<uint16_t>(pieces[1]);
        const auto flags = parseUnsigned<uint32_t>(pieces[2]);
        if (!code || !flags) return {};
        return {Key{*code, *flags & ~GestureTap::globeFlag}};
    }
    if (t.starts_with(kShortcutPrefix)) {
        // Everything after the prefix is the name, further colons included: "shortcut:a:b" names
        // "a:b".
        const std::string_view rest = t.substr(kShortcutPrefix.size());
        if (rest.empty()) return {};
        return {Shortcut{std::string(rest)}};
    }
    return {};
}

std::string GestureTapTarget::encodeKey(uint16_t keyCode, uint32_t flags) {
    return std::string(kKeyPrefix) + std::to_string(keyCode) + ":" + std::to_string(flags);
}

std::string GestureTapTarget::encodeShortcut(std::string_view name) {
    return std::string(kShortcutPrefix) + std::string(name);
}
