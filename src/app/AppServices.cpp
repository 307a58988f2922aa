#include "app/AppServices.h"

#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "app/AccessibilityPermission.h"
#include "app/AssemblySupport.h"
#include "app/AudioAssembly.h"
#include "app/CrashWatchdog.h"
#include "app/DisplayAssembly.h"
#include "app/InputAssembly.h"
#include "app/LaunchAtLogin.h"
#include "app/MacHelperInstaller.h"
#include "app/MainThreadStallWatchdog.h"
#include "app/MenuBarController.h"
#include "app/OnboardingAssembly.h"
#include "app/ShellAssembly.h"
#include "app/ShortcutsAssembly.h"
#include "app/SignalExit.h"
#include "app/StripAssembly.h"
#include "app/TransferAssembly.h"
#include "app/TransferWindowAssembly.h"
#include "core/log/LumaroGestureLog.h"
#include "display/service/MacDisplayService.h"
#include "input/system/KeyboardController.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "net/usb/MacControlUsbmuxDialer.h"
#include "platform/AppBundle.h"
#include "platform/DetachedProcess.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/HttpClient.h"
#include "platform/IdleStandIns.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "transfer/store/MacTransferStore.h"
#include "update/MacUpdateChecker.h"
#include "update/UpdateKey.h"

