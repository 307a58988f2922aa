#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "net/SlotTrust.h"
#include "platform/Clock.h"
#include "platform/LogThrottle.h"
#include "trust/TrustStore.h"

// What a tablet that proves itself on its own slot (the second slot, a waiting link) is worth,
// from the trust store: a greeted key's trust (adopted by its fingerprint under a new device ID),
// the records a held proof earns, and the waiting room's one throttle for all its links' lines.
// The root makes one and hands it to the second slot and to the hub, which makes the waiting
// links. Main queue, except `sayInRoom`.
class SlotTrustDesk {
public:
    using DeviceInfo = SlotTrust::DeviceInfo;

    SlotTrustDesk(platform::Clock& clock, TrustStore& store) : clock_(clock), store_(store) {}

    // `primaryID`: the primary tablet's device ID, when there is one.
    SlotTrust::Greeted greeted(const IdentityHello& hello, const std::string& fingerprint,
                               const std::optional<std::string>& primaryID) const;
    bool isTrusted(const DeviceInfo& card) const { return store_.isTrusted(card.deviceID, card.fingerprint); }
    // Writes down a proven tablet's visit; `adopt`: its key is trusted under another device ID,
    // which it takes over (returned for its line).
    std::optional<TrustStore::Adoption> record(const DeviceInfo& card, bool adopt);
    // A waiting link's line: one a second for all of them, with a count of the ones left out
    // (strangers dialling in by the hundred must not fill the log). Any thread.
    void sayInRoom(std::string line);

private:
    platform::Clock& clock_;
    TrustStore& store_;
    std::mutex roomLogLock_;
    platform::LogThrottle roomLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
};
