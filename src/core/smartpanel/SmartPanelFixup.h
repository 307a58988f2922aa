#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/protocol/ShortcutModifiers.h"
#include "core/smartpanel/SmartShortcut.h"

// Repairs for panels saved by earlier versions: some items got a new key combination, a few
// were withdrawn.
namespace SmartPanelFixup {

class Action {
public:
    struct Rebind {
        uint16_t keyCode = 0;
        ShortcutModifiers modifiers;
        bool operator==(const Rebind&) const = default;
    };
    struct Remove {
        bool operator==(const Remove&) const = default;
    };

    static Action rebind(uint16_t keyCode, ShortcutModifiers modifiers) { return Action(Rebind{keyCode, modifiers}); }
    static Action remove() { return Action(Remove{}); }

    // The new binding, or nothing for a removal.
    const Rebind* asRebind() const { return std::get_if<Rebind>(&value_); }
    bool isRemove() const { return std::holds_alternative<Remove>(value_); }

    bool operator==(const Action&) const = default;

private:
    explicit Action(std::variant<Rebind, Remove> value) : value_(value) {}
    std::variant<Rebind, Remove> value_;
};

// By item id; 35 entries.
const std::unordered_map<std::string, Action>& actions();

// `items` with every fix-up applied, in order. When nothing needs a change the very list given
// comes back, moved through untouched.
std::vector<SmartShortcut> revise(std::vector<SmartShortcut> items);

}  // namespace SmartPanelFixup
