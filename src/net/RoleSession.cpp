/*
 * Answers questions about a role's links from two sources: one session asks the pairing
 * coordinator link by link, the other speaks for the second slot as a whole. Both keep the
 * services by value and the hub weakly, locking the hub anew on each call that needs it. Once the
 * hub is gone, or if none was given, the calls that go through it do nothing or come back empty,
 * while those that use only the services still work.
 */
#include "net/RoleSession.h"

#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"

namespace {

using lumaro_log::log;

class PairingSideSession final : public RoleSession {
public:
    PairingSideSession(HubServices services, std::weak_ptr<MacServerManager> hub)
        : s_(std::move(services)), hub_(std::move(hub)) {}

    bool allowsPayload(InboundTransport via) const override { return s_.pairing->allowsPayload(via); }
    bool allowsTransfer(InboundTransport via) const override { return s_.pairing->allowsTransfer(via); }
    std::optional<std::string> displayOwner() const override { return s_.pairing->displayOwnerDeviceID(); }
    // The session took the greeting and proof of its own links; the rest is the pairing side's.
    void handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const override {
        // The null device says that no slot card comes with the message; the second slot's session
        // passes its card in this place.
        s_.pairing->handle(message, via, nullptr, address(via), std::move(reply));
    }
    std::string address(InboundTransport via) const override {
        // Only tcp yields an address; any other link, or a lost hub, gives an empty string.
        auto hub = hub_.lock();
        return hub && via == InboundTransport::tcp ? hub->primaryAddress() : std::string();
    }
    void close(InboundTransport via) const override {
        if (auto hub = hub_.lock()) hub->closePrimaryLink(via);
    }
    void relayToOther(const LumaroMessage& message) const override {
        if (s_.secondary->isReadyForTransfer()) s_.secondary->send(message);
    }

private:
    HubServices s_;
    std::weak_ptr<MacServerManager> hub_;
};

// The second slot hands on only its proven, paired tablet's messages, each speaking for that
// tablet alone.
class OwnSlotSession final : public RoleSession {
public:
    OwnSlotSession(HubServices services, std::weak_ptr<MacServerManager> hub)
        : s_(std::move(services)), hub_(std::move(hub)) {}

    bool allowsPayload(InboundTransport) const override { return true; }
    bool allowsTransfer(InboundTransport) const override { return s_.secondary->isReadyForTransfer(); }
    std::optional<std::string> displayOwner() const override {
        if (auto device = this->device()) return device->deviceID;
        return std::nullopt;
    }
    void handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const override {
        // The card is a local copy, and `handle` gets a pointer into it that is good only until
        // this method returns. A lost hub gives no card either, so the message is logged and
        // dropped then too.
        const auto card = device();
        if (!card) {
            log("[配对] 第二台设备转来的 " + std::string(name(message.kind())) + "，但槽位里没有设备信息 ⇒ 忽略");
            return;
        }
        s_.pairing->handle(message, via, &*card, address(via), std::move(reply));
    }
    std::string address(InboundTransport) const override { return s_.secondary->address(); }
    void close(InboundTransport) const override {
        if (auto hub = hub_.lock()) hub->closeSecondSlot("请求过多");
    }
    void relayToOther(const LumaroMessage& message) const override {
        if (auto hub = hub_.lock()) hub->sendToPeer(message);
    }

private:
    std::optional<MacSecondaryPeerSeam::DeviceInfo> device() const {
        auto hub = hub_.lock();
        return hub ? hub->secondaryDevice().get() : std::nullopt;
    }

    HubServices s_;
    std::weak_ptr<MacServerManager> hub_;
};

}  // namespace

std::shared_ptr<const RoleSession> RoleSession::pairingSide(HubServices services, std::weak_ptr<MacServerManager> hub) {
    return std::make_shared<PairingSideSession>(services.completed(), std::move(hub));
}

std::shared_ptr<const RoleSession> RoleSession::ownSlot(HubServices services, std::weak_ptr<MacServerManager> hub) {
    return std::make_shared<OwnSlotSession>(services.completed(), std::move(hub));
}

// Fills just the empty places of a copy, so a session set beforehand stays and the caller's own
// set is unchanged. The `Session` values serve as array indexes, so both must stay below 2.
RoleSessions RoleSessions::completed(const HubServices& services, std::weak_ptr<MacServerManager> hub) const {
    RoleSessions whole = *this;
    auto& pairing = whole.byKind[static_cast<size_t>(SlotRole::Session::pairingSide)];
    auto& own = whole.byKind[static_cast<size_t>(SlotRole::Session::ownSlot)];
    if (!pairing) pairing = RoleSession::pairingSide(services, hub);
    if (!own) own = RoleSession::ownSlot(services, hub);
    return whole;
}
