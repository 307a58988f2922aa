#include "app/AppServices.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/AccessibilityPermission.h"
#include "app/BootAutoLock.h"
#include "app/CrashWatchdog.h"
#include "app/DisplayInputBackend.h"
#include "app/StreamedApplier.h"
#include "touchbar/status/TouchBarStatusBridges.h"
#include "app/FrontmostAppBackend.h"
#include "app/MacHelperInstaller.h"
#include "app/MainThreadStallWatchdog.h"
#include "app/MenuBarController.h"
#include "app/OnboardingAssembly.h"
#include "app/TouchDragAdapters.h"
#include "app/TransferWindowAssembly.h"
#include "app/SignalExit.h"
#include "audio/MacAudioForwarderProcess.h"
#include "display/service/DisplayServiceAdapters.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "display/session/DisplayInputApplier.h"
#include "display/session/LinuxCapturePermission.h"
#include "display/session/LinuxStreamBackends.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/DisplayInputApplier.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacUserActivity.h"
#include "display/session/MacScreenCapturer.h"
#include "input/gestures/x11/GestureBackends.h"
#include "input/gestures/SystemGestureController.h"
#include "input/gestures/MacMediaGesture.h"
#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/pointer/MacTouchScroll.h"
#include "input/pointer/X11PointerDriver.h"
#include "input/system/RemoteInputWake.h"
#include "input/system/SessionScreenLock.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/x11/FullScreenBackends.h"
#include "input/system/x11/KeyboardBackends.h"
#include "input/system/x11/SystemActionBackends.h"
#include "input/system/x11/WindowGrabBackends.h"
#include "net/MacMultipeerServer.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "net/MacStateBroadcasts.h"
#include "net/ShortcutsWorkQueue.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "platform/BootTime.h"
#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/AppBundle.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/HostInfo.h"
#include "platform/PeerSession.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11IdleTime.h"
#include "platform/linux/x11/X11Screenshots.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "app/VirtualDisplayAssembly.h"
#include "platform/linux/xrandr/XRandrDisplays.h"
#include "core/log/LumaroGestureLog.h"
#include "transfer/clipboard/MacClipboardHistory.h"
#include "transfer/store/TransferLinks.h"
#include "transfer/store/MacTransferStore.h"
#include "shortcuts/ShortcutsCenterAssembly.h"
#include "shortcuts/x11/ShortcutsBackends.h"
#include "app/LocalKeyMonitorAssembly.h"
#include "net/MacAppLists.h"
#include "platform/MediaPlayers.h"
#include "platform/SystemPreferences.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "touchbar/TouchBarController.h"
#include "update/MacUpdateChecker.h"
#include "update/UpdateKey.h"

