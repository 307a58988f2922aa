/*
 * Sends key strokes given as Mac key codes and flags to X clients. A stroke is mapped to a keysym
 * and then a keycode, and goes out through XTest between a temporary change of the modifiers and
 * its undoing. A stroke meant for one process takes the same path when that process owns the
 * active window, and otherwise goes to one of its windows as a sent event. The public posting
 * calls take the mutex once and share postLocked, which relies on it being held, as do the keycode
 * cache and the saved auto-repeat modes.
 */
#include "platform/linux/x11/X11KeyEventSink.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

#include "platform/linux/x11/XProperties.h"

namespace platform::x11 {

namespace {

// Mac virtual key codes to keysyms: every code the keyboard's HID table produces, plus the
// wake key (63), which is XF86WakeUp here and types nothing, and Print Screen (110).
const std::map<uint16_t, unsigned long>& keysymTable() {
    // Grouped by kind of key: letters, digits, punctuation, function keys, navigation, the
    // keypad and the modifiers.
    // clang-format off
    static const std::map<uint16_t, unsigned long> table = {
        {0, XK_a}, {11, XK_b}, {8, XK_c}, {2, XK_d}, {14, XK_e}, {3, XK_f}, {5, XK_g}, {4, XK_h},
        {34, XK_i}, {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n}, {31, XK_o}, {35, XK_p},
        {12, XK_q}, {15, XK_r}, {1, XK_s}, {17, XK_t}, {32, XK_u}, {9, XK_v}, {13, XK_w}, {7, XK_x},
        {16, XK_y}, {6, XK_z},
        {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6}, {26, XK_7}, {28, XK_8},
        {25, XK_9}, {29, XK_0},
        {36, XK_Return}, {53, XK_Escape}, {51, XK_BackSpace}, {48, XK_Tab}, {49, XK_space},
        {27, XK_minus}, {24, XK_equal}, {33, XK_bracketleft}, {30, XK_bracketright}, {42, XK_backslash},
        {41, XK_semicolon}, {39, XK_apostrophe}, {50, XK_grave}, {43, XK_comma}, {47, XK_period}, {44, XK_slash},
        {57, XK_Caps_Lock},
        {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6}, {98, XK_F7},
        {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12},
        {115, XK_Home}, {116, XK_Page_Up}, {117, XK_Delete}, {119, XK_End}, {121, XK_Page_Down},
        {124, XK_Right}, {123, XK_Left}, {125, XK_Down}, {126, XK_Up},
        {71, XK_Num_Lock}, {75, XK_KP_Divide}, {67, XK_KP_Multiply}, {78, XK_KP_Subtract}, {69, XK_KP_Add},
        {76, XK_KP_Enter}, {83, XK_KP_1}, {84, XK_KP_2}, {85, XK_KP_3}, {86, XK_KP_4}, {87, XK_KP_5},
        {88, XK_KP_6}, {89, XK_KP_7}, {91, XK_KP_8}, {92, XK_KP_9}, {82, XK_KP_0}, {65, XK_KP_Decimal},
        {81, XK_KP_Equal},
        {105, XK_F13}, {107, XK_F14}, {113, XK_F15}, {106, XK_F16}, {64, XK_F17}, {79, XK_F18},
        {80, XK_F19}, {90, XK_F20},
        {59, XK_Control_L}, {56, XK_Shift_L}, {58, XK_Alt_L}, {55, XK_Super_L},
        {62, XK_Control_R}, {60, XK_Shift_R}, {61, XK_Alt_R}, {54, XK_Super_R},
        {63, XF86XK_WakeUp},
        // No Mac key is Print Screen; the shortcuts' screenshot chord names it by a free code.
        {110, XK_Print},
    };
    // clang-format on
    return table;
}

// Codes 54 to 62 are the left and right Super, Shift, Alt and Control keys, except 57 in their
// midst, which is Caps Lock and is treated as an ordinary key here.
bool isModifierCode(uint16_t code) { return code >= 54 && code <= 62 && code != 57; }

// Ties an event flag to the X modifier bit that reports it and to the left-hand key pressed when
// the modifier is wanted but not held.
struct ModifierKey {
    uint64_t flag;
    unsigned int mask;
    unsigned long keysym;
};
constexpr std::array<ModifierKey, 4> kModifierKeys{{
    {0x20000, ShiftMask, XK_Shift_L},
    {0x40000, ControlMask, XK_Control_L},
    {0x80000, Mod1Mask, XK_Alt_L},
    {0x100000, Mod4Mask, XK_Super_L},
}};

}  // namespace

// The result 0 means no entry. The argument 0 is a valid code, the letter a, so callers must test
// the result and not the code.
unsigned long keysymForMacKeyCode(uint16_t macKeyCode) {
    const auto& table = keysymTable();
    const auto it = table.find(macKeyCode);
    return it == table.end() ? 0 : it->second;
}

std::unique_ptr<X11KeyEventSink> X11KeyEventSink::make(std::unique_ptr<XConnection> connection, std::string* reason) {
    if (!connection) {
        if (reason) *reason = "no display connection";
        return nullptr;
    }
    if (!connection->hasExtension("XTEST")) {
        if (reason) *reason = "the display " + connection->name() + " offers no XTEST";
        return nullptr;
    }
    return std::unique_ptr<X11KeyEventSink>(new X11KeyEventSink(std::move(connection)));
}

// Keys whose key-up never came still have an entry here, and their repeat mode is put back before
// the connection goes. The flush is needed because Xlib only buffers these requests.
X11KeyEventSink::~X11KeyEventSink() {
    std::lock_guard lock(mutex_);
    for (const auto& [keycode, mode] : savedAutoRepeat_) {
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = mode ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(connection_->display(), KBKey | KBAutoRepeatMode, &control);
    }
    XFlush(connection_->display());
}

// A code without a key is cached as 0 as well, so it is looked up only once.
unsigned X11KeyEventSink::keycodeFor(uint16_t macKeyCode) {
    const auto cached = keycodes_.find(macKeyCode);
    if (cached != keycodes_.end()) return cached->second;
    const unsigned long keysym = keysymForMacKeyCode(macKeyCode);
    const unsigned keycode = keysym == 0 ? 0 : XKeysymToKeycode(connection_->display(), keysym);
    keycodes_[macKeyCode] = keycode;
    return keycode;
}

// Compares the wanted flags with the modifiers held now and fakes only the differences, returning
// them for restoreModifiers. With Control held and flags 0x120000, Shift is pressed, Control let
// go and Super pressed. When the state can't be read nothing is touched and the change is empty.
X11KeyEventSink::ModifierChange X11KeyEventSink::syncModifiers(uint64_t flags) {
    ModifierChange change;
    Display* display = connection_->display();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return change;
    // base_mods covers modifiers held by keys that are down, not latched or locked ones, which
    // releasing a key would not clear.
    const unsigned int held = state.base_mods;
    XModifierKeymap* map = nullptr;
    char keys[32] = {};
    for (const auto& modifier : kModifierKeys) {
        const bool want = (flags & modifier.flag) != 0;
        const bool have = (held & modifier.mask) != 0;
        if (want == have) continue;
        if (want) {
            const KeyCode keycode = XKeysymToKeycode(display, modifier.keysym);
            if (keycode != 0) {
                XTestFakeKeyEvent(display, keycode, True, CurrentTime);
                // Only keys really pressed are recorded, so the undo never releases a key that had
                // no keycode.
                change.pressed.push_back(keycode);
            }
            continue;
        }
        // Let go of every key that holds this modifier down.
        if (map == nullptr) {
            // Fetched on the first modifier to release and reused for later ones, which spares the
            // usual stroke two round trips.
            map = XGetModifierMapping(display);
            XQueryKeymap(display, keys);
        }
        if (map == nullptr) continue;
        int index = 0;
        // The shift count is the modifier's row in the map: ShiftMask (1) gives 0, ControlMask (4)
        // gives 2, Mod1Mask (8) gives 3 and Mod4Mask (64) gives 6. Each row has max_keypermod
        // slots, and unused slots hold 0.
        for (unsigned int m = modifier.mask; m > 1; m >>= 1) ++index;
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode keycode = map->modifiermap[index * map->max_keypermod + k];
            // XQueryKeymap gives one bit per keycode, so keycode 37 is bit 5 of byte 4. Testing it
            // keeps keys that aren't down out of the released list; otherwise the undo would press
            // keys nobody holds.
            if (keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0) {
                XTestFakeKeyEvent(display, keycode, False, CurrentTime);
                change.released.push_back(keycode);
            }
        }
    }
    if (map != nullptr) XFreeModifiermap(map);
    return change;
}

