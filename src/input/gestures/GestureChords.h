#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/KeyEvents.h"
#include "platform/PointerEvents.h"

// Where the gestures' input goes. The controller speaks in Mac key codes and flags, the same
// chords on every platform; a poster turns them into the platform's own.
class GestureEventPoster {
public:
    virtual ~GestureEventPoster() = default;
    // A key press: the key down with `flags`, then the key up with none.
    virtual void press(uint16_t keyCode, uint64_t flags) = 0;
    // One key transition (the Command key around a zoom scroll).
    virtual void key(const platform::KeyStroke& stroke) = 0;
    virtual void scroll(const platform::ScrollEvent& event) = 0;
};

// The desktops of the window manager.
class DesktopSwitcher {
public:
    virtual ~DesktopSwitcher() = default;
    // Moves to the next (+1) or previous (-1) desktop without wrapping; false when there is
    // none that way or the request could not be made.
    virtual bool step(int delta) = 0;
};

class NoDesktops final : public DesktopSwitcher {
public:
    bool step(int) override { return false; }
};

// What a Mac gesture chord becomes on a Linux desktop.
struct LinuxChord {
    enum class Kind {
        keys,      // press `keyCode` (a Mac key code naming the key) with Linux `flags`
        desktop,   // step the desktop by `desktopStep`
        nothing,   // no counterpart: nothing is posted
    };
    Kind kind = Kind::nothing;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    int desktopStep = 0;
    // For the log line of a chord without counterpart.
    std::string_view name;

    bool operator==(const LinuxChord&) const = default;
};

// Command stands for Control here, Mission Control is the Super key, the space switch is a
// desktop step; plain and Shift-only keys stay as they are.
LinuxChord linuxChordFor(uint16_t macKeyCode, uint64_t macFlags);

// Posts the gestures' chords on a Linux desktop through a key sink, a pointer sink (the zoom
// scrolls as wheel clicks, with Control held by the translated Command key) and the desktops.
class LinuxGesturePoster final : public GestureEventPoster {
public:
    LinuxGesturePoster(platform::KeyEventSink& keys, platform::PointerEventSink& pointer, DesktopSwitcher& desktops)
        : keys_(keys), pointer_(pointer), desktops_(desktops) {}

    void press(uint16_t keyCode, uint64_t flags) override;
    void key(const platform::KeyStroke& stroke) override;
    void scroll(const platform::ScrollEvent& event) override;

private:
    platform::KeyEventSink& keys_;
    platform::PointerEventSink& pointer_;
    DesktopSwitcher& desktops_;
};
