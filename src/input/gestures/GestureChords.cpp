#include "input/gestures/GestureChords.h"

#include <array>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace {

namespace Flag = platform::ModifierFlag;

constexpr uint64_t kSystemArrow = Flag::control | Flag::function;

struct Row {
    uint16_t macKeyCode;
    uint64_t macFlags;
    LinuxChord chord;
};

// Browser zoom, reload and history keys on Linux; Ctrl+L would land in a browser's address
// bar, so the counter-clockwise rotation takes the other reload chord.
const std::array<Row, 14> kTable{{
    {24, Flag::command, {LinuxChord::Kind::keys, 24, Flag::control, 0, {}}},                // zoom in
    {27, Flag::command, {LinuxChord::Kind::keys, 27, Flag::control, 0, {}}},                // zoom out
    {15, Flag::command, {LinuxChord::Kind::keys, 15, Flag::control, 0, {}}},                // rotate clockwise
    {37, Flag::command, {LinuxChord::Kind::keys, 15, Flag::control | Flag::shift, 0, {}}},  // rotate back
    {30, Flag::command, {LinuxChord::Kind::keys, 124, Flag::option, 0, {}}},                // forward
    {33, Flag::command, {LinuxChord::Kind::keys, 123, Flag::option, 0, {}}},                // back
    {9, Flag::command, {LinuxChord::Kind::keys, 9, Flag::control, 0, {}}},                  // paste
    {126, kSystemArrow, {LinuxChord::Kind::keys, 55, 0, 0, {}}},                            // overview: Super tap
    {124, kSystemArrow, {LinuxChord::Kind::desktop, 0, 0, 1, {}}},
    {123, kSystemArrow, {LinuxChord::Kind::desktop, 0, 0, -1, {}}},
    {125, kSystemArrow, {LinuxChord::Kind::nothing, 0, 0, 0, "App Exposé"}},
    {2, Flag::control | Flag::command, {LinuxChord::Kind::nothing, 0, 0, 0, "查询词典"}},
    // The area screenshot is Shift+Print on the desktop (110 names Print Screen).
    {21, Flag::command | Flag::shift, {LinuxChord::Kind::keys, 110, Flag::shift, 0, {}}},
    // An app's own full screen is F11 here (103 names F11).
    {3, Flag::control | Flag::command, {LinuxChord::Kind::keys, 103, 0, 0, {}}},
}};

}  // namespace

namespace {

// Keys that type a character: a Command chord on one of them is an app's own shortcut, which
// the desktop spells with Control. Return (36), Tab (48) and Space (49) sit among them.
bool typesCharacter(uint16_t macKeyCode) {
    return (macKeyCode <= 47 && macKeyCode != 36 && macKeyCode != 48 && macKeyCode != 49) || macKeyCode == 50;
}

// The Mac's Command chords that mean a window or app action there and something else under
// Control here (Ctrl+H deletes a character in a terminal, Ctrl+M is a line break, Ctrl+` a
// console toggle): hide and minimise are the desktop's own actions, the window cycle has no
// counterpart and is not typed.
struct Unmapped {
    uint16_t macKeyCode;
    std::string_view name;
    LinuxChord::Window window;
};
constexpr std::array<Unmapped, 3> kCommandWithoutCounterpart{{{4, "隐藏 App", LinuxChord::Window::hideApp},
                                                              {46, "最小化窗口", LinuxChord::Window::minimise},
                                                              {50, "切换同一 App 的窗口", LinuxChord::Window::none}}};

bool isCommandKey(uint16_t macKeyCode) { return macKeyCode == 55 || macKeyCode == 54; }

// The flags the two desktops share: Shift, Control, Option and Command, without the function,
// keypad and caps-lock bits a key may carry.
constexpr uint64_t kChordFlags = Flag::shift | Flag::control | Flag::option | Flag::command;

}  // namespace

