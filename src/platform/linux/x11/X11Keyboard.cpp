/*
 * Reads and drives keyboard and display state through XKB, the screen saver extension and DPMS.
 * Modifier state is offered both as a one-off query and as a stream of changes, and the two share
 * flagsOf so their bits agree. Input sources are XKB groups, whose number serves as identifier for
 * listing, reading and selecting alike. The classes that hold a connection lock their own mutex
 * around each use of it, while the modifier monitor keeps only a display name and opens a
 * connection per subscription.
 */
#include "platform/linux/x11/X11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <cstring>

#include "platform/linux/x11/XEventThread.h"

namespace platform::x11 {

namespace {

// Shift with Super gives 0x120000, and Caps Lock adds 0x10000. Other bits, such as Mod2, are
// dropped.
uint64_t flagsOf(unsigned int mods) {
    uint64_t flags = 0;
    if (mods & ShiftMask) flags |= 0x20000;
    if (mods & ControlMask) flags |= 0x40000;
    if (mods & Mod1Mask) flags |= 0x80000;
    if (mods & Mod4Mask) flags |= 0x100000;
    if (mods & LockMask) flags |= 0x10000;
    return flags;
}

}  // namespace

// Uses the effective modifiers, so latched and locked ones count too. A failed query gives 0, the
// same as nothing held.
uint64_t X11ModifierState::currentFlags() {
    std::lock_guard lock(mutex_);
    XkbStateRec state{};
    if (XkbGetState(connection_->display(), XkbUseCoreKbd, &state) != Success) return 0;
    return flagsOf(state.mods);
}

// The connection opened here only proves that the display and XKB are there; the monitor keeps
// just its name.
std::shared_ptr<X11ModifierEventMonitor> X11ModifierEventMonitor::open(const std::string& displayName,
                                                                       std::string* reason) {
    auto connection = XConnection::open(displayName, reason);
    if (!connection) return nullptr;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(connection->display(), &opcode, &event, &error, &major, &minor)) {
        if (reason != nullptr) *reason = "no XKB on " + connection->name();
        return nullptr;
    }
    return std::shared_ptr<X11ModifierEventMonitor>(new X11ModifierEventMonitor(connection->name()));
}

Subscription X11ModifierEventMonitor::install(Handler handler) {
    auto connection = XConnection::open(displayName_);
    if (!connection || !handler) return {};
    // XKB's event number is assigned by the server at run time. The set-up callback stores it here
    // and the event callback compares against it; -1 means not known yet.
    auto xkbEvent = std::make_shared<int>(-1);
    auto thread = XEventThread::start(
        std::move(connection), "lumaro.x11.mods",
        [xkbEvent](Display* display) {
            int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
            if (!XkbQueryExtension(display, &opcode, xkbEvent.get(), &error, &major, &minor)) return;
            XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask);
        },
        [xkbEvent, handler = std::move(handler), last = std::optional<uint64_t>()](Display*,
                                                                                   const XEvent& event) mutable {
            if (*xkbEvent < 0 || event.type != *xkbEvent) return;
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type != XkbStateNotify) return;
            const uint64_t flags = flagsOf(xkb.state.mods);
            // Num Lock changes the XKB modifiers but not these flags, so its event is dropped. The
            // first event always passes because last starts empty, even if its flags are 0.
            if (last == flags) return;
            last = flags;
            handler(ModifierEvent{ModifierEvent::Type::flagsChanged, flags, 0});
        });
    if (!thread) return {};
    std::shared_ptr<XEventThread> owner = std::move(thread);
    // The closure keeps the event thread object alive after this method returns, and running it
    // gives up that reference.
    return Subscription([owner]() mutable { owner.reset(); });
}

// Returns an empty list when the map or the names can't be read. The keyboard description must be
// freed on each way out once it has been fetched.
std::vector<InputSourceDescription> XkbInputSources::enabledKeyboardSources() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    std::vector<InputSourceDescription> out;
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return out;
    if (XkbGetNames(display, XkbGroupNamesMask | XkbKeyNamesMask, keyboard) != Success || keyboard->names == nullptr) {
        XkbFreeKeyboard(keyboard, 0, True);
        return out;
    }
    KeyCode ac01 = 0;
    for (int kc = keyboard->min_key_code; kc <= keyboard->max_key_code; ++kc) {
        // XKB key names fill up to four bytes with no terminator, so the comparison is bounded by
        // XkbKeyNameLength.
        if (std::strncmp(keyboard->names->keys[kc].name, "AC01", XkbKeyNameLength) == 0) {
            ac01 = static_cast<KeyCode>(kc);
            break;
        }
    }
    const int groups = ac01 != 0 ? XkbKeyNumGroups(keyboard, ac01) : 0;
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        const Atom atom = keyboard->names->groups[group];
        // Stops at the first unnamed group, so the identifiers run from 0 without gaps.
        if (atom == 0) break;
        InputSourceDescription source;
        source.id = std::to_string(group);
        char* name = XGetAtomName(display, atom);
        source.name = name != nullptr ? name : "?";
        if (name != nullptr) XFree(name);
        // A key can have fewer groups than the keyboard; for the groups beyond its own,
        // isASCIICapable keeps its default.
        if (ac01 != 0 && group < groups) {
            const KeySym sym = XkbKeycodeToKeysym(display, ac01, group, 0);
            source.isASCIICapable = (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z);
        }
        source.selectable = true;
        out.push_back(std::move(source));
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return out;
}

std::optional<std::string> XkbInputSources::currentSourceID() {
    std::lock_guard lock(mutex_);
    XkbStateRec state{};
    if (XkbGetState(connection_->display(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    return std::to_string(static_cast<int>(state.group));
}

// Returns 0 once the request is sent and -1 for text that is no number, a group outside 0 to 3, or
// a failed send. Locking the group makes it stay until another is chosen, and the flush sends it
// at once.
int XkbInputSources::select(const std::string& id) {
    std::lock_guard lock(mutex_);
    int group = -1;
    try {
        group = std::stoi(id);
    } catch (...) {
        return -1;
    }
    if (group < 0 || group >= XkbNumKbdGroups) return -1;
    const Bool sent = XkbLockGroup(connection_->display(), XkbUseCoreKbd, static_cast<unsigned int>(group));
    XFlush(connection_->display());
    return sent ? 0 : -1;
}

// Either source is enough: a screen saver that is on answers first, and DPMS is asked when it is
// off or can't be queried.
bool X11DisplayPower::isDisplayAsleep() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(display, &event, &error)) {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info != nullptr) {
            const bool on =
                XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0 && info->state == ScreenSaverOn;
            XFree(info);
            if (on) return true;
        }
    }
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        // The power level counts only while DPMS is enabled; standby, suspend and off all read as
        // asleep.
        if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn) return true;
    }
    return false;
}

DisplayPower::Declaration X11DisplayPower::declareUserActivity(const std::string&) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    XResetScreenSaver(display);
    int event = 0, error = 0;
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        // Forcing a level while DPMS is disabled is a protocol error, hence the check for enabled
        // first.
        if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn) DPMSForceLevel(display, DPMSModeOn);
    }
    XFlush(display);
    // The status is always 0, and the identifiers count up from 1 under the lock. They refer to
    // nothing on the server, so releasing one does nothing.
    return {0, nextID_++};
}

}  // namespace platform::x11
