#include "app/Startup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AccessibilityPermission.h"
#include "app/AppTermination.h"
#include "app/AudioAssembly.h"
#include "app/CrashWatchdog.h"
#include "app/IdentityAssembly.h"
#include "app/IdleMenuBarHost.h"
#include "app/LaunchAtLogin.h"
#include "app/LocalNetworkPermission.h"
#include "app/LumaroStartup.h"
#include "app/MacHelperInstaller.h"
#include "app/MainThreadStallWatchdog.h"
#include "app/MenuBarController.h"
#include "app/OnboardingAssembly.h"
#include "app/OrderlyQuit.h"
#include "app/PanelAssembly.h"
#include "app/PermissionPanes.h"
#include "app/ShellAssembly.h"
#include "app/SignalExit.h"
#include "app/SingleInstanceGuard.h"
#include "app/StripAssembly.h"
#include "app/TransferAssembly.h"
#include "app/TransferWindowAssembly.h"
#include "app/VirtualDisplayAssembly.h"
#include "app/qt/QtApplicationName.h"
#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "app/qt/QtSystemBeep.h"
#include "app/qt/QtTranslations.h"
#include "audio/MacAudioForwarder.h"
#include "core/log/LumaroGestureLog.h"
#include "core/log/SharedInstanceOrder.h"
#include "display/service/MacDisplayService.h"
#include "input/system/KeyboardController.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/MacWindowGrab.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "net/HubPairingSeams.h"
#include "net/MacAppLists.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "net/usb/MacAudioUsbmuxDialer.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "net/usb/UsbmuxSocketClient.h"
#include "platform/AppBundle.h"
#include "platform/Bonjour.h"
#include "platform/DetachedProcess.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/HttpClient.h"
#include "platform/IdleStandIns.h"
#include "platform/RandomSource.h"
#include "platform/Runtime.h"
#include "platform/ScreenLockState.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11AccessibilityTrust.h"
#include "platform/linux/x11/XConnection.h"
#include "transfer/store/MacTransferStore.h"
#include "trust/DeviceIdentity.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"
#include "trust/TrustStore.h"
#include "ui/panel/qt/QtPanelView.h"
#include "ui/transfer/TransferWindowController.h"
#include "update/MacUpdateChecker.h"
#include "update/UpdateKey.h"
// After the project's headers: Qt's `signals` keyword would rename their members.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// The hub asks the system itself on its cold paths.
class AccessibilityHubSeam final : public AccessibilityPermissionSeam {
public:
    explicit AccessibilityHubSeam(std::function<AccessibilityPermission&()> permission)
        : permission_(std::move(permission)) {}
    bool isProcessTrusted() override { return permission_().isProcessTrusted(); }

private:
    std::function<AccessibilityPermission&()> permission_;
};

// Names every hub service that is still the idle stand-in it started as. The pairing seam is
// not among them: the root gives it to the hub with the coordinator.
void noteIdleHubServices(const HubServices& services, const HubServices& idle) {
    const auto check = [](const auto& now, const auto& before, std::string_view name) {
        if (now == before) idle_stand_ins::note(name);
    };
    check(services.pointer, idle.pointer, "HubServices.pointer");
    check(services.gestures, idle.gestures, "HubServices.gestures");
    check(services.keyboard, idle.keyboard, "HubServices.keyboard");
    check(services.windowDrag, idle.windowDrag, "HubServices.windowDrag");
    check(services.systemShortcuts, idle.systemShortcuts, "HubServices.systemShortcuts");
    check(services.volume, idle.volume, "HubServices.volume");
    check(services.inputSources, idle.inputSources, "HubServices.inputSources");
    check(services.haptics, idle.haptics, "HubServices.haptics");
    check(services.spectrumTap, idle.spectrumTap, "HubServices.spectrumTap");
    check(services.audioForwarder, idle.audioForwarder, "HubServices.audioForwarder");
    check(services.display, idle.display, "HubServices.display");
    check(services.secondDisplay, idle.secondDisplay, "HubServices.secondDisplay");
    check(services.transferStore, idle.transferStore, "HubServices.transferStore");
    check(services.touchBar, idle.touchBar, "HubServices.touchBar");
    check(services.clipboard, idle.clipboard, "HubServices.clipboard");
    check(services.shortcutsCenter, idle.shortcutsCenter, "HubServices.shortcutsCenter");
    check(services.shortcutsWork, idle.shortcutsWork, "HubServices.shortcutsWork");
    check(services.appLists, idle.appLists, "HubServices.appLists");
    check(services.bootAutoLock, idle.bootAutoLock, "HubServices.bootAutoLock");
    check(services.accessibility, idle.accessibility, "HubServices.accessibility");
    check(services.multipeer, idle.multipeer, "HubServices.multipeer");
    check(services.secondary, idle.secondary, "HubServices.secondary");
    check(services.controlDialer, idle.controlDialer, "HubServices.controlDialer");
    check(services.broadcasts, idle.broadcasts, "HubServices.broadcasts");
    check(services.frontmostApp, idle.frontmostApp, "HubServices.frontmostApp");
}

