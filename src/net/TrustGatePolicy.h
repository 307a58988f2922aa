#pragma once

#include "core/protocol/LumaroMessage.h"

// How the inbound dispatcher treats each kind of message before it routes it: what is handled
// ahead of the gate, what passes without a trusted peer, and what needs one (and, for
// transfers, the transfer permission too).
namespace TrustGatePolicy {

enum class Treatment {
    beforeGate,       // liveness and the greeting and pairing exchange, from any tablet
    openActed,        // passes without trust and is acted on
    openIgnored,      // passes without trust; only the Mac sends it, so nothing happens
    trusted,          // needs a paired tablet that proved itself on the link it came by
    trustedTransfer,  // the same, and the transfer permission
};

Treatment treatment(LumaroMessage::Kind kind);

// `requiresTrustedPeer` of the wire model, and two more: the spectrum request starts a capture
// of the Mac's sound, which an unpaired tablet must not be able to do; and the app in front is
// the user's data, never sent to a tablet that has not proved itself, so its lookup (work on the
// main queue) is not done for one either.
inline bool needsTrustedPeer(LumaroMessage::Kind kind) {
    const Treatment t = treatment(kind);
    return t == Treatment::trusted || t == Treatment::trustedTransfer;
}

}  // namespace TrustGatePolicy
