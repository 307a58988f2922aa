#include "app/InputAssembly.h"

#include <unistd.h>

#include <mutex>

#include "app/AssemblySupport.h"
#include "app/FrontmostAppBackend.h"
#include "app/InputLockedQueue.h"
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
#include "input/pointer/x11/X11PointerDriver.h"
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

// The strip's now-playing report as the video full-screen mode reads it; none until the strip
// has been built.
class LatestNowPlaying final : public NowPlayingSeam {
public:
    explicit LatestNowPlaying(std::shared_ptr<const StripMedia> media) : media_(std::move(media)) {}
    MusicPlayback latest() override {
        auto service = media_->nowPlaying();
        return service ? service->latest() : MusicPlayback{};
    }

private:
    const std::shared_ptr<const StripMedia> media_;
};

// The pointer's scrolls count as activity for the content-stall check.
class ScrollActivity final : public MacUserActivitySeam {
public:
    explicit ScrollActivity(const platform::Clock& clock) : clock_(clock) {}
    void noteScroll(float dx, float dy) override { MacUserActivity::noteScroll(dx, dy, clock_.uptime()); }

private:
    const platform::Clock& clock_;
};

// The media router and gesture, made after the touchscreen that asks them; none until then, and
// none without a display.
class MediaSlot {
public:
    void set(gesture_backends::Media media) {
        std::lock_guard lock(mutex_);
        media_ = std::move(media);
    }
    std::shared_ptr<MacMediaRouter> router() const {
        std::lock_guard lock(mutex_);
        return media_.router;
    }
    std::shared_ptr<MacMediaGesture> gesture() const {
        std::lock_guard lock(mutex_);
        return media_.gesture;
    }

private:
    mutable std::mutex mutex_;
    gesture_backends::Media media_;
};

// The display session's media seam: two-finger scrolls to the router, the tablet's explicit
// volume and seek steps to the media gesture.
class MediaRoute final : public MacMediaRouterSeam {
public:
    explicit MediaRoute(std::shared_ptr<const MediaSlot> media) : media_(std::move(media)) {}
    void scroll(float dx, float dy) override {
        if (auto router = media_->router()) router->scroll(dx, dy);
    }
    void volume(int step) override {
        if (auto gesture = media_->gesture()) (void)gesture->volume(step);
    }
    void seek(int step) override {
        if (auto gesture = media_->gesture()) gesture->seek(step);
    }
    bool isMediaContextLenient() const override {
        auto router = media_->router();
        return router && router->isMediaContextLenient();
    }

private:
    const std::shared_ptr<const MediaSlot> media_;
};

// What the touchscreen is made of.
struct Touchscreen {
    std::shared_ptr<MacTouchScroll> touchScroll;
    std::shared_ptr<MacPanelScrollEdge> panel;
    std::shared_ptr<MacTouchDrag> drag;
};

