#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The keys a shortcut can be built from, grouped for the tablet's shortcut editor; codes are
// the platform's virtual key codes.
namespace ShortcutKeyCatalog {

struct Key {
    uint16_t code;
    std::string_view label;
    bool operator==(const Key&) const = default;
};

struct KeyGroup {
    std::string_view title;
    std::vector<Key> keys;
    bool operator==(const KeyGroup&) const = default;
};

const std::vector<Key>& letters();
const std::vector<Key>& digits();
const std::vector<Key>& symbols();
const std::vector<Key>& navigation();
const std::vector<Key>& functionKeys();
const std::vector<Key>& special();
// The six groups above, in that order.
const std::vector<KeyGroup>& groups();

// The key's label, or "?" for a code the catalogue does not hold.
std::string_view label(uint16_t code);

}  // namespace ShortcutKeyCatalog
