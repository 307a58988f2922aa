#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AccessibilityPermission.h"
#include "app/AppServices.h"
#include "app/AppTermination.h"
#include "app/IdleMenuBarHost.h"
#include "app/LumaroStartup.h"
#include "app/MenuBarController.h"
#include "app/OnboardingAssembly.h"
#include "app/OrderlyQuit.h"
#include "app/PanelAssembly.h"
#include "app/SignalExit.h"
#include "app/SingleInstanceGuard.h"
#include "app/VirtualDisplayAssembly.h"
#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "app/qt/QtSystemBeep.h"
#include "app/qt/QtTranslations.h"
#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"
#include "net/PairingHubBridge.h"
#include "platform/HostInfo.h"
#include "platform/IdleStandIns.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11AccessibilityTrust.h"
#include "platform/linux/x11/XConnection.h"
#include "trust/DeviceIdentity.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"
#include "trust/TrustStore.h"
#include "ui/panel/qt/QtPanelView.h"

namespace {

// A line for the person at the terminal, apart from the diagnostic log.
void tellUser(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void leaveNow(int status) {
    // The hub's socket and queue threads are still running, and the static destructors of a
    // normal exit would pull the libraries' state away from under them.
    LumaroGestureLog::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Whether widgets can be shown: Qt's own off-screen platform, or an X display that answers.
// Tried before any GUI object exists, so a refused display never reaches Qt's abort. The check's
// connection comes back in `held`, for the caller to keep until Qt has its own: an X server with
// no other client resets when its last client leaves, and refuses Qt while it does.
bool displayAvailable(std::string* reason, std::unique_ptr<platform::x11::XConnection>* held) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && std::string(platform) == "offscreen")
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *reason = "DISPLAY 未设置";
        return false;
    }
    platform::x11::initThreadsOnce();
    *held = platform::x11::XConnection::open({}, reason);
    return *held != nullptr;
}

