/*
 * Wires the onboarding decision and its window to the permission objects, the menu bar and the
 * runtime, and builds them only when first asked for. fillOnboardingServices installs two calls
 * that share one holder: asking whether to present creates the decision alone, while showing
 * creates the window controller as well, on top of the same decision. The launch arguments are
 * copied into the decision when it is made, so rememberOnboardingArguments has to run before
 * either call. The lambdas built here keep references to the neighbours, which must outlive them.
 */
#include "app/OnboardingAssembly.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/AccessibilityPermission.h"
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

// Guards gArguments, which is written by rememberOnboardingArguments and copied out by
// launchArguments.
std::mutex gArgumentsMutex;
std::vector<std::string> gArguments;

std::vector<std::string> launchArguments() {
    std::lock_guard lock(gArgumentsMutex);
    return gArguments;
}

MacOnboardingPermissions::LocalNetwork localNetworkState(LocalNetworkPermission& localNetwork) {
    switch (localNetwork.status().get()) {
        case LocalNetworkPermission::Status::granted:
            return MacOnboardingPermissions::LocalNetwork::granted;
        case LocalNetworkPermission::Status::denied:
            return MacOnboardingPermissions::LocalNetwork::denied;
        // Leaves the switch for the common return, so a status that is neither granted nor denied
        // reads as unknown.
        case LocalNetworkPermission::Status::unknown:
            break;
    }
    return MacOnboardingPermissions::LocalNetwork::unknown;
}

std::shared_ptr<MacOnboarding> makeDecision(const OnboardingNeighbours& n) {
    auto& runtime = n.runtime;
    // Created by the first call from that call's tools and not deleted here; a later call with
    // other neighbours would still get this spawner.
    static auto* spawner = new platform::PosixProcessSpawner(runtime.tools);
    // The arguments, application path and process id are fixed at this point, while environment
    // variables, permissions and the quit action are looked up each time their function is called.
    return std::make_shared<MacOnboarding>(
        MacOnboarding::Environment{runtime.settings,
                                   [](const std::string& name) -> std::optional<std::string> {
                                       if (const char* value = std::getenv(name.c_str())) return std::string(value);
                                       return std::nullopt;
                                   },
                                   launchArguments(), [] { return MacScreenCapturer::hasScreenCapturePermission(); },
                                   [&accessibility = n.accessibility] { return accessibility.isProcessTrusted(); },
                                   spawner, &runtime.tools, platform::host::applicationPath(), ::getpid(),
                                   &runtime.executor.mainQueue(), [&menuBar = n.menuBar] { menuBar.quitApp(); }});
}

std::shared_ptr<MacOnboardingWindowController> makeWindowController(const OnboardingNeighbours& n,
                                                                    MacOnboarding& decision) {
    auto& runtime = n.runtime;
    // Like the spawner, this stays bound to the permission objects of the first call.
    static auto* permissions =
        new MacOnboardingPermissions(makeOnboardingPermissionChecks(n.accessibility, n.localNetwork));
    // Widgets need the GUI application, which exists only with a display.
    OnboardingWindowHost* host = nullptr;
    // Without a GUI application the controller is built with a null host. The choice is made once,
    // because the caller keeps the controller: a GUI application created later would not give it a
    // window.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        static auto* window = new lumaro::qt::QtOnboardingWindowHost();
        host = window;
    }
    static auto* keys = new platform::qt::QtLocalKeyMonitor();
    return std::make_shared<MacOnboardingWindowController>(MacOnboardingWindowController::Environment{
        host, decision, *permissions, runtime.executor.mainQueue(), keys,
        makeOnboardingPermissionActions(n.accessibility, n.localNetwork, n.panes),
        LumaroGestureLog::logDirectory() + MacOnboardingWindowController::kSnapshotName});
}

}  // namespace

void rememberOnboardingArguments(int argc, char** argv) {
    std::lock_guard lock(gArgumentsMutex);
    // Replaces the whole list, program name included, with copies, so argv need not stay valid
    // afterwards.
    gArguments.assign(argv, argv + argc);
}

// Each check queries its source when called and nothing is cached here, so a permission granted
// while the app runs can show up at the next call.
MacOnboardingPermissions::Checks makeOnboardingPermissionChecks(AccessibilityPermission& accessibility,
                                                                LocalNetworkPermission& localNetwork) {
    return {[] { return MacScreenCapturer::hasScreenCapturePermission(); },
            [&accessibility] { return accessibility.isProcessTrusted(); },
            [&localNetwork] { return localNetworkState(localNetwork); },
            [&localNetwork] { return localNetwork.serviceMissing().get(); }};
}

// The accessibility request and the opening of a pane pass their results back to the caller; the
// screen capture request and the network probe return nothing, so their outcome has to be read
// through the checks.
OnboardingPermissionActions makeOnboardingPermissionActions(AccessibilityPermission& accessibility,
                                                            LocalNetworkPermission& localNetwork,
                                                            PermissionPanes& panes) {
    return OnboardingPermissionActions{[] { MacScreenCapturer::requestScreenCapturePermission(); },
                                       [&accessibility] { return accessibility.request(); },
                                       [&localNetwork] { localNetwork.probe(); },
                                       [&panes](const std::string& anchor) { return panes.open(anchor); }};
}

void fillOnboardingServices(OnboardingCalls& later, std::function<OnboardingNeighbours()> neighbours) {
    // Made on the main queue by their first use and kept for the life of the process, like the
    // root that holds these calls.
    struct Made {
        // Declared before the window so that it is destroyed after it, as the window controller is
        // given the decision by reference.
        std::shared_ptr<MacOnboarding> decision;
        std::shared_ptr<MacOnboardingWindowController> window;
    };
    auto made = std::make_shared<Made>();
    // neighbours is not called until the decision or the window is first needed, so the objects it
    // returns need not exist when the calls are filled in. Copies of this lambda share the same
    // holder and so return the same decision.
    const auto decision = [made, neighbours]() -> MacOnboarding& {
        if (!made->decision) made->decision = makeDecision(neighbours());
        return *made->decision;
    };
    later.onboardingShouldAutoPresent = [decision] { return decision().shouldAutoPresent(); };
    later.showOnboarding = [made, neighbours, decision] {
        // The decision is made first if onboardingShouldAutoPresent has not already done so. Later
        // calls show the same controller again.
        if (!made->window) made->window = makeWindowController(neighbours(), decision());
        made->window->show();
    };
}
