#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/LumaroMessage.h"
#include "seams/HubLinkSeams.h"
#include "seams/HubTransferSeams.h"
#include "trust/SlotHandshake.h"

// What sets one tablet slot apart from the other, as data on the slot's links: the dispatcher,
// the routes and the slot's outbound filter read it instead of taking a path of their own. The
// peer-to-peer and USB links carry the primary tablet and take its role.
struct SlotRole {
    enum class Display : uint8_t { main, own };

    // Who answers for its tablet (`RoleSession`): the pairing side, whose greeting and proof
    // count on every link of the primary tablet, or the slot itself, which proved its own tablet
    // and hands on only a paired one's messages, each speaking for that tablet alone.
    enum class Session : uint8_t { pairingSide, ownSlot };
    Session session = Session::pairingSide;
    // The display service its tablet drives.
    Display display = Display::main;
    // The side of the transfer store its transfers go in at.
    MacTransferStoreSeam::Side transferSide = MacTransferStoreSeam::Side::primary;
    // Every message of the hub's goes to its tablet; otherwise the route table says which.
    bool forwardsAll = true;
    // How its tablet's greeting and proof run: how many of the Mac's nonces a proof may sign,
    // whether a good proof spends them, what a wrong one costs.
    SlotHandshake::Rules handshake = SlotHandshake::kPrimaryTablet;
    // A proven paired tablet here is written down (its trust record, its model) and told the
    // frontmost app; a waiting link only shows what it proved, and the slot it then takes
    // writes the records.
    bool recordsProvenTablet = true;

    // Which of the hub's messages the slot writes to its tablet.
    bool forwards(LumaroMessage::Kind kind) const;
    // Where the dispatcher keeps the books of a link of `via` in this role: a place of each
    // link kind's, and one of its own for a slot that proves its own tablet.
    size_t place(InboundTransport via) const {
        return session == Session::pairingSide ? static_cast<size_t>(via) : kPlaces - 1;
    }
    static constexpr size_t kPlaces = 4;

    static const SlotRole& primaryTablet();
    static const SlotRole& secondTablet();
    // A link in the waiting room: proves its tablet as the second slot does, and nothing else.
    static const SlotRole& waitingTablet();
};
