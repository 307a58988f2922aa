/*
 * Keeps the last read permission states in observables, so that a poll calling refresh() reaches
 * the subscribers through them.
 */
#include "ui/onboarding/MacOnboardingPermissions.h"

// checks_ is declared first in the class and so is initialised first; the reads that follow it
// depend on that.
MacOnboardingPermissions::MacOnboardingPermissions(Checks checks)
    : checks_(std::move(checks)),
      screenCapture_(readScreenCapture()),
      accessibility_(readAccessibility()),
      localNetwork_(readLocalNetwork()),
      localNetworkServiceMissing_(readServiceMissing()) {}

int MacOnboardingPermissions::grantedCount() const {
    return (screenCapture_.get() ? 1 : 0) + (accessibility_.get() ? 1 : 0) +
           (localNetwork_.get() == LocalNetwork::granted ? 1 : 0);
}

void MacOnboardingPermissions::refresh() {
    // All four sources are read before the first set, so whatever a set triggers runs after the
    // last check.
    const bool screen = readScreenCapture();
    const bool trusted = readAccessibility();
    const LocalNetwork network = readLocalNetwork();
    const bool serviceMissing = readServiceMissing();
    // Observable publishes only a real change, so an unchanged poll redraws nothing.
    screenCapture_.set(screen);
    accessibility_.set(trusted);
    localNetwork_.set(network);
    localNetworkServiceMissing_.set(serviceMissing);
}
