/*
 * Builds the X11 backends behind the gesture controllers and steps the window manager's desktop.
 * Both builders open their connections first and return before registering anything if one is
 * missing, so a failed build leaves `services` or `slot` untouched. On success the backends move
 * into one shared struct; its members are handed on by dereferencing, together with the struct's
 * shared pointer, which keeps them alive. The desktop switcher reads root window properties and
 * requests a change by client message.
 */
#include "input/gestures/x11/GestureBackends.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "core/log/LumaroGestureLog.h"
#include "input/gestures/MacMediaRouter.h"
#include "input/gestures/SystemGestureController.h"
#include "input/gestures/ZoomMenuProbe.h"
#include "input/gestures/pulse/PulseAudibleProcesses.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11Workspace.h"

namespace gesture_backends {

namespace {

// Reads one CARDINAL from the root window and answers -1 when the property is absent or has
// another type or format. One 32-bit unit is requested, so a longer property yields its first
// item.
long rootCardinal(Display* display, const char* name) {
    const Atom atom = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        // Xlib returns format 32 items as C longs, eight bytes each on 64-bit Linux, so the cast
        // must be to long and not to a 32-bit type.
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    // Freed outside the success branch because Xlib can allocate a buffer even when the property
    // holds no items.
    if (data != nullptr) XFree(data);
    return value;
}

}  // namespace

long X11DesktopSwitcher::current() { return rootCardinal(connection_->display(), "_NET_CURRENT_DESKTOP"); }

// Desktops count from zero: with 4 of them and number 3 shown, a delta of 1 gives target 4 and
// false, while -1 requests number 2. True means the request was sent, not that the desktop has
// already changed.
bool X11DesktopSwitcher::step(int delta) {
    Display* display = connection_->display();
    const long count = rootCardinal(display, "_NET_NUMBER_OF_DESKTOPS");
    const long now = rootCardinal(display, "_NET_CURRENT_DESKTOP");
    // A failed read arrives as -1 and is caught here, before it could enter the arithmetic.
    if (count < 1 || now < 0) return false;
    const long target = now + delta;
    if (target < 0 || target >= count) return false;  // no wrap past the first or last desktop
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(display);
    event.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = target;
    event.xclient.data.l[1] = CurrentTime;
    // EWMH has clients ask by a message to the root window; these masks deliver it to the window
    // manager, which owns the property and does the switching.
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // XSendEvent merely queues the request in Xlib's buffer; without the flush the switch could
    // wait for some later call on this connection.
    XFlush(display);
    return sent != 0;
}

std::shared_ptr<SystemGestureController> install(HubServices& services, const platform::Clock& clock,
                                                 platform::Executor& executor, std::function<bool()> isTrusted,
                                                 std::function<void()> cancelMomentum, const std::string& display) {
    using platform::x11::XConnection;
    std::string reason;
    // Each of these three steps runs only if the one before succeeded, so `reason` keeps the text
    // of the first failure. The two connections after them don't write to it.
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open(display, &reason), &reason);
    auto displays = keys ? platform::x11::X11Displays::open(clock, display, &reason) : nullptr;
    auto pointer = displays ? platform::x11::X11PointerEventSink::open(displays, display, &reason) : nullptr;
    auto workspaceConnection = XConnection::open(display);
    auto desktopConnection = XConnection::open(display);
    if (!keys || !pointer || !workspaceConnection || !desktopConnection) {
        LumaroGestureLog::write("⌨️ 手势：X 显示器不可用（" + reason + "），捏合缩放与系统手势停用");
        return nullptr;
    }
    // Every backend keeps a connection of its own and lives as long as the controller.
    struct Backends {
        std::unique_ptr<platform::x11::X11KeyEventSink> keys;
        std::shared_ptr<platform::x11::X11PointerEventSink> pointer;
        std::unique_ptr<platform::x11::X11Workspace> workspace;
        std::unique_ptr<X11DesktopSwitcher> desktops;
        // Members are destroyed in reverse order, so the poster goes before the keys, pointer and
        // desktops it was built on. Keep it declared after them.
        std::unique_ptr<LinuxGesturePoster> poster;
        NoMenuAccess menus;
    };
    auto backends = std::make_shared<Backends>();
    backends->keys = std::move(keys);
    backends->pointer = std::move(pointer);
    backends->workspace = std::make_unique<platform::x11::X11Workspace>(std::move(workspaceConnection));
    backends->desktops = std::make_unique<X11DesktopSwitcher>(std::move(desktopConnection));
    // Must follow the moves above: the locals are empty by now, and the poster is built on the
    // objects that the struct owns.
    backends->poster = std::make_unique<LinuxGesturePoster>(*backends->keys, *backends->pointer, *backends->desktops);
    auto probe =
        ZoomMenuProbe::make({clock, executor, *backends->workspace, backends->menus, static_cast<int>(::getpid())});
    auto controller = SystemGestureController::make(
        {clock, executor, *backends->workspace, *backends->poster, probe, std::move(isTrusted),
         std::move(cancelMomentum), SystemGestureController::readZoomModeOverride(LumaroGestureLog::directory()),
         backends});
    services.gestures = controller;
    return controller;
}

