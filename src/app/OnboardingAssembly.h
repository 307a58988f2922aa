#pragma once

#include "ui/onboarding/OnboardingViewModel.h"

struct LaterServices;
class AccessibilityPermission;
class LocalNetworkPermission;
class PermissionPanes;

// The first-run onboarding as the app runs it: the launch decision on the real defaults,
// environment and arguments, the window on Qt when there is a display (none without one),
// Escape through the application's key filter, the restart through a detached shell.

// The process's arguments, for the force switch; main() hands them over before start-up.
void rememberOnboardingArguments(int argc, char** argv);
// Fills the launch decision and the window's show; both are built on their first use, on
// the main queue once the application exists.
void fillOnboardingServices(LaterServices& later);
// The card buttons' calls into the app's permission services.
OnboardingPermissionActions makeOnboardingPermissionActions(AccessibilityPermission& accessibility,
                                                            LocalNetworkPermission& localNetwork,
                                                            PermissionPanes& panes);
