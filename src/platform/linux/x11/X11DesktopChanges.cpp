/*
 * Turns X events on the root window, or on one given window, into callbacks. Each watcher opens a
 * connection, selects its events, syncs, and then hands the connection to an XEventThread whose
 * handler filters and translates what arrives. The reconfiguration class keeps that thread in a
 * member guarded by a mutex, while the free functions tie it to the returned Subscription. A
 * connection that cannot be opened gives an empty result and no error.
 */
#include "platform/linux/x11/X11DesktopChanges.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "platform/Notifications.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/linux/x11/XEventThread.h"

namespace platform::x11 {

namespace {

// The RandR event base of a connection, -1 without the extension.
int randrEventBase(Display* display) {
    int event = 0, error = 0;
    return XRRQueryExtension(display, &event, &error) ? event : -1;
}

// Maps a RandR event to reconfiguration flags, 0 for one of no interest. Event types are offsets
// from the base the server assigned: with a base of 89, type 89 is a screen change and 90 a RandR
// notice whose subtype tells CRTC from output.
uint32_t flagsOf(const XEvent& event, int base) {
    using R = DisplayReconfiguration;
    if (event.type == base + RRScreenChangeNotify) return R::desktopShapeChangedFlag;
    if (event.type != base + RRNotify) return 0;
    const auto& notify = reinterpret_cast<const XRRNotifyEvent&>(event);
    if (notify.subtype == RRNotify_CrtcChange) {
        const auto& crtc = reinterpret_cast<const XRRCrtcChangeNotifyEvent&>(event);
        return R::setModeFlag | (crtc.mode == None ? R::disabledFlag : R::enabledFlag);
    }
    if (notify.subtype == RRNotify_OutputChange) {
        const auto& output = reinterpret_cast<const XRROutputChangeNotifyEvent&>(event);
        // RandR also has an unknown connection state, which counts as removed here.
        return output.connection == RR_Connected ? R::addFlag : R::removeFlag;
    }
    return 0;
}

}  // namespace

X11DisplayReconfiguration::X11DisplayReconfiguration(std::string displayName) : displayName_(std::move(displayName)) {}

X11DisplayReconfiguration::~X11DisplayReconfiguration() { remove(); }

// Replaces an earlier callback; an empty one just uninstalls. It returns nothing, so a caller
// learns from `isInstalled` whether a server with RandR was found.
void X11DisplayReconfiguration::install(Callback callback) {
    std::unique_ptr<XEventThread> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(thread_);
    }
    // The old thread ends before the new one starts, so the two callbacks do not run side by side,
    // and outside the lock, since the old callback may be calling `isInstalled`.
    previous.reset();
    if (!callback) return;
    auto connection = XConnection::open(displayName_);
    if (!connection) return;
    // Selected before the thread runs and synced, so no change after `install` returns is missed.
    Display* display = connection->display();
    auto base = std::make_shared<int>(randrEventBase(display));
    if (*base < 0) return;
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(display, False);
    auto thread = XEventThread::start(std::move(connection), "lumaro.x11.reconfig", {},
                                      [base, callback = std::move(callback)](Display*, const XEvent& event) {
                                          if (*base < 0) return;
                                          if (const uint32_t flags = flagsOf(event, *base); flags != 0)
                                              callback(0, flags);
                                      });
    std::lock_guard lock(mutex_);
    thread_ = std::move(thread);
}

void X11DisplayReconfiguration::remove() {
    std::unique_ptr<XEventThread> thread;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
    }
    // Joined outside the lock: the thread may be inside the callback.
    thread.reset();
}

bool X11DisplayReconfiguration::isInstalled() const {
    std::lock_guard lock(mutex_);
    return thread_ != nullptr;
}