// Without a display there is no bell to ring: chosen, so not a gap the start-up line names.
struct NoDisplayBeep final : SystemBeepSeam {
    void beep() override {}
};

struct OpenedApplication {
    std::unique_ptr<QCoreApplication> object;
    bool hasDisplay = false;
};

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

// Qt's X platform, with its off-screen one behind it, unless the environment names another: a
// display that answered the check yet refuses Qt then starts the app without windows, where Qt
// alone would abort. In a Wayland session the X display that answered is the session's own X
// server: the app works through X alone, and Qt, left to choose, would look for its Wayland
// platform first and print its own warning where that is not installed (the app tells Wayland
// users itself).
bool wantsXWithFallback() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::string(platform) == "xcb";
    return true;
}

// The application object: Qt's widgets when a display answers, else a plain core application
// (the app then serves without windows). Qt keeps the count and list it is given for the
// application's lifetime, so `argc` is the root's own.
OpenedApplication openApplication(int& argc, char** argv) {
    OpenedApplication made;
    std::string reason;
    std::unique_ptr<platform::x11::XConnection> checked;
    made.hasDisplay = displayAvailable(&reason, &checked);
    if (made.hasDisplay) {
        // Our windows' WM_CLASS class is the bundle identifier, so every rule that names
        // this app (show desktop leaves it alone, for one) finds it on X.
        QCoreApplication::setApplicationName(SingleInstanceGuard::kBundleIdentifier);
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
            made.hasDisplay = false;
            reason = "Qt 连不上显示";
        } else {
            gui->setQuitOnLastWindowClosed(false);
            // A screen reader says the product's name, not the identifier the windows carry. Its
            // texts are not read yet: their language is set up later by the root, and the name is
            // the same in every language.
            lumaro::qt::nameApplicationForScreenReaders(QStringLiteral("Lumaro"));
            made.object.reset(gui);
        }
    }
    if (!made.hasDisplay) {
        LumaroGestureLog::write("🖥 没有可用的显示（" + reason +
                                    "）⇒ 不开窗口，照常提供服务；新设备的配对请求无人确认，60 秒后自动作废",
                                true);
        made.object = std::make_unique<QCoreApplication>(argc, argv);
    }
    return made;
}

}  // namespace

Startup::Startup(ProcessEdges edges) : edges_(std::move(edges)) {
    // From here on the services the root configures are made by it; one taken earlier is a fault.
    shared_instance::rootMakesInstances();
    // Its makers run on the onboarding's first use, once the application and the menu bar exist.
    fillOnboardingServices(onboarding_, [this] {
        return OnboardingNeighbours{*runtime_, accessibility(), localNetwork(), panes(), *menuBar_};
    });
}

Startup::~Startup() = default;