LinuxChord linuxChordFor(uint16_t macKeyCode, uint64_t macFlags) {
    for (const Row& row : kTable) {
        if (row.macKeyCode == macKeyCode && row.macFlags == macFlags) return row.chord;
    }
    // Any other chord with Control and Fn on an arrow is a system key there and nothing here.
    if ((macFlags & kSystemArrow) == kSystemArrow && macKeyCode >= 123 && macKeyCode <= 126) {
        return {LinuxChord::Kind::nothing, 0, 0, 0, "系统方向键"};
    }
    const uint64_t flags = macFlags & kChordFlags;
    if ((flags & Flag::command) == 0) return {LinuxChord::Kind::keys, macKeyCode, flags, 0, {}};
    const uint64_t others = flags & ~(Flag::command | Flag::shift);
    if (others == 0 && macKeyCode == 49)
        return {LinuxChord::Kind::keys, 55, 0, 0, {}};  // Spotlight: the search of Super
    if (others == 0 && macKeyCode == 48)
        return {LinuxChord::Kind::keys, 48, Flag::option | (flags & Flag::shift), 0, {}};
    if (others == 0 && typesCharacter(macKeyCode)) {
        for (const Unmapped& unmapped : kCommandWithoutCounterpart) {
            if (unmapped.macKeyCode != macKeyCode) continue;
            if (unmapped.window != LinuxChord::Window::none && (flags & Flag::shift) == 0) {
                return {LinuxChord::Kind::window, 0, 0, 0, unmapped.name, unmapped.window};
            }
            return {LinuxChord::Kind::nothing, 0, 0, 0, unmapped.name};
        }
        return {LinuxChord::Kind::keys, macKeyCode, Flag::control | (flags & Flag::shift), 0, {}};
    }
    return {LinuxChord::Kind::nothing, 0, 0, 0, "未知组合键"};
}

namespace {

void runWindowAction(const LinuxChord& chord, ChordWindowActions* windows) {
    if (!windows) {
        LumaroGestureLog::write("⌨️ " + std::string(chord.name) + "：窗口操作不可用，未注入");
        return;
    }
    LumaroGestureLog::write("⌨️ " + std::string(chord.name) + "：交给桌面的窗口操作");
    if (chord.window == LinuxChord::Window::hideApp) windows->hideFrontApp();
    if (chord.window == LinuxChord::Window::minimise) windows->minimiseFrontWindow();
}

}  // namespace

LinuxChordKeySink::LinuxChordKeySink(platform::KeyEventSink& inner, DesktopSwitcher* desktops,
                                     ChordWindowActions* windows, bool holdCommand)
    : inner_(inner), desktops_(desktops), windows_(windows), holdCommand_(holdCommand) {}

bool LinuxChordKeySink::post(const platform::KeyStroke& stroke) {
    return deliver(stroke, [this](const platform::KeyStroke& out) { return inner_.post(out); });
}

bool LinuxChordKeySink::postToProcess(const platform::KeyStroke& stroke, int pid) {
    return deliver(stroke, [this, pid](const platform::KeyStroke& out) { return inner_.postToProcess(out, pid); });
}

std::optional<platform::KeyRepeatRate> LinuxChordKeySink::systemRepeatRate() { return inner_.systemRepeatRate(); }

template <class Post>
bool LinuxChordKeySink::deliverCommandKey(const platform::KeyStroke& stroke, Post post) {
    bool tap = false;
    {
        std::lock_guard lock(mutex_);
        if (stroke.isDown) {
            if (heldCommand_ == 0) commandUsed_ = false;
            heldCommand_ = stroke.keyCode;
            return true;
        }
        if (heldCommand_ == 0) {
            // Not held back by us (the sweep's key-ups): let go of it as it is.
        } else {
            tap = !commandUsed_;
            heldCommand_ = 0;
            commandUsed_ = false;
            if (!tap) return true;
        }
    }
    if (!tap) return post(stroke);
    if (!post({stroke.keyCode, true, Flag::command, stroke.source})) return false;
    return post({stroke.keyCode, false, 0, stroke.source});
}

void LinuxChordKeySink::releasingAll() {
    // Command let go with the link is no tap of Super.
    std::lock_guard lock(mutex_);
    if (heldCommand_ != 0) commandUsed_ = true;
}