// The touchscreen of the streamed display: its scroll output, the own panel's scrolling and the
// interpreter, on an XTest sink of their own. The interpreter drives the
// window grab, the video full-screen mode and the streamed display's applier; the display
// sessions and the applier hand it their one-finger touches.
Touchscreen installTouchscreen(
    const platform::Clock& clock, platform::Executor& executor, const std::shared_ptr<PointerController>& pointerDriver,
    std::shared_ptr<MacWindowGrabSeam> windowGrab, std::shared_ptr<MacDisplayInputApplierSeam> applier,
    std::shared_ptr<MacVideoFullScreenModeSeam> video, const std::shared_ptr<SystemGestureController>& gestures,
    const std::shared_ptr<const MediaSlot>& media, std::shared_ptr<MacScrollAxisLock> axisLock) {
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
                                             std::move(axisLock),
                                             [media] {
                                                 if (auto gesture = media->gesture()) gesture->resetGestures();
                                             },
                                             {}});
    auto panel = MacPanelScrollEdge::make({&clock, &executor, sink, windowGrab});

    MacTouchDrag::Environment touch;
    touch.clock = &clock;
    touch.executor = &executor;
    touch.inputQueue = inputLockedQueue(executor.makeSerialQueue("com.lumaro.touchdrag.input"));
    touch.applier = std::move(applier);
    touch.windowGrab = std::move(windowGrab);
    touch.videoFullScreen = std::move(video);
    touch.sleep = platform::realSleep;
    touch.pointer = touchPointerOf(pointerDriver);
    touch.panel = panel;
    touch.touchScroll = touchScroll;
    touch.transferWindow = transferWindowTouchSeam();
    touch.axis = std::make_shared<MacSingleFingerAxis>(clock);
    touch.clickSink = sink;
    touch.workspace = desktopWorkspace();
    touch.ownPid = static_cast<int>(::getpid());
    touch.gestures.isPhotosZoomedIn = [gestures] { return gestures && gestures->isPhotosZoomedIn(); };
    touch.gestures.secondsSinceLastPinch = [gestures] { return gestures ? gestures->secondsSinceLastPinch() : 1e9; };
    touch.gestures.stepPhotosPhoto = [gestures](bool next) {
        if (gestures) gestures->stepPhotosPhoto(next);
    };
    // A one-finger scroll over a playing video player is swallowed.
    touch.gestures.blocksSingleFingerScroll = [media](platform::Point at) {
        auto router = media->router();
        return router && router->blocksSingleFingerScroll(at);
    };
    auto drag = MacTouchDrag::make(std::move(touch));
    return {touchScroll, panel, drag};
}

}  // namespace

