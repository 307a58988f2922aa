/*
 * Gives each kind of tablet link one shared, unchanging role, and lets a role answer from its flag
 * or else from the route table.
 */
#include "net/SlotRole.h"

#include "net/InboundKinds.h"

bool SlotRole::forwards(LumaroMessage::Kind kind) const { return forwardsAll || InboundRoutes::columns(kind).forwards; }

const SlotRole& SlotRole::primaryTablet() {
    static const SlotRole role{};
    return role;
}

const SlotRole& SlotRole::secondTablet() {
    static const SlotRole role{Session::ownSlot, Display::own, MacTransferStoreSeam::Side::secondary, false,
                               SlotHandshake::kSecondTablet};
    return role;
}

// The values follow SlotRole's field order; the last one, recordsProvenTablet, is all that differs
// from secondTablet.
const SlotRole& SlotRole::waitingTablet() {
    static const SlotRole role{Session::ownSlot,
                               Display::own,
                               MacTransferStoreSeam::Side::secondary,
                               false,
                               SlotHandshake::kSecondTablet,
                               false};
    return role;
}