bool Startup::run() {
    LumaroStartup::Steps steps;
    steps.otherInstances = edges_.otherInstances;
    steps.exit = edges_.leave;
    steps.tell = edges_.tell;
    steps.makeApplication = [this] {
        makeApplication();
        makeTermination();
        makeMenuBar();
        makePairingPrompt();
    };
    steps.prepareSignalExitLog = [] { lumaroPrepareSignalExitLog(); };
    steps.installSignalHandlers = [] {
        lumaroInstallSignalHandlers();
        LumaroGestureLog::write(LumaroStartup::signalTakeoverLine(), true);
    };
    steps.migrateSettings = [this] { MacPairingCoordinator::migrateStoredLegacyPolicy(runtime_->settings); };
    steps.makeHubServices = [this] { makeHubServices(); };
    steps.makePairing = [this] { makePairing(); };
    steps.startHub = [this] { startHub(); };
    // The trust store was made with the hub's services, before the second slot; this step has
    // nothing left to make.
    steps.obtainTrustStore = [] {};
    // The keyboard controller exists from the hub's services on (the input area made it); this
    // step has nothing left to make.
    steps.obtainKeyboard = [] {};
    steps.startDisplayUSBKeepAlive = [this] { display_.display->startUSBKeepAlive(); };
    steps.giveTransferStoreTheHub = [this] { assembly::giveTransferStoreTheHub(*transferStore_, hub_); };
    steps.restoreAudioForwarding = [this] {
        if (audioForwarder_) audioForwarder_->restoreRememberedState();
    };
    steps.installMenuBar = [this] { installMenuBar(); };
    steps.startUpdateChecker = [this] { startUpdateChecker(); };
    steps.makePanelServices = [this] { makePanelServices(); };
    steps.logVideoFullScreenPolicy = [this] {
        if (input_.video) input_.video->logShippedPolicy();
    };
    steps.scheduleOnboarding = [this] {
        executor_->mainQueue().asyncAfter(LumaroStartup::kOnboardingDelay, [this] {
            if (onboarding_.onboardingShouldAutoPresent()) onboarding_.showOnboarding();
        });
    };
    steps.startStallWatchdog = [this] { startStallWatchdog(); };
    steps.evaluateBootAutoLock = [this] { shell_.bootAutoLock->evaluateOnLaunch(); };
    steps.submitHelperInstall = [this] { submitHelperInstall(); };
    steps.startCrashWatchdog = [this] { crashWatchdog().start(); };
    steps.assignStateObjects = [this] { (void)accessibility(); };
    return LumaroStartup::run(steps);
}

// Between the guard and step 2: the application object, the main loop and what the first
// windows need.
void Startup::makeApplication() {
    auto application = openApplication(edges_.argc, edges_.argv);
    application_ = std::move(application.object);
    hasDisplay_ = application.hasDisplay;
    std::shared_ptr<platform::AccessibilityTrust> trust;
    if (hasDisplay_) {
        if (auto x11 = platform::x11::X11AccessibilityTrust::open()) trust = std::move(x11);
    }
    if (!trust) trust = std::make_shared<platform::UntrustedAccessibility>();
    AccessibilityPermission::configureShared(std::move(trust));
    // Before anything reaches the shared runtime: its executor takes Qt's loop as its main
    // queue only if that is set first.
    mainLoop_ = std::make_shared<platform::qt::QtMainQueue>();
    platform::AsioExecutor::useMainLoopForShared(mainLoop_);
    runtime_ = &platform::Runtime::shared();
    executor_ = &platform::AsioExecutor::shared();
    // The Mac's name is asked once: the identity, the announcement and the menu bar show it
    // whichever of them comes first. The identity is still made on its first use.
    macName_ = assembly::MacName::ofThisHost();
    identity_ = std::make_unique<assembly::MacIdentity>(
        macName_.shown, DeviceIdentity::Dependencies{runtime_->settings, platform::FileSecretStore::shared(),
                                                     platform::SystemRandom::shared()});
    // The permission is still made on its first use, which stays where it was.
    assembly::useProcess(*runtime_, [this] { return accessibility().isTrustedCached(); });
    // A damaged defaults file was moved aside while it was read; that, and any change that
    // cannot be saved later, is told whatever the debug setting.
    if (runtime_->defaultsFile) {
        runtime_->defaultsFile->reportTo([](const std::string& line) { LumaroGestureLog::write(line, true); });
    }
    if (hasDisplay_) {
        // Qt's own dialogs and menus speak the app's language, and follow its changes.
        static auto* translations = new lumaro::qt::QtTranslations(runtime_->notifications);
        (void)translations;
    }
}

