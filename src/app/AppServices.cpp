#include "app/AppServices.h"

#include "app/AccessibilityPermission.h"
#include "app/FrontmostAppBackend.h"
#include "audio/MacAudioForwarderProcess.h"
#include "display/service/DisplayServiceAdapters.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "display/service/StandInDisplaySession.h"
#include "input/pointer/X11PointerDriver.h"
#include "input/system/x11/KeyboardBackends.h"
#include "input/system/x11/SystemActionBackends.h"
#include "net/MacServerManager.h"
#include "net/MacStateBroadcasts.h"
#include "net/ShortcutsWorkQueue.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "platform/Clock.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/xrandr/XRandrDisplays.h"
#include "core/log/LumaroGestureLog.h"
#include "transfer/store/TransferLinks.h"
#include "transfer/store/MacTransferStore.h"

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

}  // namespace

HubServices makeHubServices() {
    HubServices services = HubServices::idle();
    services.accessibility = std::make_shared<AccessibilityHubSeam>();
    services.controlDialer = MacControlUsbmuxDialer::sharedInstance();

    auto& executor = platform::AsioExecutor::shared();

    // Pointer: moves, clicks, the raise and scrolling on the X display through XTest.
    auto pointerDriver = makeX11PointerDriver(executor, platform::RealClock::shared(), isTrustedCached,
                                              {}, &platform::Runtime::shared().settings);
    PointerController::setShared(pointerDriver);
    services.pointer = pointerDriver;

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
             services.volume, services.inputSources, modifiers, nullptr});
        services.shortcutsWork = ShortcutsWorkQueue::make(
            {platform::RealClock::shared(), executor, services.shortcutsCenter, send});
    }

    // The app in front, from the window manager; WPS document kinds through the stand-in probe.
    if (auto monitor = makeX11FrontmostAppMonitor(
            executor, [] { return MacServerManager::shared().isPeerReachable(); },
            [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); })) {
        services.frontmostApp = std::move(monitor);
    }

    // Transfers: the store is given the hub once the hub exists (start-up step 5).
    services.transferStore = MacTransferStore::sharedPointer();
    // Pasting into the transfer window reads the CLIPBOARD selection on a connection of its
    // own; without a display the pasteboard stays empty.
    {
        std::string reason;
        if (auto pasteboard =
                platform::x11::X11Pasteboard::open(platform::RealClock::shared(), {}, &reason)) {
            MacTransferStore::sharedPointer()->setPasteboard(std::move(pasteboard));
        } else {
            LumaroGestureLog::write("[传输] 没有可用的 X 显示（" + reason + "），剪贴板读不了");
        }
    }

    // Audio forwarding: the channel, PulseAudio capture and the microphone playback.
    audioForwarder = makeProcessAudioForwarder(services.volume);
    services.audioForwarder = audioForwarder;
    // The visualiser's spectrum, on an unmuted capture of its own.
    services.spectrumTap = makeProcessSpectrumTap();

    // The display services of both slots answer display requests and admit the slot's tablet;
    // until streaming lands their sessions are the stand-in, which only keeps the connections.
    // Each slot's virtual display is a RandR monitor on an X connection of their own; without
    // a display there is none, and the sessions mirror.
    {
        auto& runtime = platform::Runtime::shared();
        std::pair<std::shared_ptr<MacVirtualDisplaySeam>, std::shared_ptr<MacVirtualDisplaySeam>> virtualDisplays;
        std::string reason;
        if (auto displays = platform::xrandr::XRandrDisplays::open({}, &reason)) {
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
            StandInDisplaySession::factory(runtime.executor, runtime.clock, runtime.settings),
            services.accessibility, std::move(virtualDisplays));
        services.display = std::move(display);
        services.secondDisplay = std::move(secondDisplay);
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
    later.startUpdateChecker = idle;
    later.logVideoFullScreenPolicy = idle;
    later.onboardingShouldAutoPresent = [] { return false; };
    later.showOnboarding = idle;
    later.startStallWatchdog = idle;
    later.evaluateBootAutoLock = idle;
    later.ensureHelperInstalled = idle;
    later.prepareSignalExitLog = idle;
    later.startCrashWatchdog = idle;
    later.stopCrashWatchdog = idle;
    later.flushTransferHistory = idle;
    return later;
}
