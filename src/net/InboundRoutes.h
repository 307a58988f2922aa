#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "net/LinkWorkLedger.h"
#include "net/TrustGatePolicy.h"

class InboundLink;
class MacInboundDispatcher;
class MacServerManager;
class MacSecondaryPeer;

// Every kind of message in one row: the trust it needs, the work it may queue for its
// connection, where it is acted on, its handler, whether the second slot is sent it, and its
// debug line. The dispatcher's route, the trust gate, the debug lines and the second slot's
// filter all read this table, so one kind is described in one place.
namespace InboundRoutes {

enum class Where : uint8_t {
    hub,      // answered by the hub before the dispatcher (ping, pong)
    pairing,  // the pairing side, on the main queue in the connection's turn
    caller,   // the thread that called the dispatcher
    main,     // a task on the main queue
    global,   // a task on the user-initiated global queue
    ignored,  // only the Mac sends it: nothing happens
};

struct Row;

// One admitted message on its way to its handler.
struct Call {
    MacInboundDispatcher& dispatcher;
    const Row& row;
    const LumaroMessage& message;
    bool debug;
    const std::shared_ptr<InboundLink>& link;
};

// A heartbeat the hub answers itself, before the dispatcher.
struct HubCall {
    MacServerManager& hub;
    const LumaroMessage& message;
    bool debug;
};

// A message a tablet slot acts on itself: its own connection's greeting, proof, pairing
// messages, end and heartbeat.
struct SlotCall {
    MacSecondaryPeer& slot;
    const LumaroMessage& message;
};

struct Row {
    LumaroMessage::Kind kind{};
    TrustGatePolicy::Treatment gate = TrustGatePolicy::Treatment::trusted;
    // The work it queues for its connection, counted by the connection's ledger; a list request
    // names its work by the list it asks for.
    std::optional<LinkWorkLedger::Work> work{};
    Where where = Where::ignored;
    // The second slot's outbound filter lets it through to its tablet.
    bool toSecondSlot = true;
    // What the second slot's drop line calls it; empty: the case name.
    std::string_view droppedWord{};
    // The debug line; null: it writes none.
    std::optional<std::string> (*describe)(const LumaroMessage& message, bool accessibilityTrusted) = nullptr;
    // The one seam call of an admitted message; null: nothing to route (answered before the
    // route, or ignored).
    void (*handle)(const Call& call) = nullptr;
    // The hub's own answer (the heartbeat); null: the dispatcher's.
    void (*atHub)(const HubCall& call) = nullptr;
    // What a tablet slot does with it on its own connection; null: a trusted tablet's message
    // goes on to the hub, anyone else's is dropped.
    void (*atSlot)(const SlotCall& call) = nullptr;
};

const Row& row(LumaroMessage::Kind kind);
std::span<const Row> rows();

}  // namespace InboundRoutes