namespace {

// The hub asks the system itself on its cold paths.
class AccessibilityHubSeam final : public AccessibilityPermissionSeam {
  public:
    bool isProcessTrusted() override { return AccessibilityPermission::shared().isProcessTrusted(); }
};

// The one forwarder of the process, kept for the start-up step that restores its switch.
std::shared_ptr<MacAudioForwarder> audioForwarder;

bool isTrustedCached() {
    return AccessibilityPermission::shared().isTrustedCached();
}

// The system shortcuts in force, with the screen lock through the login manager added.
// The full-screen guard and the video full-screen mode as the display sessions and the input
// applier meet them; until they are installed (no X display) nothing is full screen.
// The strip's now-playing report as the video full-screen mode reads it; none until the strip
// has been built.
class LatestNowPlaying final : public NowPlayingSeam {
public:
    MusicPlayback latest() override {
        auto service = NowPlayingService::shared();
        return service ? service->latest() : MusicPlayback{};
    }
};

class FullScreenBridge final : public MacVideoFullScreenSeam, public DisplayInputSideSeam {
public:
    void setActive(bool active) override {
        if (auto video = MacVideoFullScreenMode::shared()) video->setActive(active);
    }
    bool isActive() const override {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->isActive();
    }
    std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t> activeWindowID,
                                                 bool afterSpaceChange) override {
        auto video = MacVideoFullScreenMode::shared();
        if (!video) return std::nullopt;
        auto found = video->nativeFullScreenWindow(activeWindowID, afterSpaceChange);
        if (!found) return std::nullopt;
        return Window{found->windowID, found->bundleID, found->frame};
    }
    void onSystemChange(const std::string& reason) override {
        if (auto guard = MacFullScreenGuard::shared()) guard->onSystemChange(reason);
    }
    bool pointIsOnPlayerControl(platform::Point global) override {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->pointIsOnPlayerControl(global);
    }
    bool isInPlayerControlBand(platform::Point global) override {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->isInPlayerControlBand(global);
    }
    bool isFrontmostDedicatedVideoPlayer() override {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->isFrontmostDedicatedVideoPlayer();
    }
    void exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) override {
        if (auto video = MacVideoFullScreenMode::shared()) video->exitNativeFullScreen(reason, parkPointerAtBottom);
    }
    bool handleZoomTap(platform::Point global) override {
        auto guard = MacFullScreenGuard::shared();
        return guard && guard->handleZoomTap(global);
    }
    platform::Rect inputRect(platform::Rect windowFrame, platform::Rect display) override {
        return MacVideoFullScreenMode::inputRect(windowFrame, display);
    }
    void syncMirrorFullScreenActive() override {
        if (auto video = MacVideoFullScreenMode::shared()) video->syncMirrorFullScreenActive();
    }
    void noteVideoFullScreenEnded(const std::string& bundleID) override {
        if (auto video = MacVideoFullScreenMode::shared()) video->noteVideoFullScreenEnded(bundleID);
    }
    bool isVideoScene(const std::string& bundleID) override {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->isVideoScene(bundleID);
    }
    bool isBrowserApp(const std::string& bundleID) override { return MacVideoFullScreenMode::isBrowserApp(bundleID); }
    std::string describeCurrentState() override {
        auto video = MacVideoFullScreenMode::shared();
        return video ? video->describeCurrentState() : std::string{};
    }
    bool isWhitelisted(const std::string& bundleID, bool ignoringExclusions) override {
        auto guard = MacFullScreenGuard::shared();
        return guard && guard->isWhitelisted(bundleID, ignoringExclusions);
    }
    void forceRescue(const std::string& reason) override {
        if (auto guard = MacFullScreenGuard::shared()) guard->forceRescue(reason);
    }
};

class ScreenLockingShortcuts final : public SystemShortcutControllerSeam {
  public:
    ScreenLockingShortcuts(std::shared_ptr<SystemShortcutControllerSeam> inner, platform::ProcessRunner& processes)
        : inner_(std::move(inner)), lock_(processes) {}
    void endVolumeHold() override { inner_->endVolumeHold(); }
    void perform(SystemAction action) override { inner_->perform(action); }
    void press(uint16_t keyCode, uint64_t flags, std::string_view label) override {
        inner_->press(keyCode, flags, label);
    }
    void setVolumeHold(bool holding) override { inner_->setVolumeHold(holding); }
    void lockScreen(std::string_view reason) override { lock_.lockScreen(reason); }

  private:
    std::shared_ptr<SystemShortcutControllerSeam> inner_;
    SessionScreenLock lock_;
};
std::shared_ptr<SystemShortcutControllerSeam> systemShortcuts;

