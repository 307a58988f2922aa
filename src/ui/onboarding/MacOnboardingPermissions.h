#pragma once

#include <functional>

#include "platform/Observable.h"

// The three permission states the onboarding window shows, re-read by its poll. Local
// network is the outcome of the app's last probe, with whether that probe found no discovery
// daemon to ask; this model never probes.
class MacOnboardingPermissions {
public:
    enum class LocalNetwork { unknown, granted, denied };

    struct Checks {
        std::function<bool()> screenCapture;
        std::function<bool()> accessibility;
        std::function<LocalNetwork()> localNetwork;
        std::function<bool()> localNetworkServiceMissing;
    };

    // Reads the three sources once.
    explicit MacOnboardingPermissions(Checks checks);

    platform::Observable<bool>& screenCapture() { return screenCapture_; }
    platform::Observable<bool>& accessibility() { return accessibility_; }
    platform::Observable<LocalNetwork>& localNetwork() { return localNetwork_; }
    platform::Observable<bool>& localNetworkServiceMissing() { return localNetworkServiceMissing_; }
    int grantedCount() const;

    // Re-reads the sources; only a value that changed is published.
    void refresh();

private:
    bool readScreenCapture() const { return checks_.screenCapture && checks_.screenCapture(); }
    bool readAccessibility() const { return checks_.accessibility && checks_.accessibility(); }
    LocalNetwork readLocalNetwork() const {
        return checks_.localNetwork ? checks_.localNetwork() : LocalNetwork::unknown;
    }
    bool readServiceMissing() const {
        return checks_.localNetworkServiceMissing && checks_.localNetworkServiceMissing();
    }

    Checks checks_;
    platform::Observable<bool> screenCapture_;
    platform::Observable<bool> accessibility_;
    platform::Observable<LocalNetwork> localNetwork_;
    platform::Observable<bool> localNetworkServiceMissing_;
};
