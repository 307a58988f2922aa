#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "net/InboundKinds.h"

class InboundLink;
class MacInboundDispatcher;
class MacServerManager;

// Every kind of message in one row: its columns of data (`InboundKinds.h`: the trust it needs,
// the work it may queue for its connection, where it is acted on, whether the second slot is
// sent it) and what acts on it: its handler and its debug line. The dispatcher's route, the trust gate, the debug lines
// and the second slot's filter all read this table, so one kind is described in one place.
namespace InboundRoutes {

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

// What acts on the greeting, proof and pairing messages of a slot's connection, its end and its
// heartbeat: the second slot (and each waiting link) for its own tablet, or, for the primary
// tablet's links, their slots (the greeting and proof) and the pairing side (the rest). Each
// kind's row picks the call; a side ignores what is not its.
class SlotSide {
public:
    virtual ~SlotSide() = default;
    virtual void answerPing(const LumaroMessage&) {}
    virtual void takeGreeting(const LumaroMessage&) {}
    virtual void takeProof(const LumaroMessage&) {}
    virtual void takePairingApply(const LumaroMessage&) {}
    virtual void takeOldCodeRequest(const LumaroMessage&) {}
    virtual void takeRevocation(const LumaroMessage&) {}
    virtual void takeSessionEnd(const LumaroMessage&) {}
};

// A message a tablet slot's side acts on itself.
struct SlotCall {
    SlotSide& slot;
    const LumaroMessage& message;
};

using Describe = std::optional<std::string> (*)(const LumaroMessage& message, bool accessibilityTrusted);
using Handle = void (*)(const Call& call);
using AtHub = void (*)(const HubCall& call);
using AtSlot = void (*)(const SlotCall& call);

// One kind's columns (`InboundKinds.h`) and what acts on it.
struct Row : Columns {
    // The debug line; null: it writes none.
    Describe describe = nullptr;
    // The one seam call of an admitted message; null: nothing to route (answered before the
    // route, or ignored).
    Handle handle = nullptr;
    // The hub's own answer (the heartbeat); null: the dispatcher's.
    AtHub atHub = nullptr;
    // What a tablet slot does with it on its own connection; null: a trusted tablet's message
    // goes on to the hub, anyone else's is dropped.
    AtSlot atSlot = nullptr;
};

const Row& row(LumaroMessage::Kind kind);
std::span<const Row> rows();

}  // namespace InboundRoutes
