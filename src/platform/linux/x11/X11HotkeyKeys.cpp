/*
 * Turns an X keycode back into the Mac key code of the letter or digit whose hotkey sits on that
 * key. There is no direct reverse table: each known keysym is looked up forwards through the
 * keymap, and the one that lands on the given keycode wins. X11HotkeyKeys fetches the map from the
 * server under its mutex and hands a copy to the free functions, which work on that copy alone.
 */
#include "platform/linux/x11/X11HotkeyKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace platform::x11 {

namespace {

// The keys a hotkey can name, with their Mac key codes.
constexpr std::array<std::pair<uint16_t, unsigned long>, 36> kHotkeyKeys{{
    {0, XK_a},  {11, XK_b}, {8, XK_c},  {2, XK_d},  {14, XK_e}, {3, XK_f},  {5, XK_g},  {4, XK_h},  {34, XK_i},
    {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n}, {31, XK_o}, {35, XK_p}, {12, XK_q}, {15, XK_r},
    {1, XK_s},  {17, XK_t}, {32, XK_u}, {9, XK_v},  {13, XK_w}, {7, XK_x},  {16, XK_y}, {6, XK_z},  {18, XK_1},
    {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6}, {26, XK_7}, {28, XK_8}, {25, XK_9}, {29, XK_0},
}};

// Xlib's reading of one column of a key: a pair whose second symbol is missing stands for the
// lower and upper case of the first (only the Latin letters matter here).
unsigned long symbolAt(const CoreKeyboardMap& map, unsigned keycode, int column) {
    // The row starts at the keycode's distance from minKeycode, so a keycode below minKeycode must
    // not be passed in.
    const size_t row = static_cast<size_t>(keycode - map.minKeycode) * static_cast<size_t>(map.perKeycode);
    const unsigned long* syms = map.keysyms.data() + row;
    int per = map.perKeycode;
    while (per > 2 && syms[per - 1] == NoSymbol) --per;
    if (per <= 2 && column > 1) return NoSymbol;
    // column | 1 is the second symbol of the pair. A key listing only XK_a gives a in column 0 and
    // A in column 1, while one listing only XK_1 gives NoSymbol in column 1.
    if (per <= (column | 1) || syms[column | 1] == NoSymbol) {
        unsigned long lower = syms[column & ~1];
        unsigned long upper = lower;
        if (lower >= XK_A && lower <= XK_Z) lower += XK_a - XK_A;
        if (upper >= XK_a && upper <= XK_z) upper -= XK_a - XK_A;
        if ((column & 1) == 0) return lower;
        return upper == lower ? NoSymbol : upper;
    }
    return syms[column];
}

}  // namespace

unsigned keycodeTyping(const CoreKeyboardMap& map, unsigned long keysym) {
    if (map.perKeycode <= 0 || keysym == NoSymbol) return 0;
    const size_t keys = map.keysyms.size() / static_cast<size_t>(map.perKeycode);
    // Columns are the outer loop, so a key typing the symbol unshifted beats a lower keycode that
    // needs Shift for it.
    for (int column = 0; column < map.perKeycode; ++column) {
        for (size_t i = 0; i < keys; ++i) {
            const unsigned keycode = map.minKeycode + static_cast<unsigned>(i);
            if (symbolAt(map, keycode, column) == keysym) return keycode;
        }
    }
    return 0;
}

std::optional<uint16_t> hotkeyCodeForKeycode(const CoreKeyboardMap& map, unsigned keycode) {
    // keycodeTyping answers 0 for an absent keysym, so keycode 0 would otherwise match the first
    // table entry this map lacks.
    if (keycode == 0) return std::nullopt;
    for (const auto& [macKeyCode, keysym] : kHotkeyKeys) {
        if (keycodeTyping(map, keysym) == keycode) return macKeyCode;
    }
    return std::nullopt;
}

std::shared_ptr<X11HotkeyKeys> X11HotkeyKeys::open(const std::string& display, std::string* reason) {
    auto connection = XConnection::open(display, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11HotkeyKeys>(new X11HotkeyKeys(std::move(connection)));
}

std::optional<uint16_t> X11HotkeyKeys::macKeyCode(unsigned keycode) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    if (maxKeycode < minKeycode) return std::nullopt;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per);
    if (syms == nullptr) return std::nullopt;
    CoreKeyboardMap map;
    map.minKeycode = static_cast<unsigned>(minKeycode);
    map.perKeycode = per;
    // Keycodes 8 to 255 with 7 symbols each make 248 * 7 = 1736 entries, copied out before XFree
    // releases Xlib's array.
    map.keysyms.assign(syms, syms + static_cast<size_t>(maxKeycode - minKeycode + 1) * static_cast<size_t>(per));
    XFree(syms);
    return hotkeyCodeForKeycode(map, keycode);
}

}  // namespace platform::x11
