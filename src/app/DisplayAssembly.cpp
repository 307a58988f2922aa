#include "app/DisplayAssembly.h"

#include <memory>
#include <string>
#include <utility>

#include "app/AssemblySupport.h"
#include "app/DisplayHubGlue.h"
#include "app/DisplayInputBackend.h"
#include "app/FrontmostAppBackend.h"
#include "app/MenuBarController.h"
#include "app/TouchDragAdapters.h"
#include "app/VirtualDisplayAssembly.h"
#include "core/log/LumaroGestureLog.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/LinuxCapturePermission.h"
#include "display/session/LinuxStreamBackends.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacScreenCapturer.h"
#include "display/session/MacUserActivity.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/RemoteInputWake.h"
#include "input/system/x11/KeyboardBackends.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "platform/Clock.h"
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
    // A press on the status item in the picture opens or closes its panel.
    void togglePanelFromRemoteClick(platform::Point global) override {
        if (MenuBarController::hasShared()) MenuBarController::shared().togglePanelFromRemoteClick(global);
    }
    bool handleZoomTap(platform::Point global) override {
        auto guard = MacFullScreenGuard::shared();
        return guard && guard->handleZoomTap(global);
    }
    // The tablet's touches wake a sleeping display like its keys do.
    void noteRemoteInput() override {
        if (auto* wake = keyboard_backends::processWake()) wake->noteRemoteInput();
    }
};

// A display stream shows the status item's remote mode, once the status item exists.
class StatusItemDisplayMode final : public MenuBarDisplaySeam {
public:
    void enterRemoteDisplayMode() override {
        if (MenuBarController::hasShared()) MenuBarController::shared().enterRemoteDisplayMode();
    }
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

void assembleDisplay(platform::Runtime& runtime, HubServices& services, const InputArea& input) {
    // The screen-recording permission that the mirror capture reports: can the X display be read.
    installLinuxScreenCapturePermission();

    // The display services of both slots answer display requests and admit the slot's tablet;
    // each admitted video connection becomes a streaming session. The display list has a
    // connection of its own; the reconfiguration callback is shared by every session.
    {
        static std::shared_ptr<platform::Displays> sessionDisplays =
            platform::x11::X11Displays::open(platform::RealClock::shared());
        // Display changes come from XRandR, Space changes from the window manager's desktops.
        static std::unique_ptr<platform::DisplayReconfiguration> reconfigurationBackend =
            sessionDisplays ? std::unique_ptr<platform::DisplayReconfiguration>(
                                  std::make_unique<platform::x11::X11DisplayReconfiguration>())
                            : std::make_unique<platform::NoDisplayReconfiguration>();
        static platform::DisplayReconfigurationRegistry reconfiguration(*reconfigurationBackend, runtime.notifications);
        static platform::Subscription desktopChanges = platform::x11::watchDesktopChanges(
            {.screenParametersChanged =
                 [center = &runtime.notifications] { center->post(MacDisplaySession::screenParametersNote); },
             .activeSpaceChanged = [center =
                                        &runtime.notifications] { center->post(MacDisplaySession::activeSpaceNote); }});
        // The content-stall check's idle time of the whole desktop.
        if (auto idle = platform::x11::X11IdleTime::open()) {
            MacUserActivity::setSystemIdleSource([idle] { return idle->secondsSinceLastInput(); });
        }
        MacDisplaySession::Environment session;
        session.clock = &runtime.clock;
        session.executor = &runtime.executor;
        session.settings = &runtime.settings;
        session.notifications = &runtime.notifications;
        session.displays = sessionDisplays.get();
        session.reconfiguration = &reconfiguration;
        session.frontmostApplication = [] { return desktopWorkspace()->frontmostApplication(); };
        session.wake = [wake = processWake()](const std::string& reason, bool includeLocked) {
            if (wake) wake->wakeForDisplaySession(reason, includeLocked);
        };
        session.screenshots = platform::x11::X11Screenshots::open();
        session.sendToPrimaryOnly = [](const LumaroMessage& message) {
            MacServerManager::shared().sendToPrimaryOnly(message);
        };
        session.sendToSecondary = [](const LumaroMessage& message) {
            MacServerManager::shared().services().secondary->send(message);
        };
        // Touch, pencil and the cursor on the streamed display; input goes to the main display
        // until a stream names its own.
        DisplayInputContext::setMainDisplayLookup([] {
            const auto main = sessionDisplays ? sessionDisplays->mainDisplay() : std::nullopt;
            return main ? main->id : 0u;
        });
        // The video full-screen mode and its guard, made with the input area; without a display
        // no video is ever full screen.
        const std::shared_ptr<MacVideoFullScreenModeSeam> video =
            input.video ? std::shared_ptr<MacVideoFullScreenModeSeam>(input.video)
                        : std::make_shared<NoVideoFullScreenMode>();
        session.videoFullScreen = video;
        // One-finger touches of every session and of the applier go to the interpreter.
        const auto drag = MacTouchDrag::shared();
        const std::shared_ptr<MacTouchDragSeam> touchDrag = drag ? std::make_shared<TouchDragRoute>(drag) : nullptr;
        const auto backend =
            makeProcessDisplayInputBackend(runtime, sessionDisplays, video, std::make_shared<RemoteInputSide>(),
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
        // The extreme tier's fall-back goes through the display service of the session's slot.
        session.applyQuality = [](DisplayQuality quality, const std::string& source, bool secondSlot) {
            if (auto service = secondSlot ? MacDisplayService::second() : MacDisplayService::shared()) {
                service->applyQuality(quality, source);
            }
        };
        static const LinuxStreamBackends streaming =
            LinuxStreamBackends::make(runtime.executor, runtime.clock, runtime.settings);
        streaming.fill(session);
        // Each slot's virtual display is a spare RandR output switched on, on an X connection of
        // their own; without a display (or a free output) there is none, and the sessions mirror.
        std::pair<std::shared_ptr<MacVirtualDisplaySeam>, std::shared_ptr<MacVirtualDisplaySeam>> virtualDisplays;
        std::string reason;
        if (auto displays = openVirtualDisplayOutputs(&reason)) {
            const auto make = [&](int slot) {
                return MacVirtualDisplay::make({.slot = slot,
                                                .clock = runtime.clock,
                                                .executor = runtime.executor,
                                                .settings = runtime.settings,
                                                .displays = displays,
                                                .factory = displays,
                                                .blockFor = {}});
            };
            auto primary = make(0);
            auto second = make(1);
            MacVirtualDisplay::setShared(primary, second);
            MacPrimaryDisplay::setShared(std::make_shared<MacPrimaryDisplay>(displays));
            virtualDisplays = {primary, second};
        } else {
            LumaroGestureLog::write("🖥 虚拟屏：没有可用的 X 显示（" + reason + "）→ 回退镜像模式");
        }
        auto [display, secondDisplay] =
            makeProcessDisplayServices(MacDisplaySession::factory(session), services.accessibility,
                                       std::make_shared<ProcessScreenCapturePermission>(), std::move(virtualDisplays),
                                       std::make_shared<StatusItemDisplayMode>(), processWake());
        services.display = std::move(display);
        services.secondDisplay = std::move(secondDisplay);
    }
}

}  // namespace assembly
