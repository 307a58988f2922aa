/*
 * Opens the X connections, then builds the video mode and the guard over them and links the two.
 * The display-dependent pieces are opened and checked first, so the later steps run with all of
 * them present. Objects passed on by reference are kept alive by static pointers or are allocated
 * and not deleted.
 */
#include "input/system/x11/FullScreenBackends.h"

#include <unistd.h>

#include "core/log/LumaroGestureLog.h"
#include "input/gestures/GestureChords.h"
#include "platform/Clock.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace fullscreen_backends {

Installed install(platform::Runtime& runtime, std::shared_ptr<MacDisplayInputApplierSeam> applier,
                  std::shared_ptr<NowPlayingSeam> nowPlaying) {
    using platform::x11::XConnection;
    std::string reason;
    auto displays = platform::x11::X11Displays::open(runtime.clock, {}, &reason);
    auto ax = displays ? platform::x11::X11WindowAccessibility::open(displays, {}, &reason) : nullptr;
    auto keys = platform::x11::X11KeyEventSink::make(XConnection::open({}, &reason), &reason);
    auto windowConnection = XConnection::open();
    // Nothing has been released from its smart pointer yet, so returning here lets go of whatever
    // did open.
    if (!ax || !keys || !windowConnection) {
        LumaroGestureLog::write("🖥 伪全屏：X 显示器不可用（" + reason + "），伪全屏与视频全屏停用");
        return {};
    }
    // Every backend keeps its connection and lives as long as the process.
    static std::shared_ptr<platform::x11::X11Displays> keptDisplays;
    static std::shared_ptr<platform::x11::X11WindowAccessibility> keptAccessibility;
    // The video mode and the guard are given references to these objects, so the static owners
    // must hold them once the locals are gone.
    keptDisplays = displays;
    keptAccessibility = ax;
    // Its ⌃⌘F fallback is a Mac chord: it goes out in the desktop's form, F11.
    auto* sink = new LinuxChordKeySink(*keys.release(), nullptr);
    auto* windows = new platform::x11::X11Workspace(std::move(windowConnection));
    const int ownPID = static_cast<int>(::getpid());
    auto sleep = platform::realSleep;
    auto video =
        MacVideoFullScreenMode::make({runtime.clock, runtime.executor, runtime.settings, *windows, *windows, *ax, *sink,
                                      runtime.notifications, std::move(nowPlaying), ownPID, sleep, std::move(applier)});
    auto guard = MacFullScreenGuard::make(
        {runtime.clock, runtime.executor, runtime.settings, *windows, *windows, *ax, *displays, video, ownPID, sleep});
    // The guard is built with the video mode as an input, so the link back is set once both exist.
    video->setGuard(guard);
    return {guard, video};
}

}  // namespace fullscreen_backends
