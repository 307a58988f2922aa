#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/protocol/LumaroMessage.h"
#include "net/SlotRole.h"
#include "seams/HubServices.h"

class MacServerManager;

// The session of the tablet a role's links carry, as the gate and the routes see it: for the
// primary tablet its pairing side's word (its greeting and proof, which its `PrimarySession`
// judged, count on whichever link carried them), for the second slot the tablet that slot proved
// itself. The gate, the routes and the hub ask the one a link's role names (`SlotRole::session`)
// and never which slot the link is in.
//
// Made by the hub once per role; one without a hub (a dispatcher on its own) sends, closes and
// names nothing.
class RoleSession {
public:
    using Reply = MacPairingCoordinatorSeam::Reply;

    virtual ~RoleSession() = default;

    // A message that needs a trusted tablet may pass on `via`. Any thread.
    virtual bool allowsPayload(InboundTransport via) const = 0;
    // Its tablet may send and receive transfers. Any thread.
    virtual bool allowsTransfer(InboundTransport via) const = 0;
    // The device a display request of the link is for.
    virtual std::optional<std::string> displayOwner() const = 0;
    // A pairing message of the link (for the second slot its greeting and proof too, which its
    // own slot judged), for the pairing side. Main queue.
    virtual void handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const = 0;
    // Where its tablet dials from on `via`; empty where the link has no address. Main queue.
    virtual std::string address(InboundTransport via) const = 0;
    // Closes the link `via` of the slot (it asked for more than its bound). Any thread.
    virtual void close(InboundTransport via) const = 0;
    // A transfer its tablet sent and the gate let through, on to the other tablet. Any thread.
    virtual void relayToOther(const LumaroMessage& message) const = 0;

    static std::shared_ptr<const RoleSession> pairingSide(HubServices services, std::weak_ptr<MacServerManager> hub);
    static std::shared_ptr<const RoleSession> ownSlot(HubServices services, std::weak_ptr<MacServerManager> hub);
};

// One a role, found by `SlotRole::session`.
struct RoleSessions {
    std::array<std::shared_ptr<const RoleSession>, 2> byKind{};

    const std::shared_ptr<const RoleSession>& operator[](const SlotRole& role) const {
        return byKind[static_cast<size_t>(role.session)];
    }
    // The same with those left unset made from `services`, reaching `hub`.
    RoleSessions completed(const HubServices& services, std::weak_ptr<MacServerManager> hub = {}) const;
};
