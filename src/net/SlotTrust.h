#pragma once

#include <string>

#include "core/protocol/JsonRecords.h"
#include "seams/HubLinkSeams.h"

// What a slot that runs its own tablet's greeting and proof (`TabletSlot::takeGreeting`,
// `takeProof`) asks of the side that decides trust, with the exchange's verdicts. The slot keeps
// the tablet's card and what it proved; the trust side says what a key is worth, writes what a
// held proof earns, and owns the slot's lines and its closing. Main queue.
class SlotTrust {
public:
    using DeviceInfo = MacSecondaryPeerSeam::DeviceInfo;

    virtual ~SlotTrust() = default;

    // The trust a greeted key has now; written down only once its proof holds.
    struct Greeted {
        bool trusted = false;
        // Trusted for its fingerprint under another device ID: adopted once the proof holds.
        bool adoptAfterProof = false;
        // The greeting carried the primary tablet's device ID.
        bool claimsPrimaryID = false;
    };
    virtual Greeted greeted(const IdentityHello& hello, const std::string& fingerprint) = 0;
    // A new greeting undid what the connection had proven, or let in: it is unproven again.
    virtual void greetingUndid(bool wasProven, bool wasAdmitted) = 0;
    // A proof held for a greeting with the primary's device ID: true when the primary's link
    // proved that very key, so this is the primary's own tablet dialling in again (its stale
    // primary link is dropped; the slot closes this one).
    virtual bool primaryRedialled(const std::string& fingerprint) = 0;
    // A proof held for a key trusted at the greeting; the slot admits the tablet already.
    virtual void proofHeld(const DeviceInfo& card, bool adopt) = 0;

    // One of the slot's lines; `site` and `file` name the place that writes it.
    virtual void say(std::string line, unsigned site, const char* file) = 0;
    // The slot's connection goes, at once or a moment from now.
    virtual void end(const std::string& reason, bool soon) = 0;
};
