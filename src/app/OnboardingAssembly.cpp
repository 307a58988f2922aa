#include "app/OnboardingAssembly.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/AccessibilityPermission.h"
#include "app/AppServices.h"
#include "app/LocalNetworkPermission.h"
#include "app/MenuBarController.h"
#include "app/PermissionPanes.h"
#include "core/log/LumaroGestureLog.h"
#include "display/session/MacScreenCapturer.h"
#include "platform/DetachedProcess.h"
#include "platform/HostInfo.h"
#include "platform/Runtime.h"
#include "platform/linux/qt/QtLocalKeyMonitor.h"
#include "ui/onboarding/MacOnboarding.h"
#include "ui/onboarding/MacOnboardingPermissions.h"
#include "ui/onboarding/MacOnboardingWindowController.h"
#include "ui/onboarding/qt/QtOnboardingWindowHost.h"

// Last: Qt's "signals" keyword would clash with names in the headers above.
#include <QCoreApplication>
#include <QGuiApplication>

namespace {

std::mutex gArgumentsMutex;
std::vector<std::string> gArguments;

std::vector<std::string> launchArguments() {
    std::lock_guard lock(gArgumentsMutex);
    return gArguments;
}

MacOnboardingPermissions::LocalNetwork localNetworkState() {
    switch (LocalNetworkPermission::shared().status().get()) {
        case LocalNetworkPermission::Status::granted:
            return MacOnboardingPermissions::LocalNetwork::granted;
        case LocalNetworkPermission::Status::denied:
            return MacOnboardingPermissions::LocalNetwork::denied;
        case LocalNetworkPermission::Status::unknown:
            break;
    }
    return MacOnboardingPermissions::LocalNetwork::unknown;
}

std::shared_ptr<MacOnboarding> makeDecision() {
    auto& runtime = platform::Runtime::shared();
    static auto* spawner = new platform::PosixProcessSpawner(runtime.tools);
    return std::make_shared<MacOnboarding>(
        MacOnboarding::Environment{runtime.settings,
                                   [](const std::string& name) -> std::optional<std::string> {
                                       if (const char* value = std::getenv(name.c_str())) return std::string(value);
                                       return std::nullopt;
                                   },
                                   launchArguments(), [] { return MacScreenCapturer::hasScreenCapturePermission(); },
                                   [] { return AccessibilityPermission::shared().isProcessTrusted(); }, spawner,
                                   &runtime.tools, platform::host::applicationPath(), ::getpid(),
                                   &runtime.executor.mainQueue(), [] { MenuBarController::shared().quitApp(); }});
}

std::shared_ptr<MacOnboardingWindowController> makeWindowController() {
    auto& runtime = platform::Runtime::shared();
    static auto* permissions = new MacOnboardingPermissions(MacOnboardingPermissions::Checks{
        [] { return MacScreenCapturer::hasScreenCapturePermission(); },
        [] { return AccessibilityPermission::shared().isProcessTrusted(); }, localNetworkState});
    // Widgets need the GUI application, which exists only with a display.
    OnboardingWindowHost* host = nullptr;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        static auto* window = new lumaro::qt::QtOnboardingWindowHost();
        host = window;
    }
    static auto* keys = new platform::qt::QtLocalKeyMonitor();
    return std::make_shared<MacOnboardingWindowController>(MacOnboardingWindowController::Environment{
        host, MacOnboarding::shared(), *permissions, runtime.executor.mainQueue(), keys,
        makeOnboardingPermissionActions(AccessibilityPermission::shared(), LocalNetworkPermission::shared(),
                                        PermissionPanes::shared()),
        LumaroGestureLog::logDirectory() + MacOnboardingWindowController::kSnapshotName});
}

}  // namespace

void rememberOnboardingArguments(int argc, char** argv) {
    std::lock_guard lock(gArgumentsMutex);
    gArguments.assign(argv, argv + argc);
}

OnboardingPermissionActions makeOnboardingPermissionActions(AccessibilityPermission& accessibility,
                                                            LocalNetworkPermission& localNetwork,
                                                            PermissionPanes& panes) {
    return OnboardingPermissionActions{
        [] { MacScreenCapturer::requestScreenCapturePermission(); }, [&accessibility] { accessibility.request(); },
        [&localNetwork] { localNetwork.probe(); }, [&panes](const std::string& anchor) { panes.open(anchor); }};
}

void fillOnboardingServices(LaterServices& later) {
    MacOnboarding::configureSharedMaker(makeDecision);
    MacOnboardingWindowController::configureSharedMaker(makeWindowController);
    later.onboardingShouldAutoPresent = [] { return MacOnboarding::shared().shouldAutoPresent(); };
    later.showOnboarding = [] { MacOnboardingWindowController::shared().show(); };
}
