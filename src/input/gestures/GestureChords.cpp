#include "input/gestures/GestureChords.h"

#include <array>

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
const std::array<Row, 12> kTable{{
    {24, Flag::command, {LinuxChord::Kind::keys, 24, Flag::control, 0, {}}},               // zoom in
    {27, Flag::command, {LinuxChord::Kind::keys, 27, Flag::control, 0, {}}},               // zoom out
    {15, Flag::command, {LinuxChord::Kind::keys, 15, Flag::control, 0, {}}},               // rotate clockwise
    {37, Flag::command, {LinuxChord::Kind::keys, 15, Flag::control | Flag::shift, 0, {}}}, // rotate back
    {30, Flag::command, {LinuxChord::Kind::keys, 124, Flag::option, 0, {}}},               // forward
    {33, Flag::command, {LinuxChord::Kind::keys, 123, Flag::option, 0, {}}},               // back
    {9, Flag::command, {LinuxChord::Kind::keys, 9, Flag::control, 0, {}}},                 // paste
    {126, kSystemArrow, {LinuxChord::Kind::keys, 55, 0, 0, {}}},                           // overview: Super tap
    {124, kSystemArrow, {LinuxChord::Kind::desktop, 0, 0, 1, {}}},
    {123, kSystemArrow, {LinuxChord::Kind::desktop, 0, 0, -1, {}}},
    {125, kSystemArrow, {LinuxChord::Kind::nothing, 0, 0, 0, "App Exposé"}},
    {2, Flag::control | Flag::command, {LinuxChord::Kind::nothing, 0, 0, 0, "查询词典"}},
}};

}  // namespace

LinuxChord linuxChordFor(uint16_t macKeyCode, uint64_t macFlags) {
    for (const Row& row : kTable) {
        if (row.macKeyCode == macKeyCode && row.macFlags == macFlags) return row.chord;
    }
    if ((macFlags & ~Flag::shift) == 0) return {LinuxChord::Kind::keys, macKeyCode, macFlags, 0, {}};
    return {LinuxChord::Kind::nothing, 0, 0, 0, "未知组合键"};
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
                LumaroGestureLog::write(chord.desktopStep > 0 ? "⌨️ 切换桌面：右边没有桌面了" : "⌨️ 切换桌面：左边没有桌面了");
            }
            return;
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
