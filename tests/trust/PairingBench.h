#pragma once

#include <memory>
#include <string>

#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"

// What a pairing coordinator stands on in a test: the virtual clock and queues, the language
// held in memory, in-memory defaults and trust store, and the Mac's identity "Studio Mac" on a
// simulated secret store.
struct PairingBench {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization l10n{executor.mainQueue()};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    TrustStore store{settings, notifications, clock};
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    DeviceIdentity mac{PeerRole::mac, "Studio Mac", {settings, secrets, random}};
    platform::FixedScreenLockState screenLock;

    // A coordinator on these parts, its greetings stamped with version "1.4.2".
    std::shared_ptr<MacPairingCoordinator> makeCoordinator(PairingServices services,
                                                           std::shared_ptr<MacPairingPromptController> prompt,
                                                           std::shared_ptr<PrimaryTablet> tablet = {}) {
        return MacPairingCoordinator::make({clock, executor, settings, notifications, store,
                                            [this]() -> DeviceIdentity& { return mac; }, std::move(services),
                                            std::move(prompt), tablet ? std::move(tablet) : makePrimaryTablet()});
    }
    // What the primary tablet shows on its links, on the Mac's identity and version above.
    std::shared_ptr<PrimaryTablet> makePrimaryTablet() {
        return std::make_shared<PrimaryTablet>(
            PrimaryTablet::Environment{clock, [this]() -> DeviceIdentity& { return mac; }, "1.4.2"});
    }
};
