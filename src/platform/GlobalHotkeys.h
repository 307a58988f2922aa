#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Subscription.h"

namespace platform {

// One hotkey: a Mac virtual key code and `ModifierFlag` bits (shift, control, option, command).
struct HotkeyChord {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    bool operator==(const HotkeyChord&) const = default;
};

// A key-down as a hotkey monitor reports it: the key code and every flag held (Caps Lock too).
struct HotkeyKeyDown {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
};

// Key-downs of the chosen chords from every app. The chords are taken from the other apps while
// they are held; the handler runs on the main queue.
class GlobalHotkeys {
public:
    using Handler = std::function<void(const HotkeyKeyDown&)>;
    virtual ~GlobalHotkeys() = default;
    // Empty when the session's keyboard cannot be watched.
    virtual Subscription install(Handler handler) = 0;
    // Replaces the chords held; one another client already holds is logged and left out.
    virtual void setChords(std::vector<HotkeyChord> chords) = 0;
};

// Key-downs in our own windows, every key, on the main queue; the windows still get them.
class LocalKeyMonitor {
public:
    // Gets a key-down's Mac key code (Escape is 53) and answers whether it took the key.
    using ConsumingHandler = std::function<bool(uint16_t keyCode)>;

    virtual ~LocalKeyMonitor() = default;
    virtual Subscription install(GlobalHotkeys::Handler handler) = 0;
    // Key-downs in our own windows before they reach them: a key the handler takes goes no
    // further, any other passes on unchanged. On the main queue.
    virtual Subscription installConsuming(ConsumingHandler handler) = 0;
};

}  // namespace platform
