#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// A keyboard's core map as the server gives it: `perKeycode` keysyms for each keycode from
// `minKeycode` on.
struct CoreKeyboardMap {
    unsigned minKeycode = 8;
    int perKeycode = 0;
    std::vector<unsigned long> keysyms;
};

// The keycode a grab of `keysym` takes on this map: the first key that types it, looked for
// the way Xlib's XKeysymToKeycode does (each key's first symbol, then each key's second, ...).
// 0 when no key types it.
unsigned keycodeTyping(const CoreKeyboardMap& map, unsigned long keysym);

// The letter or digit (as a Mac key code) whose hotkey grab takes this keycode, whatever
// level the key types at the moment: on a layout whose digits need Shift, and with Shift held
// on any layout, the key behind "1" is still 18. Nothing for every other key.
std::optional<uint16_t> hotkeyCodeForKeycode(const CoreKeyboardMap& map, unsigned keycode);

// The same against the server's current keymap, read afresh on each call so a layout switch
// is followed. For key-downs in our own windows only, which are few.
class X11HotkeyKeys {
public:
    static std::shared_ptr<X11HotkeyKeys> open(const std::string& display = {}, std::string* reason = nullptr);

    std::optional<uint16_t> macKeyCode(unsigned keycode);

private:
    explicit X11HotkeyKeys(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11