// Qt's X platform, with its off-screen one behind it, when Qt would pick X: a display that
// answered the check yet refuses Qt then starts the app without windows, where Qt alone would
// abort. Another platform the environment names is left as it is.
bool wantsXWithFallback() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::string(platform) == "xcb";
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(session && std::string(session) == "wayland") && !(wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    rememberOnboardingArguments(argc, argv);
    SingleInstanceGuard guard;
    std::unique_ptr<QCoreApplication> application;
    std::shared_ptr<platform::qt::QtMainQueue> mainLoop;
    std::shared_ptr<MenuBarHost> menuBarHost;
    std::shared_ptr<AppTermination> termination;
    bool hasDisplay = false;
    const LaterServices later = makeLaterServices();

    LumaroStartup::Steps steps;
    steps.otherInstances = [&] { return guard.acquire(); };
    steps.exit = [](int status) { leaveNow(status); };
    steps.tell = tellUser;
    steps.makeApplication = [&] {
        std::string reason;
        std::unique_ptr<platform::x11::XConnection> checked;
        hasDisplay = displayAvailable(&reason, &checked);
        std::shared_ptr<platform::AccessibilityTrust> trust;
        if (hasDisplay) {
            // Our windows' WM_CLASS class is the bundle identifier, so every rule that names
            // this app (show desktop leaves it alone, for one) finds it on X.
            QCoreApplication::setApplicationName(SingleInstanceGuard::kBundleIdentifier);
            // Qt keeps the count and list it is given for the application's lifetime.
            static int guiArgc = argc;
            static std::vector<char*> guiArgv(argv, argv + argc);
            const bool fallback = wantsXWithFallback();
            if (fallback) {
                static char platformOption[] = "-platform";
                static char platforms[] = "xcb;offscreen";
                guiArgv.insert(guiArgv.begin() + std::min(argc, 1), {platformOption, platforms});
                guiArgc += 2;
            }
            guiArgv.push_back(nullptr);
            auto* gui = new QApplication(guiArgc, guiArgv.data());
            checked.reset();
            if (fallback && QGuiApplication::platformName() != QLatin1String("xcb")) {
                delete gui;
                gui = nullptr;
                hasDisplay = false;
                reason = "Qt 连不上显示";
            } else {
                gui->setQuitOnLastWindowClosed(false);
                application.reset(gui);
                if (auto x11 = platform::x11::X11AccessibilityTrust::open()) trust = std::move(x11);
            }
        }
        if (!hasDisplay) {
            LumaroGestureLog::write("🖥 没有可用的显示（" + reason +
                                        "）⇒ 不开窗口，照常提供服务；新设备的配对请求无人确认，60 秒后自动作废",
                                    true);
            application = std::make_unique<QCoreApplication>(argc, argv);
        }
        if (!trust) trust = std::make_shared<platform::UntrustedAccessibility>();
        AccessibilityPermission::configureShared(std::move(trust));
        // Before anything reaches the shared runtime: its executor takes Qt's loop as its main
        // queue only if that is set first.
        mainLoop = std::make_shared<platform::qt::QtMainQueue>();
        platform::AsioExecutor::useMainLoopForShared(mainLoop);
        auto& runtime = platform::Runtime::shared();
        // A damaged defaults file was moved aside while it was read; that, and any change that
        // cannot be saved later, is told whatever the debug setting.
        if (runtime.defaultsFile) {
            runtime.defaultsFile->reportTo([](const std::string& line) { LumaroGestureLog::write(line, true); });
        }
        if (hasDisplay) {
            // Qt's own dialogs and menus speak the app's language, and follow its changes.
            static auto* translations = new lumaro::qt::QtTranslations(runtime.notifications);
            (void)translations;
        }
        auto& executor = platform::AsioExecutor::shared();

        // Terminating runs the will-terminate steps on the main queue, then ends the loop.
        auto self = std::make_shared<AppTermination*>(nullptr);
        termination = std::make_shared<AppTermination>(AppTermination::Services{
            later.stopCrashWatchdog, [] { MacServerManager::shared().announceHostQuitting(); },
            [] { MacServerManager::shared().stop(); }, later.flushTransferHistory,
            [self, &executor] {
                executor.mainQueue().async([self, &executor] {
                    (*self)->applicationWillTerminate();
                    executor.stopMain();
                });
            },
            [](int status) { leaveNow(status); }, executor.globalQueue(platform::Priority::standard),
            switchOffVirtualDisplayOutputs});
        *self = termination.get();
        installOrderlyQuit(*termination, executor, [](int status) { leaveNow(status); });

        if (hasDisplay) {
            menuBarHost = std::make_shared<lumaro::qt::QtMenuBarHost>(
                [] { return std::make_unique<lumaro::panel_qt::QtPanelView>(makePanelModel()); });
        } else {
            menuBarHost = std::make_shared<IdleMenuBarHost>();
        }
        auto controller = std::make_shared<MenuBarController>(MenuBarController::Environment{
            *menuBarHost, runtime.settings, runtime.notifications, executor.mainQueue(),
            [](const std::string& defaultName) {
                auto& identity = DeviceIdentity::shared(PeerRole::mac, defaultName);
                return MenuBarController::Identity{identity.displayName(), identity.fingerprint(),
                                                   identity.isPersistent()};
            },
            [] { return platform::host::localizedName(); }, [t = termination.get()] { t->quitApp(); }});
        MenuBarController::configureShared(controller);

        // Without a display no prompt appears: a request waits unanswered until it expires,
        // since nobody could compare the fingerprints.
        if (hasDisplay) {
            MacPairingPromptController::configureShared(
                std::make_shared<lumaro::qt::QtPairingPromptWindowFactory>(
                    lumaro::qt::QtPairingPromptWindowFactory::Actions{
                        [] { return MacPairingPromptController::shared()->model(MacPairingCoordinator::shared()); },
                        [](const MacPairingPromptModel& shown) {
                            MacPairingPromptController::shared()->allow(MacPairingCoordinator::shared(), shown);
                        },
                        [](const MacPairingPromptModel& shown) {
                            MacPairingPromptController::shared()->refuse(MacPairingCoordinator::shared(), shown);
                        },
                        [] { MacPairingPromptController::shared()->windowClosed(); }}),
                sessionScreenLock());
        }
    };
    steps.prepareSignalExitLog = later.prepareSignalExitLog;
    steps.installSignalHandlers = [] {
        lumaroInstallSignalHandlers();
        LumaroGestureLog::write(LumaroStartup::signalTakeoverLine(), true);
    };
    steps.startHub = [&] {
        PairingServices pairing;
        pairing.menuBar = std::shared_ptr<MenuBarPanelSeam>(&MenuBarController::shared(), [](MenuBarPanelSeam*) {});
        if (hasDisplay) pairing.beep = std::make_shared<lumaro::qt::QtSystemBeep>();
        PairingHubBridge::connectShared(makeHubServices(), std::move(pairing));
        MacServerManager::shared().start();
    };
    steps.obtainTrustStore = [] { TrustStore::shared(); };
    steps.obtainKeyboard = later.obtainKeyboard;
    steps.startDisplayUSBKeepAlive = later.startDisplayUSBKeepAlive;
    steps.giveTransferStoreTheHub = later.giveTransferStoreTheHub;
    steps.restoreAudioForwarding = later.restoreAudioForwarding;
    steps.installMenuBar = [] {
        auto hub = MacServerManager::shared().shared_from_this();
        std::weak_ptr<MacServerManager> weak = hub;
        MenuBarController::shared().install(
            {[weak]() -> std::optional<ConnectionState> {
                 if (auto h = weak.lock()) return h->state().get();
                 return std::nullopt;
             },
             [weak](std::function<void()> changed) {
                 if (auto h = weak.lock())
                     return h->state().subscribe([changed](const ConnectionState&) { changed(); });
                 return platform::Subscription();
             }},
            &AccessibilityPermission::shared());
    };
    steps.startUpdateChecker = later.startUpdateChecker;
    steps.logVideoFullScreenPolicy = later.logVideoFullScreenPolicy;
    steps.scheduleOnboarding = [&later] {
        platform::AsioExecutor::shared().mainQueue().asyncAfter(LumaroStartup::kOnboardingDelay, [&later] {
            if (later.onboardingShouldAutoPresent()) later.showOnboarding();
        });
    };
    steps.startStallWatchdog = later.startStallWatchdog;
    steps.evaluateBootAutoLock = later.evaluateBootAutoLock;
    steps.submitHelperInstall = [&later] {
        platform::AsioExecutor::shared().globalQueue(platform::Priority::utility).async(later.ensureHelperInstalled);
    };
    steps.startCrashWatchdog = later.startCrashWatchdog;
    steps.assignStateObjects = [] {
        MacServerManager::shared();
        AccessibilityPermission::shared();
    };

    LumaroStartup::run(steps);
    // The seams still on an idle stand-in, once, so a gap shows in the log.
    LumaroGestureLog::write(idle_stand_ins::logLine(), true);
    // Once the control port is bound (the hub starts discovering; its link state can change
    // before that, as the USB link is probed), one line says where the app listens, what its
    // status item is and where its log is. The hub reports on the main queue and publishes the
    // bound port right after the state, so the line is told one turn of the queue later.
    auto told = std::make_shared<bool>(false);
    auto tellReady = [told, &menuBarHost] {
        if (*told) return;
        *told = true;
        tellUser(LumaroStartup::readyLine(
            MacServerManager::shared().listeningPort().get(),
            menuBarHost ? menuBarHost->statusItemKind() : MenuBarHost::StatusItemKind::none, LumaroGestureLog::path()));
    };
    const auto readySubscription =
        MacServerManager::shared().state().subscribe([tellReady](const ConnectionState& state) {
            if (state.kind() != ConnectionState::Case::discovering) return;
            platform::AsioExecutor::shared().mainQueue().async(tellReady);
        });
    platform::AsioExecutor::shared().runMain();
    leaveNow(0);
}
