#pragma once

#include <functional>

#include "ui/onboarding/MacOnboardingPermissions.h"
#include "ui/onboarding/OnboardingViewModel.h"

class AccessibilityPermission;
class LocalNetworkPermission;
class MenuBarController;
class PermissionPanes;
namespace platform {
struct Runtime;
}

// The first-run onboarding as the app runs it: the launch decision on the real defaults,
// environment and arguments, the window on Qt when there is a display (none without one),
// Escape through the application's key filter, the restart through a detached shell.

// The process's arguments, for the force switch; main() hands them over before start-up.
void rememberOnboardingArguments(int argc, char** argv);
// What the onboarding reaches. Asked for when the decision and the window are built, on their
// first use: the accessibility permission and the menu bar exist only once the application does.
struct OnboardingNeighbours {
    platform::Runtime& runtime;
    AccessibilityPermission& accessibility;
    LocalNetworkPermission& localNetwork;
    PermissionPanes& panes;
    MenuBarController& menuBar;
};

// The onboarding's two start-up calls, which `fillOnboardingServices` fills and the app's root
// makes at step 13; each does nothing until filled.
struct OnboardingCalls {
    std::function<bool()> onboardingShouldAutoPresent;
    std::function<void()> showOnboarding;
};

// Fills the launch decision and the window's show; the decision and the window (on the same
// decision) are built on their first use, on the main queue once the application exists.
void fillOnboardingServices(OnboardingCalls& later, std::function<OnboardingNeighbours()> neighbours);
// What the window reads of the app's permission services: the screen recording and trust, and
// the local network's last probe with whether it found the discovery daemon.
MacOnboardingPermissions::Checks makeOnboardingPermissionChecks(AccessibilityPermission& accessibility,
                                                                LocalNetworkPermission& localNetwork);
// The card buttons' calls into the app's permission services.
OnboardingPermissionActions makeOnboardingPermissionActions(AccessibilityPermission& accessibility,
                                                            LocalNetworkPermission& localNetwork,
                                                            PermissionPanes& panes);
