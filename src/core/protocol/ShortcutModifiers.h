#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The modifier keys of a shortcut as a set of the platform's keyboard event-flag bits, so the
// raw word goes to the event injector untranslated. Bits outside the five named members pass
// through every operation unchanged.
class ShortcutModifiers {
public:
    constexpr ShortcutModifiers() = default;
    constexpr explicit ShortcutModifiers(uint32_t rawValue) : rawValue_(rawValue) {}
    constexpr ShortcutModifiers(std::initializer_list<ShortcutModifiers> members) {
        for (ShortcutModifiers m : members) rawValue_ |= m.rawValue_;
    }

    static const ShortcutModifiers shift;
    static const ShortcutModifiers control;
    static const ShortcutModifiers option;
    static const ShortcutModifiers command;
    static const ShortcutModifiers function;

    constexpr uint32_t rawValue() const { return rawValue_; }

    constexpr ShortcutModifiers operator|(ShortcutModifiers o) const {
        return ShortcutModifiers(rawValue_ | o.rawValue_);
    }
    constexpr ShortcutModifiers operator&(ShortcutModifiers o) const {
        return ShortcutModifiers(rawValue_ & o.rawValue_);
    }
    constexpr ShortcutModifiers operator^(ShortcutModifiers o) const {
        return ShortcutModifiers(rawValue_ ^ o.rawValue_);
    }
    // Subtraction: the bits of this set that are not in `o`.
    constexpr ShortcutModifiers operator-(ShortcutModifiers o) const {
        return ShortcutModifiers(rawValue_ & ~o.rawValue_);
    }

    constexpr bool isEmpty() const { return rawValue_ == 0; }
    // Membership and superset: every bit of `o` is present.
    constexpr bool contains(ShortcutModifiers o) const { return (rawValue_ & o.rawValue_) == o.rawValue_; }
    constexpr bool isSuperset(ShortcutModifiers o) const { return contains(o); }
    constexpr bool isSubset(ShortcutModifiers o) const { return o.contains(*this); }
    constexpr bool isDisjoint(ShortcutModifiers o) const { return (rawValue_ & o.rawValue_) == 0; }

    struct Insertion;
    Insertion insert(ShortcutModifiers member);
    // The bits of `member` that were present before, or nothing when none were.
    std::optional<ShortcutModifiers> remove(ShortcutModifiers member);
    std::optional<ShortcutModifiers> update(ShortcutModifiers member);

    // One row of the glyph table; `function` has none.
    struct Option;
    // Control, Option, Shift, Command: the order the glyphs are always shown in.
    static const std::vector<Option>& options();

    // "⌃⌥⇧⌘" for the rows present, behind "fn " when the function key is in the set.
    std::string symbolText() const;
    // The rows present, plus one for the function key.
    int modifierCount() const;

    // A plain number, the raw word; any 32-bit value is accepted.
    nlohmann::json toJSON() const { return rawValue_; }
    static std::optional<ShortcutModifiers> fromJSON(const nlohmann::json& value);

    constexpr bool operator==(const ShortcutModifiers&) const = default;

private:
    uint32_t rawValue_ = 0;
};

struct ShortcutModifiers::Insertion {
    bool inserted;  // whether any bit of the member was new
    ShortcutModifiers memberAfterInsert;
};

struct ShortcutModifiers::Option {
    ShortcutModifiers modifier;
    std::string_view symbol;
    std::string_view name;
    bool operator==(const Option&) const = default;
};

inline constexpr ShortcutModifiers ShortcutModifiers::shift{0x20000u};
inline constexpr ShortcutModifiers ShortcutModifiers::control{0x40000u};
inline constexpr ShortcutModifiers ShortcutModifiers::option{0x80000u};
inline constexpr ShortcutModifiers ShortcutModifiers::command{0x100000u};
inline constexpr ShortcutModifiers ShortcutModifiers::function{0x800000u};

template <>
struct std::hash<ShortcutModifiers> {
    size_t operator()(ShortcutModifiers m) const noexcept { return std::hash<uint32_t>()(m.rawValue()); }
};