void X11KeyEventSink::restoreModifiers(const ModifierChange& change) {
    // What this event pressed goes up again and what it let go of comes back, so the next
    // event (and the user's own keys) meet the modifiers as they were.
    Display* display = connection_->display();
    // Undone in reverse order of pressing: Shift then Super down becomes Super then Shift up.
    for (auto it = change.pressed.rbegin(); it != change.pressed.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    for (const unsigned keycode : change.released) XTestFakeKeyEvent(display, keycode, True, CurrentTime);
}

// On the first key-down saves the key's repeat mode and turns it off; on key-up puts it back and
// forgets it. An entry in savedAutoRepeat_ therefore also marks the key as held, which postLocked
// uses to recognise a repeat.
void X11KeyEventSink::holdAutoRepeat(unsigned keycode, bool down) {
    Display* display = connection_->display();
    if (down) {
        // A repeated key-down must not save again, or the off mode set here would replace the
        // user's own.
        if (savedAutoRepeat_.count(keycode) != 0) return;
        XKeyboardState state{};
        XGetKeyboardControl(display, &state);
        const bool wasOn = (state.auto_repeats[keycode / 8] & (1 << (keycode % 8))) != 0;
        savedAutoRepeat_[keycode] = wasOn;
        // The entry stays even when repeat was already off, so later presses still count as
        // repeats and the key-up leaves the mode off.
        if (!wasOn) return;
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = AutoRepeatModeOff;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
        return;
    }
    const auto saved = savedAutoRepeat_.find(keycode);
    if (saved == savedAutoRepeat_.end()) return;
    if (saved->second) {
        XKeyboardControl control{};
        control.key = static_cast<int>(keycode);
        control.auto_repeat_mode = AutoRepeatModeOn;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
    }
    savedAutoRepeat_.erase(saved);
}

// The caller must hold mutex_. Returns false, having sent nothing, when the key code has no
// keycode on this keymap.
bool X11KeyEventSink::postLocked(const KeyStroke& stroke) {
    const unsigned keycode = keycodeFor(stroke.keyCode);
    if (keycode == 0) return false;
    Display* display = connection_->display();
    ModifierChange change;
    // Modifier keys skip the sync: for a Shift key-down carrying the Shift flag, it would press
    // Shift itself and the restore would let it go again.
    if (!isModifierCode(stroke.keyCode)) change = syncModifiers(stroke.flags);
    if (!isModifierCode(stroke.keyCode) && stroke.keyCode != 57) {
        // With the server's repeat off for a held key, it drops a second press of it: a repeat
        // goes out as a release and a press, the pair the server's own repeat would send.
        if (stroke.isDown && savedAutoRepeat_.count(keycode) != 0)
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        holdAutoRepeat(keycode, stroke.isDown);
    }
    const bool sent = XTestFakeKeyEvent(display, keycode, stroke.isDown ? True : False, CurrentTime) != 0;
    restoreModifiers(change);
    XFlush(display);
    return sent;
}

bool X11KeyEventSink::post(const KeyStroke& stroke) {
    std::lock_guard lock(mutex_);
    return postLocked(stroke);
}

// The active window's owner decides the route. The direct route leaves the server's modifiers
// alone and carries them in the event's state field instead. False comes back when the key has no
// keycode or no listed window names this pid.
bool X11KeyEventSink::postToProcess(const KeyStroke& stroke, int pid) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    const auto active = cardinals(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty() && active[0] != 0) {
        const auto owner = cardinals(display, active[0], "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && static_cast<int>(owner[0]) == pid) return postLocked(stroke);
    }
    // Not in front: straight to its first top-level window, which sees it as a sent event.
    const unsigned keycode = keycodeFor(stroke.keyCode);
    if (keycode == 0) return false;
    for (const unsigned long window : cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
        // Windows that don't state their process are passed over, and the first match ends the
        // search, so one window gets the event.
        if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
        XKeyEvent event{};
        event.type = stroke.isDown ? KeyPress : KeyRelease;
        event.display = display;
        event.window = window;
        event.root = root;
        event.subwindow = 0;
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = keycode;
        for (const auto& modifier : kModifierKeys) {
            if (stroke.flags & modifier.flag) event.state |= modifier.mask;
        }
        const long mask = stroke.isDown ? KeyPressMask : KeyReleaseMask;
        // With propagation on, an event the window has not selected climbs to its ancestors. A
        // nonzero status means the request was formed, not that a client acted on it.
        const bool sent = XSendEvent(display, window, True, mask, reinterpret_cast<XEvent*>(&event)) != 0;
        XFlush(display);
        return sent;
    }
    return false;
}

std::optional<KeyRepeatRate> X11KeyEventSink::systemRepeatRate() {
    std::lock_guard lock(mutex_);
    unsigned int delay = 0, interval = 0;
    if (!XkbGetAutoRepeatRate(connection_->display(), XkbUseCoreKbd, &delay, &interval)) return std::nullopt;
    // XKB reports milliseconds and the result is in sixtieths of a second: a delay of 500 becomes
    // 30 and an interval of 50 becomes 3.
    return KeyRepeatRate{delay * 60.0 / 1000.0, interval * 60.0 / 1000.0};
}

}  // namespace platform::x11
