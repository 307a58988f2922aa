#include "input/pointer/x11/X11PointerDriver.h"

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/x11/X11FrontmostAppName.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowAccessibility.h"

std::shared_ptr<PointerController> makeX11PointerDriver(
    platform::Executor& executor, const platform::Clock& clock, std::function<bool()> isTrustedCached,
    const std::string& display, const platform::Settings* settings, std::shared_ptr<MacMediaGestureSeam> mediaGesture,
    std::shared_ptr<MacWindowGrabSeam> windowGrab, std::shared_ptr<MacUserActivitySeam> activity,
    std::shared_ptr<MacDisplayInputApplierSeam> displayInput, std::shared_ptr<MacScrollAxisLock> axisLock) {
    using namespace platform::x11;
    PointerController::Environment env;
    env.clock = &clock;
    env.executor = &executor;
    env.settings = settings;
    env.mediaGesture = std::move(mediaGesture);
    env.windowGrab = std::move(windowGrab);
    env.activity = std::move(activity);
    env.displayInput = std::move(displayInput);
    env.axisLock = std::move(axisLock);
    std::string reason;
    // Each part opens only if the one before it did, because the sink and the accessibility are
    // both built on `displays`. A null therefore carries down the chain, and the one test below
    // covers every failure.
    auto displays = X11Displays::open(clock, display, &reason);
    auto sink = displays ? X11PointerEventSink::open(displays, display, &reason) : nullptr;
    auto accessibility = sink ? X11WindowAccessibility::open(displays, display, &reason) : nullptr;
    if (!displays || !sink || !accessibility) {
        LumaroGestureLog::write("🖱 指针：没有可用的 X 显示（" + reason + "），不注入指针事件");
        env.sink = std::make_shared<platform::NoPointerEventSink>();
        env.displays = std::make_shared<platform::FixedDisplays>(std::vector<platform::DisplayInfo>{});
        // This replaces a check supplied by the caller too, so a driver without a display is never
        // trusted.
        env.isTrustedCached = [] { return false; };
        return PointerController::make(std::move(env));
    }
    if (!sink->hasXTest()) {
        LumaroGestureLog::write("🖱 指针：X 显示 " + display + " 没有 XTest 扩展，不注入指针事件");
    }
    if (!isTrustedCached) {
        // The answer is read once and captured as a bool, so the function does not keep the sink
        // alive.
        isTrustedCached = [xtest = sink->hasXTest()] { return xtest; };
    }
    // Without the key the sink is left with its own value.
    if (settings != nullptr && settings->contains(kScrollPixelsPerDetentKey)) {
        sink->setPixelsPerDetent(settings->doubleValue(kScrollPixelsPerDetentKey));
    }
    env.frontmostAppName = makeX11FrontmostAppName(display);
    env.sink = sink;
    env.displays = displays;
    env.accessibility = accessibility;
    env.isTrustedCached = std::move(isTrustedCached);
    return PointerController::make(std::move(env));
}
