/*
 * Changes a modifier set in place, renders it as glyphs or as a count, and parses it from JSON.
 * The mutators work on whole bit masks, so one argument may carry several modifiers. Text and
 * count both walk options() and treat the function key apart, since it has no row there.
 */
#include "core/protocol/ShortcutModifiers.h"

ShortcutModifiers::Insertion ShortcutModifiers::insert(ShortcutModifiers member) {
    // Must be asked before the OR. Adding shift and command to a set that holds just shift counts
    // as fresh, because one bit was missing.
    const bool fresh = !contains(member);
    rawValue_ |= member.rawValue_;
    return {fresh, member};
}

std::optional<ShortcutModifiers> ShortcutModifiers::remove(ShortcutModifiers member) {
    // Taken before the bits are cleared, since the overlap is the result: removing shift and
    // command from a set holding just shift returns shift and leaves the set empty.
    const ShortcutModifiers present = *this & member;
    rawValue_ &= ~member.rawValue_;
    if (present.isEmpty()) return std::nullopt;
    return present;
}

std::optional<ShortcutModifiers> ShortcutModifiers::update(ShortcutModifiers member) {
    const ShortcutModifiers present = *this & member;
    rawValue_ |= member.rawValue_;
    if (present.isEmpty()) return std::nullopt;
    return present;
}

const std::vector<ShortcutModifiers::Option>& ShortcutModifiers::options() {
    static const std::vector<Option> table = {
        {control, "⌃", "Control"},
        {option, "⌥", "Option"},
        {shift, "⇧", "Shift"},
        {command, "⌘", "Command"},
    };
    return table;
}

std::string ShortcutModifiers::symbolText() const {
    std::string out = contains(function) ? "fn " : "";
    for (const Option& row : options()) {
        if (contains(row.modifier)) out += row.symbol;
    }
    return out;
}

int ShortcutModifiers::modifierCount() const {
    int count = contains(function) ? 1 : 0;
    for (const Option& row : options()) {
        if (contains(row.modifier)) ++count;
    }
    return count;
}

std::optional<ShortcutModifiers> ShortcutModifiers::fromJSON(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v <= UINT32_MAX) return ShortcutModifiers(static_cast<uint32_t>(v));
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        if (v >= 0 && v <= UINT32_MAX) return ShortcutModifiers(static_cast<uint32_t>(v));
        return std::nullopt;
    }
    // Whole floats are accepted too: 131072.0 is shift, while 1.5 is refused. The range test comes
    // before the cast because converting an out-of-range double is undefined; NaN fails that test
    // as well.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d >= 0 && d <= UINT32_MAX && static_cast<double>(static_cast<uint32_t>(d)) == d)
            return ShortcutModifiers(static_cast<uint32_t>(d));
    }
    return std::nullopt;
}