// Terminating runs the will-terminate steps on the main queue, then ends the loop. The crash
// watchdog it stops is made here, since a quit may come before either watchdog starts.
void Startup::makeTermination() {
    crashWatchdog_ = assembly::makeCrashWatchdog(*runtime_);
    CrashWatchdog::configureShared(crashWatchdog_);
    auto self = std::make_shared<AppTermination*>(nullptr);
    auto& executor = *executor_;
    termination_ = std::make_shared<AppTermination>(AppTermination::Services{
        // A quit before the watchdog started still meets the configured one.
        [this] { crashWatchdog().stop(); },
        [hub = lateHub_] {
            if (auto made = hub->get()) made->announceHostQuitting();
        },
        [hub = lateHub_] {
            if (auto made = hub->get()) made->stop();
        },
        [this] {
            if (transferStore_) transferStore_->flushHistory();
        },
        [self, &executor] {
            executor.mainQueue().async([self, &executor] {
                (*self)->applicationWillTerminate();
                executor.stopMain();
            });
        },
        edges_.leave, executor.globalQueue(platform::Priority::standard),
        [this] { switchOffVirtualDisplayOutputs(display_.primaryDisplay); }});
    *self = termination_.get();
    installOrderlyQuit(*termination_, executor, edges_.leave);
}

// The status item and its panel, or none without a display.
void Startup::makeMenuBar() {
    if (hasDisplay_) {
        menuBarHost_ = std::make_shared<lumaro::qt::QtMenuBarHost>(
            [this] {
                // The panel opens once start-up made its services.
                return std::make_unique<lumaro::panel_qt::QtPanelView>(
                    makePanelModel(*panelServices_, executor_->mainQueue()));
            },
            &runtime_->notifications,
            // The input area is made with the hub, after the menu bar; the panel is opened later.
            [this] { return input_.panelScroll; });
    } else {
        menuBarHost_ = std::make_shared<IdleMenuBarHost>();
    }
    menuBar_ = std::make_shared<MenuBarController>(MenuBarController::Environment{
        *menuBarHost_, runtime_->settings, runtime_->notifications, executor_->mainQueue(),
        [this] {
            auto& made = identity();
            return MenuBarController::Identity{made.displayName(), made.fingerprint(), made.isPersistent()};
        },
        [t = termination_.get()] { t->quitApp(); }});
}

// Without a display no prompt appears: a request waits unanswered until it expires, since
// nobody could compare the fingerprints.
void Startup::makePairingPrompt() {
    if (!hasDisplay_) {
        prompt_ = MacPairingPromptController::windowless(runtime_->clock);
        return;
    }
    // The window is made by the first pairing request; its buttons reach the root's prompt and
    // coordinator, both made before the hub brings any request.
    screenLock_ = sessionScreenLock();
    promptWindows_ =
        std::make_shared<lumaro::qt::QtPairingPromptWindowFactory>(lumaro::qt::QtPairingPromptWindowFactory::Actions{
            [this] { return prompt_->model(pairing()); },
            [this](const MacPairingPromptModel& shown) { prompt_->allow(pairing(), shown); },
            [this](const MacPairingPromptModel& shown) { prompt_->refuse(pairing(), shown); },
            [this] { prompt_->windowClosed(); }});
    prompt_ = std::make_shared<MacPairingPromptController>(promptWindows_, runtime_->clock, *screenLock_);
}

// Before step 4: the coordinator on the trust store and second slot the hub's services made,
// the prompt, the menu bar and the hub's half of the road.
void Startup::makePairing() {
    PairingServices services;
    services.menuBar = menuBar_;
    if (hasDisplay_) {
        services.beep = std::make_shared<lumaro::qt::QtSystemBeep>();
    } else {
        services.beep = std::make_shared<NoDisplayBeep>();
    }
    hubLink_ = std::make_shared<HubPairingLink>();
    services.hub = hubLink_;
    // The second slot answers the pairing side for its own tablet.
    services.secondary = shell_.secondSlot;
    // What the primary tablet shows on its links, made for its session in the hub: one engine for
    // all of them (a nonce spent on one is spent on all), each link's proof its own.
    primaryTablet_ = std::make_shared<PrimaryTablet>(
        PrimaryTablet::Environment{runtime_->clock, identitySource(), MacPairingCoordinator::appVersion()});
    coordinator_ =
        MacPairingCoordinator::make({runtime_->clock, runtime_->executor, runtime_->settings, runtime_->notifications,
                                     *trustStore_, identitySource(), std::move(services), prompt_, primaryTablet_});
}