Media installMedia(MediaGestureSlot& slot, const platform::Clock& clock, platform::Executor& executor,
                   std::shared_ptr<SystemVolumeServiceSeam> volume, const platform::Settings& settings,
                   std::function<void()> cancelMomentum, std::function<void(float, float)> pointerScroll,
                   std::function<void(MediaPlaybackCommand)> sendPlayback, const std::string& display,
                   std::function<bool()> isOverOwnPanel, std::function<void(float, float)> feedPanel,
                   MediaContext context) {
    using platform::x11::XConnection;
    std::string reason;
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open(display, &reason), &reason);
    auto workspaceConnection = keys ? XConnection::open(display, &reason) : nullptr;
    // A null volume service also ends the build here, since it is dereferenced for the gesture
    // below.
    if (!keys || !workspaceConnection || !volume) {
        LumaroGestureLog::write("🎬 媒体手势：X 显示器不可用（" + reason + "），双指音量与进度停用");
        return {};
    }
    struct Backends {
        std::unique_ptr<platform::x11::X11KeyEventSink> keys;
        std::unique_ptr<platform::x11::X11Workspace> workspace;
        std::unique_ptr<PulseAudibleProcesses> audible;
        std::shared_ptr<SystemVolumeServiceSeam> volume;
        std::shared_ptr<MacMediaRouter> router;
    };
    auto backends = std::make_shared<Backends>();
    backends->keys = std::move(keys);
    backends->workspace = std::make_unique<platform::x11::X11Workspace>(std::move(workspaceConnection));
    backends->audible = std::make_unique<PulseAudibleProcesses>(static_cast<int>(::getpid()));
    backends->volume = std::move(volume);
    // The context is the player under the streamed display's pointer (or in front), or video
    // full screen. Scrolls over the app's own panel scroll the panel.
    backends->router = MacMediaRouter::make(
        {clock, executor, *backends->workspace, *backends->audible, settings, static_cast<int>(::getpid()),
         std::move(context.isVideoFullScreen), std::move(context.processIDAt), std::move(context.lastGlobalPoint),
         std::move(isOverOwnPanel), std::move(feedPanel), std::move(pointerScroll)});
    // The transport keys go to the playing media player (the strip's media service).
    if (!sendPlayback) sendPlayback = [](MediaPlaybackCommand) {};
    // `sendPlayback` is callable by now even if the caller left it empty; invoking an empty
    // std::function would throw.
    auto gesture = MacMediaGesture::make({clock, executor, *backends->router, *backends->volume, *backends->keys,
                                          std::move(sendPlayback), std::move(cancelMomentum), backends});
    slot.set(gesture);
    return {backends->router, gesture};
}

}  // namespace gesture_backends