template <class Post>
bool LinuxChordKeySink::deliver(const platform::KeyStroke& stroke, Post post) {
    if (holdCommand_ && isCommandKey(stroke.keyCode)) return deliverCommandKey(stroke, post);
    // The modifier keys themselves, and the sweep's key-ups of them, go through as they are.
    if (stroke.keyCode >= 54 && stroke.keyCode <= 62 && stroke.keyCode != 57) return post(stroke);
    if (!stroke.isDown) {
        std::optional<LinuxChord> down;
        {
            std::lock_guard lock(mutex_);
            if (auto it = held_.find(stroke.keyCode); it != held_.end()) {
                down = it->second;
                held_.erase(it);
            }
        }
        if (!down) return post(stroke);
        // A chord that went out as keys lets go of the key it pressed; a desktop step or a
        // chord without counterpart has nothing to let go of.
        if (down->kind != LinuxChord::Kind::keys) return true;
        platform::KeyStroke up = stroke;
        up.keyCode = down->keyCode;
        up.flags = stroke.flags == 0 ? 0 : down->flags;
        return post(up);
    }
    const LinuxChord chord = linuxChordFor(stroke.keyCode, stroke.flags);
    const auto remember = [&] {
        std::lock_guard lock(mutex_);
        held_[stroke.keyCode] = chord;
        if (heldCommand_ != 0) commandUsed_ = true;
    };
    switch (chord.kind) {
        case LinuxChord::Kind::keys: {
            platform::KeyStroke out = stroke;
            out.keyCode = chord.keyCode;
            out.flags = chord.flags;
            // Only a key that went down has a key-up to translate.
            if (!post(out)) return false;
            remember();
            return true;
        }
        case LinuxChord::Kind::desktop:
            remember();
            if (!desktops_ || !desktops_->step(chord.desktopStep)) {
                LumaroGestureLog::write(chord.desktopStep > 0 ? "⌨️ 切换桌面：右边没有桌面了"
                                                              : "⌨️ 切换桌面：左边没有桌面了");
            }
            return true;
        case LinuxChord::Kind::window: {
            // A key repeat of the held chord does not hide or minimise once more.
            bool repeat = false;
            {
                std::lock_guard lock(mutex_);
                const auto it = held_.find(stroke.keyCode);
                repeat = it != held_.end() && it->second == chord;
            }
            remember();
            if (!repeat) runWindowAction(chord, windows_);
            return true;
        }
        case LinuxChord::Kind::nothing:
            remember();
            // Handled by not typing it: the focused app must not get a chord it would misread.
            LumaroGestureLog::write("⌨️ " + std::string(chord.name) + "：这个桌面没有对应操作，未注入");
            return true;
    }
    return true;
}

void LinuxGesturePoster::press(uint16_t keyCode, uint64_t flags) {
    const LinuxChord chord = linuxChordFor(keyCode, flags);
    switch (chord.kind) {
        case LinuxChord::Kind::keys: {
            // A key up is sent only after its key down went out.
            if (!keys_.post({chord.keyCode, true, chord.flags, platform::EventSourceKind::none})) return;
            (void)keys_.post({chord.keyCode, false, 0, platform::EventSourceKind::none});
            return;
        }
        case LinuxChord::Kind::desktop:
            if (!desktops_.step(chord.desktopStep)) {
                LumaroGestureLog::write(chord.desktopStep > 0 ? "⌨️ 切换桌面：右边没有桌面了"
                                                              : "⌨️ 切换桌面：左边没有桌面了");
            }
            return;
        case LinuxChord::Kind::window:
        case LinuxChord::Kind::nothing:
            LumaroGestureLog::write("⌨️ " + std::string(chord.name) + "：这个桌面没有对应操作，未注入");
            return;
    }
}

void LinuxGesturePoster::key(const platform::KeyStroke& stroke) {
    platform::KeyStroke out = stroke;
    // The Command key itself becomes Control_L, which holds the zoom modifier for the wheel.
    if (stroke.keyCode == 55) {
        out.keyCode = 59;
        out.flags = stroke.isDown ? Flag::control : 0;
    }
    (void)keys_.post(out);
}

void LinuxGesturePoster::scroll(const platform::ScrollEvent& event) {
    platform::ScrollEvent out = event;
    out.flags = 0;  // the held Control_L is the modifier on this desktop
    (void)pointer_.postScroll(out);
}
