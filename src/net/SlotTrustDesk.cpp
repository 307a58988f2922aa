/*
 * Looks up and updates trust records for tablets on slots, and writes the waiting room's log. A
 * greeting only reads the store; record makes the changes afterwards.
 */
#include "net/SlotTrustDesk.h"

#include "core/log/LumaroGestureLog.h"

SlotTrust::Greeted SlotTrustDesk::greeted(const IdentityHello& h, const std::string& fp,
                                          const std::optional<std::string>& primaryID) const {
    SlotTrust::Greeted greeted;
    // Taken for the primary itself only once it proves the primary's key; until then it is an
    // unproven greeting like any other.
    greeted.claimsPrimaryID = primaryID && *primaryID == h.deviceID;
    greeted.trusted = store_.isTrusted(h.deviceID, fp);
    // A known fingerprint under a new device ID counts as trusted, but the move to that ID is left
    // to record.
    if (!greeted.trusted && store_.peerMatchingFingerprint(fp)) {
        greeted.trusted = true;
        greeted.adoptAfterProof = true;
    }
    return greeted;
}

std::optional<TrustStore::Adoption> SlotTrustDesk::record(const DeviceInfo& card, bool adopt) {
    const double at = clock_.absoluteTime();
    std::optional<TrustStore::Adoption> adoption;
    // Adoption comes before touch, so the record is under this device ID when touch updates it.
    if (adopt) adoption = store_.adopt(card.deviceID, card.fingerprint, card.name, at);
    store_.touch(card.deviceID, card.name, at);
    return adoption;
}

void SlotTrustDesk::sayInRoom(std::string line) {
    std::lock_guard lock(roomLogLock_);
    if (auto out = lumaro_log::throttled(roomLog_, clock_.uptime(), std::move(line), "条等候区的记录未逐条写出")) {
        lumaro_log::log("[等候区] " + *out);
    }
}