// The window grab's view of the streamed display's input applier, which is made after the
// grab (the applier holds the grab); every call runs under the applier's input lock.
class GrabApplier final : public MacWindowGrab::Applier, public StreamedApplier {
public:
    platform::Rect streamedDisplayBounds() override {
        return with([](DisplayInputApplier& a) { return a.displayBounds(); }, platform::Rect{});
    }
    bool menuBarIsHidden() override {
        return with([](DisplayInputApplier& a) { return a.menuBarIsHidden(); }, false);
    }
    void button(uint8_t number, bool down, bool bypassMenuBarGuard) override {
        with([&](DisplayInputApplier& a) {
            a.button(number, down, bypassMenuBarGuard);
            return true;
        }, false);
    }
    std::optional<ClickableWindowHit> clickableWindow(platform::Point global) override {
        return with(
            [&](DisplayInputApplier& a) -> std::optional<ClickableWindowHit> {
                const auto hit = a.clickableWindow(global);
                if (!hit) return std::nullopt;
                return ClickableWindowHit{hit->frame, hit->processIdentifier};
            },
            std::optional<ClickableWindowHit>{});
    }
    std::optional<platform::Point> cursorLocation() override {
        return with([](DisplayInputApplier& a) { return a.cursorLocation(); }, std::optional<platform::Point>{});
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
// The shortcuts centre's runner and scans live as long as the app; the app picker reads the
// installed apps of the hub's lists.
std::shared_ptr<ChildItemRunner> shortcutsRunner;
std::shared_ptr<ShortcutNameScans> shortcutsScans;
std::weak_ptr<MacAppLists> shortcutsAppLists;

// Supervision: the children it starts stay in the app's process group.
platform::ProcessSpawner& spawner() {
    static auto* spawner = new platform::PosixProcessSpawner(platform::Runtime::shared().tools);
    return *spawner;
}

std::shared_ptr<BootAutoLock> bootAutoLock() {
    if (auto existing = BootAutoLock::sharedPointer()) return existing;
    static auto* bootTime = new platform::ProcStatBootTime();
    auto& runtime = platform::Runtime::shared();
    auto made = std::make_shared<BootAutoLock>(BootAutoLock::Environment{
        runtime.settings, *bootTime, runtime.clock, [](std::string_view reason) {
            if (systemShortcuts) systemShortcuts->lockScreen(reason);
        }});
    BootAutoLock::configureShared(made);
    return made;
}

void configureCrashWatchdog() {
    static std::once_flag once;
    std::call_once(once, [] {
        CrashWatchdog::configureShared(std::make_shared<CrashWatchdog>(CrashWatchdog::Environment{
            spawner(), platform::Runtime::shared().tools, ::getpid(), platform::host::applicationPath(),
            LumaroGestureLog::path(), LumaroGestureLog::logDirectory() + CrashWatchdog::kHistoryName}));
    });
}

// The interpreter's view of the streamed display's applier, attached once the applier exists.
std::shared_ptr<TouchDragApplier> touchDragApplier;

// The touchscreen of the streamed display: its scroll output, the own panel's scrolling and the
// interpreter, as shared instances on an XTest sink of their own. The interpreter drives the
// window grab, the video full-screen mode and the streamed display's applier; the display
// sessions and the applier hand it their one-finger touches.
void installTouchscreen(platform::Executor& executor, const std::shared_ptr<PointerController>& pointerDriver,
                        std::shared_ptr<MacWindowGrabSeam> windowGrab) {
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
    auto touchScroll = MacTouchScroll::make({&clock, &executor, sink, MacScrollAxisLock::shared(),
                                             [] {
                                                 if (auto gesture = MacMediaGesture::shared()) gesture->resetGestures();
                                             },
                                             {}});
    MacTouchScroll::setShared(touchScroll);
    auto panel = MacPanelScrollEdge::make({&clock, &executor, sink, nullptr});
    MacPanelScrollEdge::setShared(panel);

    MacTouchDrag::Environment touch;
    touch.clock = &clock;
    touch.executor = &executor;
    touch.inputQueue = inputLockedQueue(executor.makeSerialQueue("com.lumaro.touchdrag.input"));
    touchDragApplier = std::make_shared<TouchDragApplier>();
    touch.applier = touchDragApplier;
    touch.windowGrab = std::move(windowGrab);
    touch.videoFullScreen = std::make_shared<TouchDragVideoMode>();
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
    MacTouchDrag::setShared(MacTouchDrag::make(std::move(touch)));
}

// The strip's controller on the app lists: the probes through the system tools, what plays on
// the session bus, the output of the volume service, the window layer of the system actions.
std::shared_ptr<TouchBarControllerSeam> makeTouchBar(platform::Executor& executor, std::shared_ptr<MacAppLists> lists) {
    auto& runtime = platform::Runtime::shared();
    static auto* preferences = new platform::LinuxSystemPreferences();
    auto launcher = std::make_shared<platform::PosixApplicationLauncher>();
    auto probes = std::make_shared<TouchBarProbes>(
        TouchBarProbes::Environment{runtime.clock, runtime.processes, runtime.tools, *preferences, *launcher, {}});
    std::weak_ptr<MacAppLists> weakLists = lists;
    // A player's desktop entry names its app; the scan is asked once per entry.
    auto appForEntry = [weakLists, cache = std::make_shared<std::pair<std::mutex, std::map<std::string, std::string>>>()](
                           const std::string& entry) -> std::optional<std::string> {
        {
            std::lock_guard lock(cache->first);
            if (auto it = cache->second.find(entry); it != cache->second.end()) {
                return it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
            }
        }
        std::string found;
        if (auto lists = weakLists.lock()) {
            for (const auto& app : lists->scanInstalledApps()) {
                if (app.entryPath.substr(app.entryPath.find_last_of('/') + 1) == entry + ".desktop") {
                    found = app.bundleID;
                    break;
                }
            }
        }
        std::lock_guard lock(cache->first);
        cache->second[entry] = found;
        return found.empty() ? std::nullopt : std::optional<std::string>(found);
    };
    auto nowPlaying = NowPlayingService::make(
        {runtime.clock, executor, platform::makeSessionBusMediaPlayers(), std::move(appForEntry),
         // The video full-screen mode hears every record: a playing browser is a video scene.
         [](const MusicPlayback& playback) {
             if (auto video = MacVideoFullScreenMode::shared()) video->observePlayback(playback);
         }});
    NowPlayingService::setShared(nowPlaying);
    auto workspace = desktopWorkspace();
    std::shared_ptr<platform::PointerEventSink> pointer;
    if (auto displays = platform::x11::X11Displays::open(platform::RealClock::shared())) {
        pointer = platform::x11::X11PointerEventSink::open(displays);
    }
    auto media = std::make_shared<MediaPlaybackService>(MediaPlaybackService::Environment{
        nowPlaying,
        [probes](const std::string& tool, const std::vector<std::string>& arguments) {
            return probes->shellText(tool, arguments);
        },
        SystemVolumeService::shared(), workspace, std::dynamic_pointer_cast<platform::WindowList>(workspace),
        std::move(pointer), [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
        [weakLists](const std::string& bundleID) {
            auto lists = weakLists.lock();
            return lists && lists->installedApp(bundleID).has_value();
        }});
    MediaPlaybackService::setShared(media);
    auto controller = TouchBarController::make(
        {runtime.clock, executor, [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); },
         std::move(lists), workspace, launcher, probes, media, nowPlaying,
         std::make_shared<FocusModeBridge>(FocusModeService::shared()), std::make_shared<ControlCenterBridge>(),
         std::make_shared<WeatherBridge>(WeatherService::shared()),
         [] { return WindowTiler::shared(); }, [] { return WindowExposeService::shared(); }});
    TouchBarController::setShared(controller);
    return controller;
}

}  // namespace

HubServices makeHubServices() {
    HubServices services = HubServices::idle();
    services.accessibility = std::make_shared<AccessibilityHubSeam>();
    services.controlDialer = MacControlUsbmuxDialer::sharedInstance();

    auto& executor = platform::AsioExecutor::shared();

    // The window grab of the streamed display, shared by the pointer, the input applier and the
    // display sessions; the video full-screen mode's switch stays off until that mode lands.
    auto grabApplier = std::make_shared<GrabApplier>();
    auto windowGrab = window_grab_backends::make(platform::Runtime::shared(), isTrustedCached, grabApplier, [] {
        auto video = MacVideoFullScreenMode::shared();
        return video && video->isActive();
    });
    MacWindowGrab::setShared(windowGrab);

    // Pointer: moves, clicks, the raise and scrolling on the X display through XTest.
    auto mediaGestures = std::make_shared<MediaGestureSlot>();
    auto pointerDriver = makeX11PointerDriver(executor, platform::RealClock::shared(), isTrustedCached,
                                              {}, &platform::Runtime::shared().settings, mediaGestures, windowGrab);
    PointerController::setShared(pointerDriver);
    services.pointer = pointerDriver;

    // Pinch zoom and the system gestures: key chords, zoom wheel clicks and desktop switches.
    gesture_backends::install(services, platform::RealClock::shared(), executor, isTrustedCached, [pointerDriver] {
        if (pointerDriver) pointerDriver->cancelMomentum(true);
    });

    // Keyboard, input sources and display wake on the X display.
    keyboard_backends::install(services, platform::Runtime::shared(), isTrustedCached,
                               [] { return MacServerManager::shared().takePingRTTMillis(); });

    // Volume on PulseAudio's default sink; system shortcuts, show desktop, the beep and the
    // window layer (three-finger drag, tiling, exposé keys) on X.
    system_action_backends::install(services, platform::Runtime::shared(), isTrustedCached,
                                    [] { return AccessibilityPermission::shared().isProcessTrusted(); });

    // State broadcasts (cursor, input source, volume, held modifiers) and the shortcuts work
    // queue, both sending through the hub. The modifiers are polled on a connection of their
    // own; without a display nothing is held.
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
             [] {
                 return MacServerManager::shared().state().get().kind() == ConnectionState::Case::connected;
             },
             send,
             [pointerDriver]() -> std::optional<std::pair<float, float>> {
                 if (!pointerDriver) return std::nullopt;
                 return pointerDriver->normalizedCursorPosition();
             },
             services.volume, services.inputSources, modifiers, modifierEvents});
        // The shortcuts centre: its store in the defaults, children through the real runner, the
        // app picker from the running apps and the desktop entries of the app lists (made further
        // down).
        {
            auto& runtime = platform::Runtime::shared();
            // The desktop actions and hotkeys reach the runner, the store and the app lists,
            // which are made after them.
            auto links = std::make_shared<shortcuts_backends::Links>();
            links->installedApps = [] {
                auto lists = shortcutsAppLists.lock();
                return lists ? lists->scanInstalledApps() : std::vector<InstalledApp>{};
            };
            auto desktop = shortcuts_backends::install(runtime, desktopWorkspace(), isTrustedCached,
                                                       makeLocalKeyMonitor(), links);
            ShortcutsCenterParts parts =
                ShortcutsCenterAssembly{runtime.clock, executor, runtime.settings, runtime.processes, runtime.tools,
                                        send, desktopWorkspace(),
                                        [] {
                                            std::vector<std::string> names;
                                            if (auto lists = shortcutsAppLists.lock()) {
                                                for (auto& app : lists->scanInstalledApps()) names.push_back(app.name);
                                            }
                                            return names;
                                        },
                                        desktop.builtins, desktop.hotkeys}
                    .make();
            links->runner = parts.runner;
            links->center = parts.center;
            shortcutsRunner = parts.runner;
            shortcutsScans = parts.scans;
            services.shortcutsCenter = parts.center;
        }
        services.shortcutsWork = ShortcutsWorkQueue::make(
            {platform::RealClock::shared(), executor, services.shortcutsCenter, send});
    }

    // The touchscreen's interpreter, scroll output and own-panel scrolling.
    installTouchscreen(executor, pointerDriver, windowGrab);

    // Over a playing video two-finger scrolls change the volume or seek (on the volume service
    // set above); over the app's own panel they scroll it.
    gesture_backends::installMedia(
        *mediaGestures, platform::RealClock::shared(), executor, services.volume, platform::Runtime::shared().settings,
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
        });

    // The app in front, from the window manager; WPS document kinds from its focused window.
    if (auto monitor = makeX11FrontmostAppMonitor(
            executor, [] { return MacServerManager::shared().isPeerReachable(); },
            [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); })) {
        services.frontmostApp = std::move(monitor);
    }

    // The app lists (running apps to switch to, desktop entries to launch) and the Touch Bar
    // strip's controller, which opens the picker's apps and renders icons through them.
    installDesktopAppLists(services, executor, [&executor](std::shared_ptr<MacAppLists> lists) {
        return makeTouchBar(executor, std::move(lists));
    });
    shortcutsAppLists = std::dynamic_pointer_cast<MacAppLists>(services.appLists);
    installTransferWindow(executor, shortcutsAppLists);

    // Transfers: the store is given the hub once the hub exists (start-up step 5).
    services.transferStore = MacTransferStore::sharedPointer();
    // Pasting into the transfer window reads the CLIPBOARD selection on a connection of its
    // own; without a display the pasteboard stays empty. The clipboard history polls the same
    // one; the paste shortcut it sends is the gesture controller's, a stand-in until it lands.
    {
        std::string reason;
        if (auto pasteboard =
                platform::x11::X11Pasteboard::open(platform::RealClock::shared(), {}, &reason)) {
            MacTransferStore::sharedPointer()->setPasteboard(pasteboard);
            auto clipboard = MacClipboardHistory::make(
                {platform::RealClock::shared(), platform::Runtime::shared().executor, pasteboard, [] {
                    // A picked text is pasted where the user works, by the gesture chord.
                    if (auto gestures = SystemGestureController::shared()) gestures->paste();
                }});
            MacClipboardHistory::setShared(clipboard);
            services.clipboard = clipboard;
        } else {
            LumaroGestureLog::write("[传输] 没有可用的 X 显示（" + reason + "），剪贴板读不了");
        }
    }

    // Audio forwarding: the channel, PulseAudio capture and the microphone playback.
    audioForwarder = makeProcessAudioForwarder(services.volume);
    services.audioForwarder = audioForwarder;
    // The visualiser's spectrum, on an unmuted capture of its own.
    services.spectrumTap = makeProcessSpectrumTap();

    // The screen-recording permission that the mirror capture reports: can the X display be read.
    installLinuxScreenCapturePermission();

    // The display services of both slots answer display requests and admit the slot's tablet;
    // each admitted video connection becomes a streaming session. The display list has a
    // connection of its own; the reconfiguration callback is shared by every session.
    {
        auto& runtime = platform::Runtime::shared();
        static std::shared_ptr<platform::Displays> sessionDisplays =
            platform::x11::X11Displays::open(platform::RealClock::shared());
        // Display changes come from XRandR, Space changes from the window manager's desktops.
        static std::unique_ptr<platform::DisplayReconfiguration> reconfigurationBackend =
            sessionDisplays ? std::unique_ptr<platform::DisplayReconfiguration>(
                                  std::make_unique<platform::x11::X11DisplayReconfiguration>())
                            : std::make_unique<platform::NoDisplayReconfiguration>();
        static platform::DisplayReconfigurationRegistry reconfiguration(*reconfigurationBackend,
                                                                        runtime.notifications);
        static platform::Subscription desktopChanges = platform::x11::watchDesktopChanges(
            {.screenParametersChanged =
                 [center = &runtime.notifications] { center->post(MacDisplaySession::screenParametersNote); },
             .activeSpaceChanged =
                 [center = &runtime.notifications] { center->post(MacDisplaySession::activeSpaceNote); }});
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
        MacDisplayInputApplier::setMainDisplayLookup([] {
            const auto main = sessionDisplays ? sessionDisplays->mainDisplay() : std::nullopt;
            return main ? main->id : 0u;
        });
        // Pseudo full screen and the video full-screen mode; the applier answers what the mode
        // asks of the streamed display once it exists.
        static const auto streamed = std::make_shared<StreamedApplier>();
        const auto withApplier = [](auto action) {
            return [action] { streamed->run(action); };
        };
        fullscreen_backends::install(
            runtime,
            {[] {
                 const uint32_t id = MacDisplayInputApplier::displayID();
                 if (sessionDisplays) {
                     for (const auto& d : sessionDisplays->activeDisplays()) {
                         if (d.id == id) return d.bounds;
                     }
                     if (auto main = sessionDisplays->mainDisplay()) return main->bounds;
                 }
                 return platform::Rect{};
             },
             [] { return streamed->with([](DisplayInputApplier& a) { return a.menuBarIsHidden(); }, false); },
             withApplier([](DisplayInputApplier& a) { a.resetVideoFullScreenGestures(); }),
             withApplier([](DisplayInputApplier& a) { a.releaseLeftButtonIfDown(); }),
             withApplier([](DisplayInputApplier& a) { a.parkPointerAtBottomCenter(); })},
            std::make_shared<LatestNowPlaying>());
        if (auto video = MacVideoFullScreenMode::shared()) video->logShippedPolicy();
        const auto fullScreen = std::make_shared<FullScreenBridge>();
        session.videoFullScreen = fullScreen;
        // One-finger touches of every session and of the applier go to the interpreter.
        const auto drag = MacTouchDrag::shared();
        const std::shared_ptr<MacTouchDragSeam> touchDrag = drag ? std::make_shared<TouchDragRoute>(drag) : nullptr;
        const auto input =
            makeProcessDisplayInputBackend(runtime, sessionDisplays, fullScreen, fullScreen, windowGrab, touchDrag);
        const auto applier = std::dynamic_pointer_cast<DisplayInputApplier>(input.applier);
        streamed->attach(applier);
        grabApplier->attach(applier);
        if (touchDragApplier) touchDragApplier->attach(applier);
        session.touchDrag = touchDrag;
        session.applier = input.applier;
        session.windowGrab = windowGrab;
        session.cursorImages = input.cursorImages;
        session.encodePng = input.encodePng;
        session.screenLock = input.screenLock;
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
        auto [display, secondDisplay] = makeProcessDisplayServices(
            MacDisplaySession::factory(session), services.accessibility,
            std::make_shared<ProcessScreenCapturePermission>(), std::move(virtualDisplays),
            std::make_shared<StatusItemDisplayMode>(), processWake());
        services.display = std::move(display);
        services.secondDisplay = std::move(secondDisplay);
    }

    // The screen lock (boot auto-lock) beside whatever system shortcuts are in force.
    // (the controller on the X display locks by itself; without one the lock is added here).
    if (SystemShortcutController::shared()) {
        systemShortcuts = services.systemShortcuts;
    } else {
        systemShortcuts = std::make_shared<ScreenLockingShortcuts>(services.systemShortcuts,
                                                                   platform::Runtime::shared().processes);
        services.systemShortcuts = systemShortcuts;
    }
    services.bootAutoLock = bootAutoLock();

    // The second tablet's slot, beside the primary; it meets the hub when the hub is wired.
    {
        auto& runtime = platform::Runtime::shared();
        services.secondary = MacSecondaryPeer::make(
            {runtime.clock, runtime.executor, runtime.settings, TrustStore::shared(),
             []() -> DeviceIdentity& {
                 return DeviceIdentity::shared(PeerRole::mac, DeviceIdentity::hostDisplayName());
             }});
    }

    // The peer-to-peer link: this system has no nearby radio session, so its advertising fails
    // once with its log line and the tablets come over TCP and USB.
    {
        static auto* const peerNetwork = new platform::UnavailablePeerNetwork();
        services.multipeer = MacMultipeerServer::make(
            {*peerNetwork, platform::Runtime::shared().executor, platform::host::localizedName()});
    }

    return services;
}

