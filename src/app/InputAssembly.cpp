#include "app/InputAssembly.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/AccessibilityPermission.h"
#include "app/AssemblySupport.h"
#include "app/FrontmostAppBackend.h"
#include "app/TouchDragAdapters.h"
#include "app/TransferWindowAssembly.h"
#include "core/log/LumaroGestureLog.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/MacUserActivity.h"
#include "input/gestures/MacMediaGesture.h"
#include "input/gestures/MacMediaRouter.h"
#include "input/gestures/SystemGestureController.h"
#include "input/gestures/x11/GestureBackends.h"
#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/pointer/MacTouchScroll.h"
#include "input/pointer/X11PointerDriver.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/x11/FullScreenBackends.h"
#include "input/system/x11/KeyboardBackends.h"
#include "input/system/x11/SystemActionBackends.h"
#include "input/system/x11/WindowGrabBackends.h"
#include "net/MacServerManager.h"
#include "net/MacStateBroadcasts.h"
#include "platform/Clock.h"
#include "platform/IdleStandIns.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "touchbar/MediaPlaybackService.h"
#include "touchbar/NowPlayingService.h"

namespace assembly {

namespace {

// The applier's view of the pointer's scroll path and the touchscreen scroll output, which it
// closes before the cursor leaves a window and stops when the button goes down.
class PointerScrolling final : public DisplayScrollingSeam {
public:
    explicit PointerScrolling(std::weak_ptr<PointerController> pointer) : pointer_(std::move(pointer)) {}
    bool hasOpenScrollGesture() override {
        auto pointer = pointer_.lock();
        return pointer && pointer->hasOpenScrollGesture();
    }
    void closeOpenGesturesBeforeCursorEscape() override {
        if (auto pointer = pointer_.lock()) pointer->closeOpenGesturesBeforeCursorEscape();
    }
    bool isScrollingNow() override { return PointerController::isScrollingNow(); }
    void abortTouchScrollSessionForEdgeEscape() override {
        if (auto pointer = pointer_.lock()) pointer->abortTouchScrollSessionForEdgeEscape();
    }
    void releaseAll() override {
        if (auto pointer = pointer_.lock()) pointer->releaseAll();
    }
    void cancelMomentum(bool closeRealGesture) override {
        if (auto pointer = pointer_.lock()) pointer->cancelMomentum(closeRealGesture);
    }
    void stopTouchScroll() override {
        if (auto scroll = MacTouchScroll::shared()) scroll->stop();
    }

private:
    std::weak_ptr<PointerController> pointer_;
};

// The strip's now-playing report as the video full-screen mode reads it; none until the strip
// has been built.
class LatestNowPlaying final : public NowPlayingSeam {
public:
    MusicPlayback latest() override {
        auto service = NowPlayingService::shared();
        return service ? service->latest() : MusicPlayback{};
    }
};

// The pointer's scrolls count as activity for the content-stall check.
class ScrollActivity final : public MacUserActivitySeam {
public:
    void noteScroll(float dx, float dy) override {
        MacUserActivity::noteScroll(dx, dy, platform::RealClock::shared().uptime());
    }
};

// The media router, made after the interpreter that asks it; none without a display.
std::mutex mediaRouterMutex;
std::shared_ptr<MacMediaRouter> mediaRouter;
std::shared_ptr<MacMediaRouter> currentMediaRouter() {
    std::lock_guard lock(mediaRouterMutex);
    return mediaRouter;
}

// The display session's media seam: two-finger scrolls to the router, the tablet's explicit
// volume and seek steps to the media gesture.
class MediaRoute final : public MacMediaRouterSeam {
public:
    void scroll(float dx, float dy) override {
        if (auto router = currentMediaRouter()) router->scroll(dx, dy);
    }
    void volume(int step) override {
        if (auto gesture = MacMediaGesture::shared()) (void)gesture->volume(step);
    }
    void seek(int step) override {
        if (auto gesture = MacMediaGesture::shared()) gesture->seek(step);
    }
    bool isMediaContextLenient() const override {
        auto router = currentMediaRouter();
        return router && router->isMediaContextLenient();
    }
};

// The touchscreen of the streamed display: its scroll output, the own panel's scrolling and the
// interpreter, as shared instances on an XTest sink of their own. The interpreter drives the
// window grab, the video full-screen mode and the streamed display's applier; the display
// sessions and the applier hand it their one-finger touches.
void installTouchscreen(platform::Executor& executor, const std::shared_ptr<PointerController>& pointerDriver,
                        std::shared_ptr<MacWindowGrabSeam> windowGrab,
                        std::shared_ptr<MacDisplayInputApplierSeam> applier,
                        std::shared_ptr<MacVideoFullScreenModeSeam> video) {
    auto& clock = platform::RealClock::shared();
    std::string reason;
    std::shared_ptr<platform::PointerEventSink> sink;
    if (auto displays = platform::x11::X11Displays::open(clock, {}, &reason)) {
        sink = platform::x11::X11PointerEventSink::open(displays, {}, &reason);
    }
    if (!sink) {
        LumaroGestureLog::write("📱 触屏：没有可用的 X 显示（" + reason + "），串流画面上的单指操作停用");
        sink = std::make_shared<platform::NoPointerEventSink>();
    }
    auto touchScroll = MacTouchScroll::make({&clock,
                                             &executor,
                                             sink,
                                             MacScrollAxisLock::shared(),
                                             [] {
                                                 if (auto gesture = MacMediaGesture::shared()) gesture->resetGestures();
                                             },
                                             {}});
    MacTouchScroll::setShared(touchScroll);
    auto panel = MacPanelScrollEdge::make({&clock, &executor, sink, windowGrab});
    MacPanelScrollEdge::setShared(panel);

    MacTouchDrag::Environment touch;
    touch.clock = &clock;
    touch.executor = &executor;
    touch.inputQueue = inputLockedQueue(executor.makeSerialQueue("com.lumaro.touchdrag.input"));
    touch.applier = std::move(applier);
    touch.windowGrab = std::move(windowGrab);
    touch.videoFullScreen = std::move(video);
    touch.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    touch.pointer = touchPointerOf(pointerDriver);
    touch.panel = panel;
    touch.touchScroll = touchScroll;
    touch.transferWindow = transferWindowTouchSeam();
    touch.axis = MacSingleFingerAxis::shared();
    touch.clickSink = sink;
    touch.workspace = desktopWorkspace();
    touch.ownPid = static_cast<int>(::getpid());
    touch.gestures.isPhotosZoomedIn = [] {
        auto gestures = SystemGestureController::shared();
        return gestures && gestures->isPhotosZoomedIn();
    };
    touch.gestures.secondsSinceLastPinch = [] {
        auto gestures = SystemGestureController::shared();
        return gestures ? gestures->secondsSinceLastPinch() : 1e9;
    };
    touch.gestures.stepPhotosPhoto = [](bool next) {
        if (auto gestures = SystemGestureController::shared()) gestures->stepPhotosPhoto(next);
    };
    // A one-finger scroll over a playing video player is swallowed.
    touch.gestures.blocksSingleFingerScroll = [](platform::Point at) {
        auto router = currentMediaRouter();
        return router && router->blocksSingleFingerScroll(at);
    };
    MacTouchDrag::setShared(MacTouchDrag::make(std::move(touch)));
}

}  // namespace

InputArea assembleInput(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services) {
    // The streamed display's input applier is made by the display area, after the neighbours
    // made here that it holds; they reach it through this slot, attached once it exists.
    auto applier = std::make_shared<LateBoundApplier>();
    // Pseudo full screen and the video full-screen mode, on the applier's display.
    auto video = fullscreen_backends::install(runtime, applier, std::make_shared<LatestNowPlaying>()).video;
    // The window grab of the streamed display, shared by the pointer, the input applier and the
    // display sessions; it asks the video mode whether a video fills the screen.
    auto windowGrab =
        window_grab_backends::make(runtime, isTrustedCached, applier, [video] { return video && video->isActive(); });
    MacWindowGrab::setShared(windowGrab);

    // Pointer: moves, clicks, the raise and scrolling on the X display through XTest.
    auto mediaGestures = std::make_shared<MediaGestureSlot>();
    // Its scrolls count as activity, and none go out while the streamed display's left button
    // is held (text selection).
    auto pointerDriver =
        makeX11PointerDriver(executor, platform::RealClock::shared(), isTrustedCached, {}, &runtime.settings,
                             mediaGestures, windowGrab, std::make_shared<ScrollActivity>(), applier);
    PointerController::setShared(pointerDriver);
    services.pointer = pointerDriver;

    // Pinch zoom and the system gestures: key chords, zoom wheel clicks and desktop switches.
    gesture_backends::install(services, platform::RealClock::shared(), executor, isTrustedCached, [pointerDriver] {
        if (pointerDriver) pointerDriver->cancelMomentum(true);
    });

    // Keyboard, input sources and display wake on the X display.
    keyboard_backends::install(
        services, runtime, isTrustedCached, [] { return MacServerManager::shared().takePingRTTMillis(); },
        sessionScreenLock());

    // Volume on PulseAudio's default sink; system shortcuts, show desktop, the beep and the
    // window layer (three-finger drag, tiling, exposé keys) on X.
    system_action_backends::install(services, runtime, isTrustedCached,
                                    [] { return AccessibilityPermission::shared().isProcessTrusted(); });

    // The touchscreen's interpreter, scroll output and own-panel scrolling.
    installTouchscreen(executor, pointerDriver, windowGrab, applier, video);

    // Over a playing video two-finger scrolls change the volume or seek (on the volume service
    // set above); over the app's own panel they scroll it.
    // The router's context: video full screen, the process under the streamed display's
    // pointer (from the window grab) and where that pointer is.
    gesture_backends::MediaContext mediaContext;
    mediaContext.isVideoFullScreen = [video] { return video && video->isActive(); };
    mediaContext.processIDAt = [weak =
                                    std::weak_ptr<MacWindowGrab>(windowGrab)](platform::Point p) -> std::optional<int> {
        auto grab = weak.lock();
        if (!grab) return std::nullopt;
        const auto pid = grab->processID(p);
        return pid ? std::optional<int>(*pid) : std::nullopt;
    };
    mediaContext.lastGlobalPoint = [applier] { return applier->lastGlobalPoint(); };
    auto router = gesture_backends::installMedia(
        *mediaGestures, platform::RealClock::shared(), executor, services.volume, runtime.settings,
        [weak = std::weak_ptr(pointerDriver)] {
            if (auto pointer = weak.lock()) pointer->cancelMomentum(false);
        },
        [weak = std::weak_ptr(pointerDriver)](float dx, float dy) {
            if (auto pointer = weak.lock()) pointer->scroll(dx, dy, false, "触屏双指.scroll", {}, {}, {});
        },
        [](MediaPlaybackCommand command) {
            // The transport keys go to the playing player, like the strip's.
            if (auto media = MediaPlaybackService::shared()) {
                media->send(command == MediaPlaybackCommand::fast ? MediaPlaybackService::MediaKey::fast
                                                                  : MediaPlaybackService::MediaKey::rewind);
            }
        },
        {},
        [] {
            auto panel = MacPanelScrollEdge::shared();
            return panel && panel->isOverOwnPanel();
        },
        [](float dx, float dy) {
            if (auto panel = MacPanelScrollEdge::shared()) panel->feed(dx, dy);
        },
        std::move(mediaContext));
    {
        std::lock_guard lock(mediaRouterMutex);
        mediaRouter = router;
    }

    // State broadcasts (cursor, input source, volume, held modifiers), sending through the hub.
    // The modifiers are polled on a connection of their own; without a display nothing is held.
    {
        std::shared_ptr<platform::ModifierState> modifiers = std::make_shared<platform::NoModifierState>();
        if (auto connection = platform::x11::XConnection::open()) {
            modifiers = std::make_shared<platform::x11::X11ModifierState>(std::move(connection));
        }
        // Changes of the held modifiers as they happen (XKB state events), beside the poll.
        std::shared_ptr<platform::ModifierEventMonitor> modifierEvents = platform::x11::X11ModifierEventMonitor::open();
        auto send = [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); };
        services.broadcasts = MacStateBroadcasts::make(
            {platform::RealClock::shared(), executor,
             [] { return MacServerManager::shared().state().get().kind() == ConnectionState::Case::connected; }, send,
             [pointerDriver]() -> std::optional<std::pair<float, float>> {
                 if (!pointerDriver) return std::nullopt;
                 return pointerDriver->normalizedCursorPosition();
             },
             services.volume, services.inputSources, modifiers, modifierEvents});
    }

    InputArea area;
    area.windowGrab = windowGrab;
    area.pointer = pointerDriver;
    area.applier = applier;
    area.video = video;
    area.scrolling = std::make_shared<PointerScrolling>(pointerDriver);
    area.media = std::make_shared<MediaRoute>();
    return area;
}

}  // namespace assembly
