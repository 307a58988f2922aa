#include "net/SlotRole.h"

#include "net/InboundRoutes.h"

bool SlotRole::forwards(LumaroMessage::Kind kind) const { return forwardsAll || InboundRoutes::row(kind).toSecondSlot; }

const SlotRole& SlotRole::primaryTablet() {
    static const SlotRole role{};
    return role;
}

const SlotRole& SlotRole::secondTablet() {
    static const SlotRole role{Voucher::ownSlot, Display::own, MacTransferStoreSeam::Side::secondary, false};
    return role;
}
