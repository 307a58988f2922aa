/*
 * Gathers the parts that let a streamed display be driven from afar: the lock state and PNG
 * encoder are set unconditionally, the X parts only if they open. The caller's seams are moved
 * into one environment, the X pointer sink and window list are added to it, and the applier is
 * built from it last. A failed X part is logged and left null, so the caller still gets a backend
 * with an applier.
 */
#include "app/DisplayInputBackend.h"

#include <unistd.h>

#include "core/log/LumaroGestureLog.h"
#include "display/session/MacDisplayInputApplier.h"
#include "platform/Clock.h"
#include "platform/PngEncoding.h"
#include "platform/linux/LogindScreenLockState.h"
#include "platform/linux/x11/X11CursorImages.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowList.h"

DisplayInputBackend makeProcessDisplayInputBackend(platform::Runtime& runtime,
                                                   std::shared_ptr<platform::Displays> displays,
                                                   std::shared_ptr<MacVideoFullScreenModeSeam> videoFullScreen,
                                                   std::shared_ptr<DisplayInputSideSeam> side,
                                                   std::shared_ptr<MacWindowGrabSeam> windowGrab,
                                                   std::shared_ptr<MacTouchDragSeam> touchDrag,
                                                   std::shared_ptr<DisplayScrollingSeam> scrolling) {
    DisplayInputBackend backend;
    backend.screenLock = std::make_shared<platform::LogindScreenLockState>(runtime.processes);
    backend.encodePng = platform::encodeCursorPng;

    MacDisplayInputApplier::Environment e;
    e.clock = &runtime.clock;
    e.executor = &runtime.executor;
    e.settings = &runtime.settings;
    // A raw pointer, which shares no ownership: the displays must live as long as the applier uses
    // them.
    e.displays = displays.get();
    e.ownPID = static_cast<int>(::getpid());
    e.videoFullScreen = std::move(videoFullScreen);
    e.side = std::move(side);
    e.windowGrab = std::move(windowGrab);
    e.touchDrag = std::move(touchDrag);
    e.scrolling = std::move(scrolling);
    // A press in a full-screen player's control band waits a moment on the caller's queue.
    e.sleep = platform::realSleep;
    std::string reason;
    auto x11Displays = std::dynamic_pointer_cast<platform::x11::X11Displays>(displays);
    // Another kind of displays, or null, fails the cast and leaves all three X parts unset.
    if (x11Displays) {
        e.pointer = platform::x11::X11PointerEventSink::open(x11Displays, {}, &reason);
        if (auto connection = platform::x11::XConnection::open({}, &reason)) {
            e.windows = platform::x11::makeX11WindowList(std::move(connection));
        }
        backend.cursorImages = platform::x11::X11CursorImages::open({}, &reason);
    }
    // One missing part is enough for the log line, and the others stay in use.
    if (!e.pointer || !e.windows || !backend.cursorImages) {
        LumaroGestureLog::write("🖥 输入：没有可用的 X 显示（" + reason +
                                "），串流画面上的触摸与光标停用");
    }
    backend.applier = MacDisplayInputApplier::make(std::move(e));
    return backend;
}
