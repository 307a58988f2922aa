#pragma once

#include <memory>

#include "net/MacServerManager.h"
#include "net/SlotTrustDesk.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "trust/DeviceIdentity.h"
#include "trust/TrustStore.h"

// What a test hub's waiting room judges a tablet by: a trust store in memory and the Mac's
// identity "Studio Mac" on a simulated secret store, its greetings stamped with version "1.4.2".
struct WaitingDesk {
    WaitingDesk(platform::Clock& clock, platform::Queue& mainQueue)
        : notifications(mainQueue),
          store(settings, notifications, clock),
          desk(std::make_shared<SlotTrustDesk>(clock, store)) {}

    // The hub made on `environment` keeps its waiting links on this desk.
    void give(MacServerManager::Environment& environment) {
        environment.slotTrust = desk;
        environment.identity = [this]() -> DeviceIdentity& { return mac; };
        environment.appVersion = "1.4.2";
    }

    platform::MemorySettings settings;
    platform::NotificationCenter notifications;
    TrustStore store;
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    DeviceIdentity mac{PeerRole::mac, "Studio Mac", {settings, secrets, random}};
    std::shared_ptr<SlotTrustDesk> desk;
};
