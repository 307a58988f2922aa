/*
 * Opens the X side of the window grab as a chain: displays, accessibility on those displays, a key
 * sink, then a connection for the workspace. Each step runs only when the one before it gave
 * something, so one test of the last link covers them all. What was opened is then handed to the
 * grab together with the caller's callbacks.
 */
#include "input/system/x11/WindowGrabBackends.h"

#include <unistd.h>

#include "core/log/LumaroGestureLog.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace window_grab_backends {

std::shared_ptr<MacWindowGrab> make(platform::Runtime& runtime, std::function<bool()> isTrustedCached,
                                    std::shared_ptr<MacDisplayInputApplierSeam> applier,
                                    std::function<bool()> videoFullScreenActive) {
    using platform::x11::XConnection;
    std::string reason;
    auto displays = platform::x11::X11Displays::open(runtime.clock, {}, &reason);
    auto ax = displays ? platform::x11::X11WindowAccessibility::open(displays, {}, &reason) : nullptr;
    auto keys = ax ? platform::x11::X11KeyEventSink::make(XConnection::open({}, &reason), &reason) : nullptr;
    auto windowConnection = keys ? XConnection::open({}, &reason) : nullptr;
    if (!windowConnection) {
        LumaroGestureLog::write("🖐 抓取：X 显示器不可用（" + reason + "），串流画面上的窗口抓取停用");
        return nullptr;
    }
    // For the life of the process, as the grab itself.
    static std::shared_ptr<platform::x11::X11Displays> keptDisplays;
    static std::shared_ptr<platform::x11::X11WindowAccessibility> keptAccessibility;
    // The grab is handed the objects and not these shared pointers, so the statics keep them alive
    // once the locals are gone.
    keptDisplays = displays;
    keptAccessibility = ax;
    // Ownership is given up here and nothing deletes the sink or the workspace.
    auto* sink = keys.release();
    auto* windows = new platform::x11::X11Workspace(std::move(windowConnection));
    // The workspace is passed twice because it fills two of the grab's roles.
    return MacWindowGrab::make({runtime.clock, runtime.executor, *ax, *windows, *windows, *displays, *sink,
                                std::move(isTrustedCached), std::move(applier), std::move(videoFullScreenActive),
                                static_cast<int>(::getpid())});
}

}  // namespace window_grab_backends