// Step 4: the hub on its services, wired to the pairing coordinator, and started.
void Startup::startHub() {
    // The hub on the real network, Bonjour and interface lister, with the services made before.
    auto& runtime = *runtime_;
    MacServerManager::Environment environment{runtime.clock, runtime.executor, platform::AsioNetworkStack::shared(),
                                              platform::systemBonjourPublisher(),
                                              platform::SystemInterfaceLister::shared()};
    environment.services = std::move(hubServices_);
    environment.debugLogging = std::getenv("LUMARO_DEBUG") != nullptr;
    environment.hostName = macName_.host;
    environment.bundleShortVersion = platform::host::shortVersion();
    environment.processIdentifier = platform::host::processIdentifier();
    environment.applicationPath = platform::host::applicationPath();
    environment.services.pairing = std::make_shared<CoordinatorPairingSeam>(*coordinator_);
    // The waiting room's links are judged by the desk the second slot shares and greet as it does.
    environment.slotTrust = shell_.slotTrust;
    environment.identity = identitySource();
    environment.appVersion = MacPairingCoordinator::appVersion();
    // The primary tablet's session holds what it showed on its links, made for it above.
    environment.primaryGreeting = CoordinatorPairingSeam::primaryGreeting(primaryTablet_, *coordinator_);
    hub_ = MacServerManager::make(std::move(environment));
    dispatcher_ = MacInboundDispatcher::install(hub_);
    hubLink_->connect(hub_, dispatcher_);
    shell_.secondSlot->connect(std::make_shared<HubSecondaryLink>(hub_));
    shell_.multipeer->connect(std::make_shared<HubMultipeerLink>(hub_));
    lateHub_->set(hub_);
    hub_->start();
}

// Before step 4: the hub's collaborators, one area after another: the real ones where they
// exist, else the idle stand-ins. A later area meets what an earlier one made.
void Startup::makeHubServices() {
    HubServices services = HubServices::idle();
    const HubServices idle = services;
    auto& runtime = *runtime_;
    auto& executor = *executor_;
    services.accessibility =
        std::make_shared<AccessibilityHubSeam>([this]() -> AccessibilityPermission& { return accessibility(); });
    // The three USB dialers share one client of the usbmux socket.
    const UsbmuxDialerEnvironment usbEnvironment{runtime.clock, runtime.executor,
                                                 std::make_shared<UsbmuxSocketClient>(runtime.settings)};
    usb_ = MacUsbmuxDialer::create(usbEnvironment);
    audioDialer_ = MacAudioUsbmuxDialer::create(usbEnvironment);
    auto& usb = *usb_;
    services.controlDialer = MacControlUsbmuxDialer::create(usbEnvironment);

    // The hub and the pairing coordinator are made on the services made here, so the areas
    // reach them when they ask.
    const auto hub = [this]() -> MacServerManager& { return madeHub(); };
    const auto coordinator = [this]() -> MacPairingCoordinator& { return pairing(); };

    input_ = assembly::assembleInput(runtime, executor, services, lateHub_);
    shortcuts_ = assembly::assembleShortcuts(runtime, executor, services, lateHub_, input_);
    appLists_ = assembly::assembleStrip(
        {runtime, executor, hub, input_.video, input_.volume, input_.tiler, input_.expose, input_.stripMedia},
        services);
    shortcuts_.giveAppLists(appLists_);
    // The window takes the store the transfer area made, the one the hub and panel use, and
    // the open state the store reads; the menu bar it reaches was made in the application's step.
    const auto transferWindowState = std::make_shared<MacTransferWindowState>();
    transferStore_ =
        assembly::assembleTransfer(runtime, services, input_.gestures, transferWindowState, identitySource());
    transferWindow_ = installTransferWindow({runtime, executor, transferStore_, transferWindowState, hub, coordinator,
                                             menuBar_.get(), input_.windowGrab, appLists_});
    audioForwarder_ = assembly::assembleAudio({runtime, platform::AsioNetworkStack::shared(),
                                               platform::SystemInterfaceLister::shared(), *audioDialer_, usb, hub},
                                              services);
    display_ = assembly::assembleDisplay(runtime, services, input_, lateHub_, usb, menuBar_);
    // The trust store is made here, before the second slot that reads it.
    trustStore_ = std::make_unique<TrustStore>(runtime.settings, runtime.notifications, runtime.clock);
    shell_ = assembly::assembleShell(runtime, services, input_.systemShortcuts != nullptr,
                                     {*trustStore_, identitySource(), macName_.host});

    noteIdleHubServices(services, idle);
    hubServices_ = std::move(services);
}