LaterServices makeLaterServices() {
    LaterServices later;
    auto idle = [] {};
    later.obtainKeyboard = idle;
    later.startDisplayUSBKeepAlive = [] { MacDisplayService::shared()->startUSBKeepAlive(); };
    later.giveTransferStoreTheHub = [] {
        // The store holds the hub weakly; leftovers of an interrupted receive are cleared at start.
        auto store = MacTransferStore::sharedPointer();
        store->setLinks(std::make_shared<HubTransferLinks>(MacServerManager::shared().weak_from_this()));
        store->start();
    };
    later.restoreAudioForwarding = [] {
        if (audioForwarder) audioForwarder->restoreRememberedState();
    };
    later.startUpdateChecker = [] {
        // Checks only when the panel opens or on request; start() itself does nothing.
        auto& runtime = platform::Runtime::shared();
        auto& executor = platform::AsioExecutor::shared();
        static auto* bundle = new platform::ProcessAppBundle();
        static auto* http = new platform::CurlHttpClient();
        static auto* launcher = new platform::PosixApplicationLauncher();
        auto checker = update::MacUpdateChecker::make(update::MacUpdateChecker::Environment{
            runtime.clock, executor.mainQueue(), executor.globalQueue(platform::Priority::userInitiated), *http,
            *bundle, runtime.processes, spawner(), *launcher, runtime.tools, update::builtInUpdatePublicKey(),
            platform::files::temporaryDirectory(), ::getpid(), [] { MenuBarController::shared().quitApp(); }});
        update::MacUpdateChecker::configureShared(checker);
        checker->start();
    };
    later.logVideoFullScreenPolicy = idle;
    fillOnboardingServices(later);
    later.startStallWatchdog = [] {
        // The self-heal asks the relauncher whether it runs; it exists from here on.
        configureCrashWatchdog();
        auto& runtime = platform::Runtime::shared();
        auto& executor = platform::AsioExecutor::shared();
        auto watchdog = MainThreadStallWatchdog::make(MainThreadStallWatchdog::Environment{
            runtime.clock, executor.globalQueue(platform::Priority::utility), executor.mainQueue(), spawner(),
            runtime.tools, platform::files::homeDirectory(), ::getpid(), platform::host::applicationPath(),
            [] { return CrashWatchdog::shared().isRunning(); }, [] { ::kill(::getpid(), SIGKILL); }});
        MainThreadStallWatchdog::configureShared(watchdog);
        watchdog->start();
    };
    later.evaluateBootAutoLock = [] { bootAutoLock()->evaluateOnLaunch(); };
    later.ensureHelperInstalled = [] {
        const std::string app = platform::host::applicationPath();
        MacHelperInstaller installer(MacHelperInstaller::Environment{
            platform::Runtime::shared().processes, platform::files::homeDirectory(),
            platform::files::joinPath(platform::files::parentPath(app), "CorvixHelper"), ::getuid(),
            MacHelperInstaller::Manager::systemd});
        installer.ensureInstalled();
    };
    later.prepareSignalExitLog = [] { lumaroPrepareSignalExitLog(); };
    later.startCrashWatchdog = [] {
        configureCrashWatchdog();
        CrashWatchdog::shared().start();
    };
    later.stopCrashWatchdog = [] { CrashWatchdog::shared().stop(); };
    later.flushTransferHistory = [] { MacTransferStore::shared().flushHistory(); };
    return later;
}