// One connection serves all three handlers, and each may be left empty. The window manager's two
// notices still work when RandR is missing.
Subscription watchDesktopChanges(X11DesktopChangeHandlers handlers, const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return {};
    struct Atoms {
        int randrBase = -1;
        Atom currentDesktop = None;
        Atom activeWindow = None;
    };
    auto atoms = std::make_shared<Atoms>();
    // Selected before the thread runs and synced, so no change after this returns is missed.
    Display* display = connection->display();
    const Window root = DefaultRootWindow(display);
    // False for only-if-exists: the atoms are made even when no window manager has named them yet,
    // so they match a property that is set later.
    atoms->currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    atoms->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, root, PropertyChangeMask);
    atoms->randrBase = randrEventBase(display);
    if (atoms->randrBase >= 0) XRRSelectInput(display, root, RRScreenChangeNotifyMask);
    XSync(display, False);
    auto thread = XEventThread::start(
        std::move(connection), "lumaro.x11.desktop", {},
        [atoms, handlers = std::move(handlers)](Display* display, const XEvent& event) {
            if (event.type == PropertyNotify && event.xproperty.atom == atoms->currentDesktop) {
                if (handlers.activeSpaceChanged) handlers.activeSpaceChanged();
            } else if (event.type == PropertyNotify && event.xproperty.atom == atoms->activeWindow) {
                if (!handlers.activeWindowChanged) return;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                // Stays 0 unless the property holds exactly one window, so a deleted property, a
                // wrong type or a failed read is reported as no active window.
                unsigned long window = 0;
                // Asks for one 32-bit item, but Xlib hands format 32 back as an array of unsigned
                // long, 8 bytes each on 64-bit Linux, hence the cast below.
                if (XGetWindowProperty(display, event.xproperty.window, atoms->activeWindow, 0, 1, False, XA_WINDOW,
                                       &type, &format, &count, &after, &data) == Success &&
                    data && format == 32 && count == 1)
                    window = reinterpret_cast<const unsigned long*>(data)[0];
                // Xlib may allocate the buffer even for an empty result, so it is freed whatever
                // the checks above said.
                if (data) XFree(data);
                handlers.activeWindowChanged(window);
            } else if (atoms->randrBase >= 0 && event.type == atoms->randrBase + RRScreenChangeNotify) {
                if (handlers.screenParametersChanged) handlers.screenParametersChanged();
            }
        });
    if (!thread) return {};
    std::shared_ptr<XEventThread> owner = std::move(thread);
    return Subscription([owner]() mutable { owner.reset(); });
}

std::function<void(unsigned long window)> postingActiveWindowTo(NotificationCenter& notifications) {
    // Keeps only a pointer: `notifications` has to outlive the returned handler.
    return [center = &notifications](unsigned long window) { center->post(kActiveWindowNote, {{"window", window}}); };
}

namespace {

// Selections of this kind exist once per screen: prefix "_NET_WM_CM_S" on screen 0 gives
// "_NET_WM_CM_S0".
Atom screenSelection(Display* display, const std::string& prefix) {
    const std::string name = prefix + std::to_string(DefaultScreen(display));
    return XInternAtom(display, name.c_str(), False);
}

}  // namespace

bool screenSelectionOwned(const std::string& prefix, const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return false;
    Display* display = connection->display();
    return XGetSelectionOwner(display, screenSelection(display, prefix)) != None;
}

// Reports changes only, not the present state; a caller who needs both starts the watch first and
// then asks `screenSelectionOwned`, so no change falls between.
Subscription watchScreenSelection(const std::string& prefix, std::function<void(bool owned)> changed,
                                  const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection || !connection->hasExtension("XFIXES")) return {};
    Display* display = connection->display();
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return {};
    const Atom selection = screenSelection(display, prefix);
    // Selected before the thread runs and synced, so no change after this returns is missed.
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    auto thread =
        XEventThread::start(std::move(connection), "lumaro.x11.select", {},
                            [eventBase, selection, changed = std::move(changed)](Display*, const XEvent& event) {
                                if (event.type != eventBase + XFixesSelectionNotify) return;
                                const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                                if (notice.selection != selection) return;
                                // Setting the owner to None is also announced as a set-owner
                                // event, so the subtype alone does not prove ownership. The
                                // destroy and close subtypes give false.
                                changed(notice.subtype == XFixesSetSelectionOwnerNotify && notice.owner != None);
                            });
    if (!thread) return {};
    std::shared_ptr<XEventThread> owner = std::move(thread);
    return Subscription([owner]() mutable { owner.reset(); });
}

Subscription watchWindowDestroyed(unsigned long window, std::function<void()> gone, const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return {};
    // Selected before the thread runs and synced, so no destroy after this returns is missed.
    XSelectInput(connection->display(), window, StructureNotifyMask);
    XSync(connection->display(), False);
    // A window destroyed before the selection took sends no DestroyNotify: it is gone already.
    XWindowAttributes attributes{};
    // Asked after the sync, so there is no gap: an earlier destroy shows up here as a failure, a
    // later one as an event. This connection is dropped on return, so a DestroyNotify already
    // queued on it cannot call `gone` a second time.
    if (XGetWindowAttributes(connection->display(), window, &attributes) == 0) {
        gone();
        // A subscription with nothing to undo, unlike the `{}` returned when no server answers.
        return Subscription([] {});
    }
    auto thread =
        XEventThread::start(std::move(connection), "lumaro.x11.destroy", {},
                            [window, gone = std::move(gone), done = false](Display*, const XEvent& event) mutable {
                                // StructureNotifyMask also brings moves, resizes and unmaps, which
                                // are passed over; `done` keeps the call to one.
                                if (done || event.type != DestroyNotify) return;
                                if (event.xdestroywindow.window != window) return;
                                done = true;
                                gone();
                            });
    if (!thread) return {};
    std::shared_ptr<XEventThread> owner = std::move(thread);
    return Subscription([owner]() mutable { owner.reset(); });
}

}  // namespace platform::x11