InputArea assembleInput(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services,
                        std::shared_ptr<const LateHub> hub) {
    platform::Clock& clock = runtime.clock;
    // The streamed display's input applier is made by the display area, after the neighbours
    // made here that it holds; they reach it through this slot, attached once it exists.
    auto applier = std::make_shared<LateBoundApplier>();
    // Pseudo full screen and the video full-screen mode, on the applier's display.
    auto stripMedia = std::make_shared<StripMedia>();
    const auto fullScreen =
        fullscreen_backends::install(runtime, applier, std::make_shared<LatestNowPlaying>(stripMedia));
    const auto& video = fullScreen.video;
    // The window grab of the streamed display, shared by the pointer, the input applier and the
    // display sessions; it asks the video mode whether a video fills the screen.
    auto windowGrab =
        window_grab_backends::make(runtime, isTrustedCached, applier, [video] { return video && video->isActive(); });

    // Pointer: moves, clicks, the raise and scrolling on the X display through XTest.
    auto mediaGestures = std::make_shared<MediaGestureSlot>();
    // Its scrolls count as activity, and none go out while the streamed display's left button
    // is held (text selection).
    // The pointer's scrolls and the touchscreen's keep one axis lock: a gesture that starts on
    // one and goes on on the other holds its axis.
    auto axisLock = std::make_shared<MacScrollAxisLock>(clock);
    auto pointerDriver = makeX11PointerDriver(executor, clock, isTrustedCached, {}, &runtime.settings, mediaGestures,
                                              windowGrab, std::make_shared<ScrollActivity>(clock), applier, axisLock);
    services.pointer = pointerDriver;

    // Pinch zoom and the system gestures: key chords, zoom wheel clicks and desktop switches.
    auto gestures = gesture_backends::install(services, clock, executor, isTrustedCached, [pointerDriver] {
        if (pointerDriver) pointerDriver->cancelMomentum(true);
    });

    // ⌘H and ⌘M of every chord sink below.
    auto* windowActions = chord_window_actions::DesktopWindowActions::open(runtime.executor);

    // Keyboard, input sources and display wake on the X display.
    auto keyboard = keyboard_backends::install(
        services, runtime, isTrustedCached,
        [hub] {
            auto made = hub->get();
            return made ? made->takePingRTTMillis() : std::vector<double>{};
        },
        {fullScreen.guard, windowActions}, sessionScreenLock());

    // Volume on PulseAudio's default sink; system shortcuts, show desktop, the beep and the
    // window layer (three-finger drag, tiling, exposé keys) on X.
    const auto systemActions = system_action_backends::install(
        services, runtime, isTrustedCached,
        [accessibility = services.accessibility] { return accessibility && accessibility->isProcessTrusted(); },
        {keyboard, pointerDriver, windowActions});

    // The touchscreen's interpreter, scroll output and own-panel scrolling; the media pieces it
    // asks come next.
    auto mediaPieces = std::make_shared<MediaSlot>();
    const auto touchscreen =
        installTouchscreen(clock, executor, pointerDriver, windowGrab, applier, video, gestures, mediaPieces, axisLock);
    // The applier stops the touchscreen's scroll output with the pointer's gestures.
    pointerDriver->attachTouchScroll(touchscreen.touchScroll);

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
    mediaPieces->set(gesture_backends::installMedia(
        *mediaGestures, clock, executor, services.volume, runtime.settings,
        [weak = std::weak_ptr(pointerDriver)] {
            if (auto pointer = weak.lock()) pointer->cancelMomentum(false);
        },
        [weak = std::weak_ptr(pointerDriver)](float dx, float dy) {
            if (auto pointer = weak.lock()) pointer->scroll(dx, dy, false, "触屏双指.scroll", {}, {}, {});
        },
        [stripMedia](MediaPlaybackCommand command) {
            // The transport keys go to the playing player, like the strip's.
            if (auto media = stripMedia->playback()) {
                media->send(command == MediaPlaybackCommand::fast ? MediaPlaybackService::MediaKey::fast
                                                                  : MediaPlaybackService::MediaKey::rewind);
            }
        },
        {}, [panel = touchscreen.panel] { return panel->isOverOwnPanel(); },
        [panel = touchscreen.panel](float dx, float dy) { panel->feed(dx, dy); }, std::move(mediaContext)));

    // State broadcasts (cursor, input source, volume, held modifiers), sending through the hub.
    // The modifiers are polled on a connection of their own; without a display nothing is held.
    {
        std::shared_ptr<platform::ModifierState> modifiers = std::make_shared<platform::NoModifierState>();
        if (auto connection = platform::x11::XConnection::open()) {
            modifiers = std::make_shared<platform::x11::X11ModifierState>(std::move(connection));
        }
        // Changes of the held modifiers as they happen (XKB state events), beside the poll.
        std::shared_ptr<platform::ModifierEventMonitor> modifierEvents = platform::x11::X11ModifierEventMonitor::open();
        // Made before the hub: nothing is sent until it runs.
        auto send = [hub](const LumaroMessage& message) {
            if (auto made = hub->get()) made->sendToPeer(message);
        };
        services.broadcasts =
            MacStateBroadcasts::make({clock, executor,
                                      [hub] {
                                          auto made = hub->get();
                                          return made && made->state().get().kind() == ConnectionState::Case::connected;
                                      },
                                      send,
                                      [pointerDriver]() -> std::optional<std::pair<float, float>> {
                                          if (!pointerDriver) return std::nullopt;
                                          return pointerDriver->normalizedCursorPosition();
                                      },
                                      services.volume, services.inputSources, modifiers, modifierEvents});
    }

    InputArea area;
    area.windowGrab = windowGrab;
    area.applier = applier;
    area.video = video;
    area.guard = fullScreen.guard;
    area.keyboard = keyboard;
    area.volume = systemActions.volume;
    area.systemShortcuts = systemActions.shortcuts;
    area.tiler = systemActions.tiler;
    area.expose = systemActions.expose;
    area.stripMedia = stripMedia;
    area.scrolling = pointerDriver;
    area.media = std::make_shared<MediaRoute>(mediaPieces);
    area.touchDrag = touchscreen.drag;
    area.panelScroll = touchscreen.panel;
    area.gestures = gestures;
    return area;
}

}  // namespace assembly
