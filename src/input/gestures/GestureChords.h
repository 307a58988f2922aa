#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The window actions of the desktop that Mac Command chords stand for.
class ChordWindowActions {
public:
    virtual ~ChordWindowActions() = default;
    // Hides the front app (iconifies its windows); returns at once.
    virtual void hideFrontApp() = 0;
    // Minimises the front window; returns at once.
    virtual void minimiseFrontWindow() = 0;
};

// What a Mac gesture chord becomes on a Linux desktop.
struct LinuxChord {
    enum class Kind {
        keys,     // press `keyCode` (a Mac key code naming the key) with Linux `flags`
        desktop,  // step the desktop by `desktopStep`
        window,   // the desktop's `window` action
        nothing,  // no counterpart: nothing is posted
    };
    enum class Window { none, hideApp, minimise };
    Kind kind = Kind::nothing;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    int desktopStep = 0;
    // For the log line of a chord without counterpart, or of a window action.
    std::string_view name;
    Window window = Window::none;

    bool operator==(const LinuxChord&) const = default;
};

// The one translation of a Mac chord to this desktop, for every path that posts one (key
// combinations, gesture taps, the strip's window keys, the gestures). Command stands for
// Control on the keys that type a character, where the desktop's own shortcut is the Control
// chord; Mission Control is the Super key, the space switch is a desktop step; a chord without
// desktop meaning (the other Control-Fn arrows, Command with Option or Control) is nothing.
// ⌘H and ⌘M are the desktop's hide and minimise; ⌃⌘F, the apps' full screen, is F11.
// Chords without Command stay as they are, so a translated chord translates to itself.
LinuxChord linuxChordFor(uint16_t macKeyCode, uint64_t macFlags);

// A key sink that posts Mac chords in their desktop form: each key-down goes through
// `linuxChordFor`, its key-up lets go of the key that went out. A desktop step or a window
// action is taken on the key-down; a chord without counterpart is logged and not typed (and
// counts as handled).
//
// Typing (`holdCommand`) is the tablet's keyboard key by key: the Command key itself is held
// back, since on this desktop it would be Super and turn the chord into a desktop shortcut; a
// key typed while it is held goes out in its chord's form, and a Command pressed and let go
// alone taps Super, as the Mac's Command alone does nothing and Super alone opens the search.
class LinuxChordKeySink final : public platform::KeyEventSink {
public:
    LinuxChordKeySink(platform::KeyEventSink& inner, DesktopSwitcher* desktops, ChordWindowActions* windows = nullptr,
                      bool holdCommand = false);

    bool post(const platform::KeyStroke& stroke) override;
    bool postToProcess(const platform::KeyStroke& stroke, int pid) override;
    std::optional<platform::KeyRepeatRate> systemRepeatRate() override;
    void releasingAll() override;

private:
    template <class Post>
    bool deliver(const platform::KeyStroke& stroke, Post post);

    template <class Post>
    bool deliverCommandKey(const platform::KeyStroke& stroke, Post post);

    platform::KeyEventSink& inner_;
    DesktopSwitcher* desktops_;
    ChordWindowActions* windows_;
    const bool holdCommand_;
    std::mutex mutex_;
    std::map<uint16_t, LinuxChord> held_;  // by the Mac key code of the key-down
    // Typing: the Command key held back (0: none), and whether a key went with it.
    uint16_t heldCommand_ = 0;
    bool commandUsed_ = false;
};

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
