#include "app/DisplayAssembly.h"

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "app/AssemblySupport.h"
#include "app/DisplayHubGlue.h"
#include "app/DisplayInputBackend.h"
#include "app/FrontmostAppBackend.h"
#include "app/MenuBarController.h"
#include "app/VirtualDisplayAssembly.h"
#include "core/log/LumaroGestureLog.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/LinuxCapturePermission.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacScreenCapturer.h"
#include "display/session/MacUserActivity.h"
#include "display/session/linux/LinuxStreamBackends.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/RemoteInputWake.h"
#include "input/system/x11/KeyboardBackends.h"
#include "platform/IdleStandIns.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11IdleTime.h"
#include "platform/linux/x11/X11Screenshots.h"
#include "platform/linux/xrandr/XRandrDisplays.h"

namespace assembly {

namespace {

// The applier's side neighbours: the status item in the picture, the full-screen guard's
// green-button tap and the display wake.
class RemoteInputSide final : public DisplayInputSideSeam {
public:
    RemoteInputSide(std::shared_ptr<MenuBarController> menuBar, std::shared_ptr<MacFullScreenGuard> guard)
        : menuBar_(std::move(menuBar)), guard_(std::move(guard)) {}
    // A press on the status item in the picture opens or closes its panel.
    void togglePanelFromRemoteClick(platform::Point global) override {
        if (menuBar_) menuBar_->togglePanelFromRemoteClick(global);
    }
    bool handleZoomTap(platform::Point global) override { return guard_ && guard_->handleZoomTap(global); }
    // The tablet's touches wake a sleeping display like its keys do.
    void noteRemoteInput() override {
        if (auto* wake = keyboard_backends::processWake()) wake->noteRemoteInput();
    }

private:
    std::shared_ptr<MenuBarController> menuBar_;
    std::shared_ptr<MacFullScreenGuard> guard_;
};

// A display stream shows the status item's remote mode, once the status item exists.
class StatusItemDisplayMode final : public MenuBarDisplaySeam {
public:
    explicit StatusItemDisplayMode(std::shared_ptr<MenuBarController> menuBar) : menuBar_(std::move(menuBar)) {}
    void enterRemoteDisplayMode() override {
        if (menuBar_) menuBar_->enterRemoteDisplayMode();
    }

private:
    std::shared_ptr<MenuBarController> menuBar_;
};

// The keyboard's display wake, for display requests; idle without a display.
class DisplayWake final : public RemoteInputWakeSeam {
public:
    explicit DisplayWake(RemoteInputWake& wake) : wake_(wake) {}
    void noteRemoteInput() override { wake_.noteRemoteInput(); }
    void wakeForDisplaySession(std::string_view reason, bool includeLocked) override {
        wake_.wakeForDisplaySession(std::string(reason), includeLocked);
    }

private:
    RemoteInputWake& wake_;
};

std::shared_ptr<RemoteInputWakeSeam> processWake() {
    auto* wake = keyboard_backends::processWake();
    return wake ? std::make_shared<DisplayWake>(*wake) : nullptr;
}

}  // namespace

DisplayArea assembleDisplay(platform::Runtime& runtime, HubServices& services, const InputArea& input,
                            std::shared_ptr<LateHub> hub, MacUsbmuxDialer& usb,
                            std::shared_ptr<MenuBarController> menuBar) {
    // The screen-recording permission that the mirror capture reports: can the X display be read.
    installLinuxScreenCapturePermission();

    // The display services of both slots answer display requests and admit the slot's tablet;
    // each admitted video connection becomes a streaming session. The display list has a
    // connection of its own; the reconfiguration callback is shared by every session.
    DisplayArea area;
    area.displays = platform::x11::X11Displays::open(runtime.clock);
    // Display changes come from XRandR, Space changes from the window manager's desktops.
    area.reconfigurationBackend = area.displays ? std::unique_ptr<platform::DisplayReconfiguration>(
                                                      std::make_unique<platform::x11::X11DisplayReconfiguration>())
                                                : std::make_unique<platform::NoDisplayReconfiguration>();
    area.reconfiguration =
        std::make_unique<platform::DisplayReconfigurationRegistry>(*area.reconfigurationBackend, runtime.notifications);
    area.desktopChanges = platform::x11::watchDesktopChanges(
        {.screenParametersChanged =
             [center = &runtime.notifications] { center->post(MacDisplaySession::screenParametersNote); },
         .activeSpaceChanged = [center = &runtime.notifications] { center->post(MacDisplaySession::activeSpaceNote); },
         // The panel's keyboard-switch dismissal listens here, never on a watch of its own.
         .activeWindowChanged = platform::x11::postingActiveWindowTo(runtime.notifications)});
    // The content-stall check's idle time of the whole desktop.
    if (auto idle = platform::x11::X11IdleTime::open()) {
        MacUserActivity::setSystemIdleSource([idle] { return idle->secondsSinceLastInput(); });
    }
    // The sessions and the display services reach the hub through one route, which finds it
    // once it exists.
    const auto routes = std::make_shared<HubDisplayRoutes>(HubDisplayRoutes::HubProvider([hub] { return hub->get(); }));
    MacDisplaySession::Environment session;
    session.clock = &runtime.clock;
    session.executor = &runtime.executor;
    session.settings = &runtime.settings;
    session.notifications = &runtime.notifications;
    session.displays = area.displays.get();
    session.reconfiguration = area.reconfiguration.get();
    session.frontmostApplication = [] { return desktopWorkspace()->frontmostApplication(); };
    session.wake = [wake = processWake()](const std::string& reason, bool includeLocked) {
        if (wake) wake->wakeForDisplaySession(reason, includeLocked);
    };
    session.screenshots = platform::x11::X11Screenshots::open();
    session.sendToPrimaryOnly = [routes](const LumaroMessage& message) { routes->sendToPrimaryOnly(message); };
    session.sendToSecondary = [routes](const LumaroMessage& message) { routes->sendToSecondary(message); };
    // Touch, pencil and the cursor on the streamed display; input goes to the main display
    // until a stream names its own.
    DisplayInputContext::setMainDisplayLookup([displays = area.displays] {
        const auto main = displays ? displays->mainDisplay() : std::nullopt;
        return main ? main->id : 0u;
    });
    // The video full-screen mode and its guard, made with the input area; without a display
    // no video is ever full screen.
    const std::shared_ptr<MacVideoFullScreenModeSeam> video =
        input.video ? std::shared_ptr<MacVideoFullScreenModeSeam>(input.video)
                    : std::make_shared<IdleVideoFullScreenMode>();
    session.videoFullScreen = video;
    // One-finger touches of every session and of the applier go to the interpreter.
    const std::shared_ptr<MacTouchDragSeam> touchDrag = input.touchDrag;
    const auto backend = makeProcessDisplayInputBackend(runtime, area.displays, video,
                                                        std::make_shared<RemoteInputSide>(menuBar, input.guard),
                                                        input.windowGrab, touchDrag, input.scrolling);
    // The neighbours made before the applier reach it from now on.
    input.applier->attach(backend.applier);
    session.touchDrag = touchDrag;
    // Two-finger scrolls, volume and seek go to the media router and gesture; pinches,
    // Space switches and the exposé gestures to the gesture controller.
    session.media = input.media;
    session.gestures = services.gestures;
    session.applier = backend.applier;
    session.windowGrab = input.windowGrab;
    session.cursorImages = backend.cursorImages;
    session.encodePng = backend.encodePng;
    session.screenLock = sessionScreenLock();
    // The encoder on FFmpeg and the mirror capture of the X screen.
    // The extreme tier's fall-back goes through the display service of the session's slot,
    // made below.
    const auto slots =
        std::make_shared<std::pair<std::weak_ptr<MacDisplayService>, std::weak_ptr<MacDisplayService>>>();
    session.applyQuality = [slots](DisplayQuality quality, const std::string& source, bool secondSlot) {
        if (auto service = (secondSlot ? slots->second : slots->first).lock()) service->applyQuality(quality, source);
    };
    area.streaming = LinuxStreamBackends::make(runtime.executor, runtime.clock, runtime.settings);
    area.streaming.fill(session);
    // Each slot's virtual display is a spare RandR output switched on, on an X connection of
    // their own; without a display (or a free output) there is none, and the sessions mirror.
    std::pair<std::shared_ptr<MacVirtualDisplaySeam>, std::shared_ptr<MacVirtualDisplaySeam>> virtualDisplays;
    std::string reason;
    if (auto displays = openVirtualDisplayOutputs(&reason)) {
        area.primaryDisplay = std::make_shared<MacPrimaryDisplay>(displays);
        const auto make = [&](int slot) {
            return MacVirtualDisplay::make({.slot = slot,
                                            .clock = runtime.clock,
                                            .executor = runtime.executor,
                                            .settings = runtime.settings,
                                            .displays = displays,
                                            .factory = displays,
                                            .blockFor = {},
                                            .primaryDisplay = area.primaryDisplay});
        };
        auto primary = make(0);
        auto second = make(1);
        virtualDisplays = {primary, second};
    } else {
        LumaroGestureLog::write("🖥 虚拟屏：没有可用的 X 显示（" + reason + "）→ 回退镜像模式");
    }
    std::tie(area.display, area.secondDisplay) =
        makeProcessDisplayServices(runtime, routes, usb, MacDisplaySession::factory(session), services.accessibility,
                                   std::make_shared<ProcessScreenCapturePermission>(), std::move(virtualDisplays),
                                   std::make_shared<StatusItemDisplayMode>(std::move(menuBar)), processWake());
    *slots = {area.display, area.secondDisplay};
    services.display = area.display;
    services.secondDisplay = area.secondDisplay;
    return area;
}

}  // namespace assembly
