/*
 * Keeps fixed tables that pair key codes with display labels, and looks up the label for a code.
 * The six lists feed groups(), which copies them under titles, and label() flattens those groups
 * into a hash table. Each table is a function-local static, built on first call and kept until the
 * program ends, so the returned references stay valid.
 */
#include "core/protocol/ShortcutKeyCatalog.h"

#include <unordered_map>

namespace ShortcutKeyCatalog {

const std::vector<Key>& letters() {
    static const std::vector<Key> keys = {
        {0, "A"},  {11, "B"}, {8, "C"},  {2, "D"},  {14, "E"}, {3, "F"},  {5, "G"},  {4, "H"},  {34, "I"},
        {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"},
        {1, "S"},  {17, "T"}, {32, "U"}, {9, "V"},  {13, "W"}, {7, "X"},  {16, "Y"}, {6, "Z"},
    };
    return keys;
}

// Codes do not follow the order of the digits: 5 is 23 but 6 is 22, so a code cannot be computed
// from a digit.
const std::vector<Key>& digits() {
    static const std::vector<Key> keys = {
        {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
    };
    return keys;
}

const std::vector<Key>& symbols() {
    static const std::vector<Key> keys = {
        {24, "="},  {27, "-"}, {33, "["}, {30, "]"}, {41, ";"}, {39, "'"},
        {42, "\\"}, {43, ","}, {47, "."}, {44, "/"}, {50, "`"},
    };
    return keys;
}

const std::vector<Key>& navigation() {
    static const std::vector<Key> keys = {
        {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"}, {115, "Home"}, {119, "End"}, {116, "PgUp"}, {121, "PgDn"},
    };
    return keys;
}

const std::vector<Key>& functionKeys() {
    static const std::vector<Key> keys = {
        {122, "F1"}, {120, "F2"}, {99, "F3"},  {118, "F4"},  {96, "F5"},   {97, "F6"},
        {98, "F7"},  {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    };
    return keys;
}

const std::vector<Key>& special() {
    static const std::vector<Key> keys = {
        {49, "空格"}, {51, "⌫"}, {117, "Delete"}, {48, "⇥"}, {36, "↩"}, {53, "⎋"},
    };
    return keys;
}

const std::vector<KeyGroup>& groups() {
    static const std::vector<KeyGroup> all = {
        {"字母", letters()},          {"数字", digits()},         {"符号", symbols()},
        {"方向与翻页", navigation()}, {"功能键", functionKeys()}, {"特殊键", special()},
    };
    return all;
}

std::string_view label(uint16_t code) {
    // Filled through groups(), so a key added to one of its lists is found here without further
    // change. Were a code listed twice, the later group's label would win. Code 0 is a real key:
    // label(0) gives "A", not "?".
    static const std::unordered_map<uint16_t, std::string_view> table = [] {
        std::unordered_map<uint16_t, std::string_view> t;
        for (const KeyGroup& g : groups()) {
            for (const Key& k : g.keys) t[k.code] = k.label;
        }
        return t;
    }();
    const auto it = table.find(code);
    return it == table.end() ? std::string_view("?") : it->second;
}

}  // namespace ShortcutKeyCatalog