// Step 10: the status item shows the hub's link state and the accessibility permission.
void Startup::installMenuBar() {
    std::weak_ptr<MacServerManager> weak = hub_;
    menuBar_->install({[weak]() -> std::optional<ConnectionState> {
                           if (auto h = weak.lock()) return h->state().get();
                           return std::nullopt;
                       },
                       [weak](std::function<void()> changed) {
                           if (auto h = weak.lock())
                               return h->state().subscribe([changed](const ConnectionState&) { changed(); });
                           return platform::Subscription();
                       }},
                      &accessibility());
}

// Step 11: checks only when the panel opens or on request; start() itself does nothing.
void Startup::startUpdateChecker() {
    bundle_ = std::make_unique<platform::ProcessAppBundle>();
    http_ = std::make_unique<platform::CurlHttpClient>();
    launcher_ = std::make_unique<platform::PosixApplicationLauncher>();
    updateChecker_ = update::MacUpdateChecker::make(update::MacUpdateChecker::Environment{
        runtime_->clock, executor_->mainQueue(), executor_->globalQueue(platform::Priority::userInitiated), *http_,
        *bundle_, runtime_->processes, assembly::spawner(), *launcher_, runtime_->tools,
        update::builtInUpdatePublicKey(), platform::files::temporaryDirectory(), ::getpid(),
        [menuBar = menuBar_] { menuBar->quitApp(); }});
    updateChecker_->start();
}

// After step 11: the panel's services on every neighbour, made by now; only a display shows it.
void Startup::makePanelServices() {
    if (hasDisplay_) panelServices_ = ::makePanelServices(panelNeighbours()).release();
}

// Step 14: the self-heal asks the relauncher whether it runs; it exists from here on.
void Startup::startStallWatchdog() {
    auto& watchdog = crashWatchdog();
    stallWatchdog_ = MainThreadStallWatchdog::make(MainThreadStallWatchdog::Environment{
        runtime_->clock, executor_->globalQueue(platform::Priority::utility), executor_->mainQueue(),
        assembly::spawner(), runtime_->tools, platform::files::homeDirectory(), ::getpid(),
        platform::host::applicationPath(), [&watchdog] { return watchdog.isRunning(); },
        [] { ::kill(::getpid(), SIGKILL); }});
    stallWatchdog_->start();
}

// Step 16, off the main thread.
void Startup::submitHelperInstall() {
    executor_->globalQueue(platform::Priority::utility).async([&processes = runtime_->processes] {
        const std::string app = platform::host::applicationPath();
        MacHelperInstaller installer(MacHelperInstaller::Environment{
            processes, platform::files::homeDirectory(),
            platform::files::joinPath(platform::files::parentPath(app), "CorvixHelper"), ::getuid(),
            MacHelperInstaller::Manager::systemd, LaunchAtLogin::defaultAutostartFolder()});
        installer.ensureInstalled();
    });
}

AccessibilityPermission& Startup::accessibility() const { return AccessibilityPermission::shared(); }

LocalNetworkPermission& Startup::localNetwork() const { return LocalNetworkPermission::shared(); }

PermissionPanes& Startup::panes() const { return PermissionPanes::shared(); }

MacPairingCoordinator& Startup::pairing() const {
    if (coordinator_) return *coordinator_;
    // Only a call before the coordinator exists comes here: there is none to hand out.
    shared_instance::takenBeforeMade("MacPairingCoordinator");
}

MacServerManager& Startup::madeHub() const {
    if (auto made = lateHub_->get()) return *made;
    // Only a call before the hub exists comes here: there is no hub to hand out.
    shared_instance::takenBeforeMade("MacServerManager");
}

PanelNeighbours Startup::panelNeighbours() {
    return PanelNeighbours{*runtime_,
                           *hub_,
                           pairing(),
                           *trustStore_,
                           *usb_,
                           accessibility(),
                           localNetwork(),
                           LaunchAtLogin::shared(),
                           panes(),
                           *transferStore_,
                           display_.display,
                           display_.secondDisplay,
                           display_.primaryDisplay,
                           audioForwarder_,
                           transferWindow_,
                           updateChecker_,
                           shell_.bootAutoLock,
                           menuBar_.get(),
                           onboarding_.showOnboarding};
}

MenuBarHost::StatusItemKind Startup::statusItemKind() const {
    return menuBarHost_ ? menuBarHost_->statusItemKind() : MenuBarHost::StatusItemKind::none;
}