namespace {

// The hub asks the system itself on its cold paths.
class AccessibilityHubSeam final : public AccessibilityPermissionSeam {
public:
    // The shared permission is looked up per call and not when the seam is built, so creating the
    // seam does not create the instance and close the door on configureShared().
    bool isProcessTrusted() override { return AccessibilityPermission::shared().isProcessTrusted(); }
};

// Names every hub service that is still the idle stand-in it started as. The pairing
// coordinator is not among them: the pairing bridge gives it to the hub.
void noteIdleHubServices(const HubServices& services, const HubServices& idle) {
    const auto check = [](const auto& now, const auto& before, std::string_view name) {
        if (now == before) idle_stand_ins::note(name);
    };
    // The list is kept by hand. A service added to HubServices goes unreported until it gets a
    // line here, and the text has to match the field because it is what the idle list shows.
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

}  // namespace

HubServices makeHubServices() {
    HubServices services = HubServices::idle();
    // Copied before any entry changes, so untouched entries still compare equal at the end. Taken
    // after the assemblies, the copy would match everything and report all services as idle.
    const HubServices idle = services;
    auto& runtime = platform::Runtime::shared();
    auto& executor = platform::AsioExecutor::shared();
    // These two are set before the areas run, since the areas receive `services` by reference and
    // may read what is already there.
    services.accessibility = std::make_shared<AccessibilityHubSeam>();
    services.controlDialer = MacControlUsbmuxDialer::sharedInstance();

    // Each area in turn; a later one meets what an earlier one made.
    const assembly::InputArea input = assembly::assembleInput(runtime, executor, services);
    assembly::assembleShortcuts(runtime, executor, services);
    const std::shared_ptr<MacAppLists> appLists = assembly::assembleStrip(executor, services);
    // The shortcuts are assembled before the strip area returns the app lists, so the lists reach
    // them in this second step. The transfer window below gets the same lists.
    assembly::giveShortcutsTheAppLists(appLists);
    // The window takes the store the transfer area configured, the one the hub and panel use.
    assembly::assembleTransfer(runtime, services);
    installTransferWindow(executor, appLists);
    assembly::assembleAudio(services);
    // Needs the result of assembleInput(), so it cannot move ahead of the input area.
    assembly::assembleDisplay(runtime, services, input);
    assembly::assembleShell(runtime, services);

    // Has to follow the last assembly; any earlier, it would name services whose area simply had
    // not run yet.
    noteIdleHubServices(services, idle);
    return services;
}

// The lambdas capture nothing and fetch the runtime, the executor and the shared services when
// invoked, so building this struct does not run their bodies.
LaterServices makeLaterServices() {
    LaterServices later;
    // The keyboard controller exists from the hub's services on; this step only reaches it.
    later.obtainKeyboard = [] { (void)KeyboardController::shared(); };
    later.startDisplayUSBKeepAlive = [] { MacDisplayService::shared()->startUSBKeepAlive(); };
    later.giveTransferStoreTheHub = assembly::giveTransferStoreTheHub;
    later.restoreAudioForwarding = assembly::restoreAudioForwarding;
    later.startUpdateChecker = [] {
        // Checks only when the panel opens or on request; start() itself does nothing.
        auto& runtime = platform::Runtime::shared();
        auto& executor = platform::AsioExecutor::shared();
        // Made on the first call and never deleted, so the helpers handed to the checker stay
        // valid for the rest of the process, whatever work is still pending at exit.
        static auto* bundle = new platform::ProcessAppBundle();
        static auto* http = new platform::CurlHttpClient();
        static auto* launcher = new platform::PosixApplicationLauncher();
        // The last argument reaches the menu bar controller only when the checker wants to quit,
        // and goes through quitApp() so that the ordinary way out is taken.
        auto checker = update::MacUpdateChecker::make(update::MacUpdateChecker::Environment{
            runtime.clock, executor.mainQueue(), executor.globalQueue(platform::Priority::userInitiated), *http,
            *bundle, runtime.processes, assembly::spawner(), *launcher, runtime.tools, update::builtInUpdatePublicKey(),
            platform::files::temporaryDirectory(), ::getpid(), [] { MenuBarController::shared().quitApp(); }});
        update::MacUpdateChecker::configureShared(checker);
        checker->start();
    };
    later.logVideoFullScreenPolicy = [] {
        // shared() may give null, in which case there is no policy to log and the call does
        // nothing.
        if (auto video = MacVideoFullScreenMode::shared()) video->logShippedPolicy();
    };
    // Takes the struct to fill in place; the two onboarding entries are assigned nowhere else in
    // this function.
    fillOnboardingServices(later);
    later.startStallWatchdog = [] {
        // The self-heal asks the relauncher whether it runs; it exists from here on.
        assembly::configureCrashWatchdog();
        auto& runtime = platform::Runtime::shared();
        auto& executor = platform::AsioExecutor::shared();
        // The relauncher's state is asked for at the moment of need, not captured here. The final
        // callback sends SIGKILL to the process itself: it cannot be caught or blocked, so it
        // works with a stuck main thread, but no destructors or will-terminate steps run.
        auto watchdog = MainThreadStallWatchdog::make(MainThreadStallWatchdog::Environment{
            runtime.clock, executor.globalQueue(platform::Priority::utility), executor.mainQueue(), assembly::spawner(),
            runtime.tools, platform::files::homeDirectory(), ::getpid(), platform::host::applicationPath(),
            [] { return CrashWatchdog::shared().isRunning(); }, [] { ::kill(::getpid(), SIGKILL); }});
        // Registered before it starts, so a running watchdog is already the shared one.
        MainThreadStallWatchdog::configureShared(watchdog);
        watchdog->start();
    };
    later.evaluateBootAutoLock = [] { assembly::bootAutoLock()->evaluateOnLaunch(); };
    later.ensureHelperInstalled = [] {
        const std::string app = platform::host::applicationPath();
        // The helper is looked for beside the application: an application at /opt/app/main gives
        // /opt/app/CorvixHelper. The installer is a local and lives only for the call below.
        MacHelperInstaller installer(MacHelperInstaller::Environment{
            platform::Runtime::shared().processes, platform::files::homeDirectory(),
            platform::files::joinPath(platform::files::parentPath(app), "CorvixHelper"), ::getuid(),
            MacHelperInstaller::Manager::systemd, LaunchAtLogin::defaultAutostartFolder()});
        installer.ensureInstalled();
    };
    later.prepareSignalExitLog = [] { lumaroPrepareSignalExitLog(); };
    later.startCrashWatchdog = [] {
        // Three of these entries configure the crash watchdog, because each needs it and any of
        // them may run first. Repeated calls therefore have to stay harmless.
        assembly::configureCrashWatchdog();
        CrashWatchdog::shared().start();
    };
    later.stopCrashWatchdog = [] {
        // A quit before the watchdog started still meets the configured one.
        assembly::configureCrashWatchdog();
        CrashWatchdog::shared().stop();
    };
    later.flushTransferHistory = [] { MacTransferStore::shared().flushHistory(); };
    return later;
}
