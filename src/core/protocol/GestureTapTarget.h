#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// What a tablet gesture is bound to; it travels only in its text form inside
// `GestureTap::target`: "key:<code>:<flags>", "shortcut:<name>", or anything else for the
// gesture's built-in action.
struct GestureTapTarget {
    struct Key {
        uint16_t code = 0;
        uint32_t flags = 0;
        bool operator==(const Key&) const = default;
    };
    struct Shortcut {
        std::string name;
        bool operator==(const Shortcut&) const = default;
    };
    struct Default {
        bool operator==(const Default&) const = default;
    };

    std::variant<Default, Key, Shortcut> value;

    // A key target has the globe bit cleared from its flags; every text that is not a
    // well-formed key or shortcut target gives the default.
    static GestureTapTarget parse(std::string_view text);
    // The flag word is written unchanged, globe bit included.
    static std::string encodeKey(uint16_t keyCode, uint32_t flags);
    static std::string encodeShortcut(std::string_view name);

    const Key* key() const { return std::get_if<Key>(&value); }
    const Shortcut* shortcut() const { return std::get_if<Shortcut>(&value); }
    bool isDefault() const { return std::holds_alternative<Default>(value); }

    bool operator==(const GestureTapTarget&) const = default;
};
