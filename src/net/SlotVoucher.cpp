#include "net/SlotVoucher.h"

#include "core/log/LumaroGestureLog.h"
#include "net/InboundRoutes.h"
#include "net/MacServerManager.h"

namespace {

using lumaro_log::log;

class PairingSideVoucher final : public SlotVoucher {
public:
    PairingSideVoucher(HubServices services, std::weak_ptr<MacServerManager> hub, PrimaryGreeting greeting)
        : s_(std::move(services)), hub_(std::move(hub)), greeting_(std::move(greeting)) {}

    bool allowsPayload(InboundTransport via) const override { return s_.pairing->allowsPayload(via); }
    bool allowsTransfer(InboundTransport via) const override { return s_.pairing->allowsTransfer(via); }
    std::optional<std::string> displayOwner() const override { return s_.pairing->displayOwnerDeviceID(); }
    bool takesIdentityAtOnce() const override { return false; }
    void handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const override;
    std::string address(InboundTransport via) const override {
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
    class Call;

    HubServices s_;
    std::weak_ptr<MacServerManager> hub_;
    PrimaryGreeting greeting_;
};

// What acts on one of the primary tablet's identity messages, as the route table's rows call
// it: its greeting and proof run in the slot of the link they came by (the peer-to-peer link,
// which has none, on the shared engine alone); the pairing side routes every other kind.
class PairingSideVoucher::Call final : public InboundRoutes::SlotSide {
public:
    Call(const PairingSideVoucher& voucher, InboundTransport via, const Reply& reply)
        : v_(voucher), via_(via), reply_(reply) {}

    void takeGreeting(const LumaroMessage& m) override {
        take(m.as<IdentityHello>(), &TabletSlot::takeGreeting, &SlotGreeting::takeGreeting);
    }
    void takeProof(const LumaroMessage& m) override {
        take(m.as<IdentityProof>(), &TabletSlot::takeProof, &SlotGreeting::takeProof);
    }

    // The slot took the message: a greeting or a proof.
    bool took() const { return taken_; }
    void handOver(const LumaroMessage& m) const { v_.s_.pairing->handle(m, via_, nullptr, v_.address(via_), reply_); }

private:
    template <class Message>
    using InSlot = void (TabletSlot::*)(const Message&, SlotGreeting::Side&, const SlotGreeting::Write&);
    template <class Message>
    using Alone = void (*)(SlotHandshake&, SlotHandshake::Tag, const Message&, SlotGreeting::Side&,
                           const SlotGreeting::Write&);

    // In the slot of the link it came by; on the shared engine alone where the link has none.
    template <class Message>
    void take(const Message* message, InSlot<Message> inSlot, Alone<Message> alone) {
        taken_ = true;
        if (!message || !v_.greeting_) return;
        const auto side = v_.greeting_.side(via_, v_.address(via_));
        // The hub is held for the call: the slot is its.
        const auto hub = v_.hub_.lock();
        if (auto* slot = hub ? hub->primarySlot(via_) : nullptr) {
            (slot->*inSlot)(*message, *side, reply_);
        } else {
            alone(*v_.greeting_.engine, PrimaryGreeting::tag(via_), *message, *side, reply_);
        }
    }

    const PairingSideVoucher& v_;
    InboundTransport via_;
    const Reply& reply_;
    bool taken_ = false;
};

void PairingSideVoucher::handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const {
    Call call(*this, via, reply);
    if (const auto act = InboundRoutes::row(message.kind()).atSlot) act({call, message});
    // Every other kind goes on to the pairing side as it came, which routes it by the same row.
    if (!call.took()) call.handOver(message);
}

// The second slot hands on only its proven, paired tablet's messages, each speaking for that
// tablet alone.
class OwnSlotVoucher final : public SlotVoucher {
public:
    OwnSlotVoucher(HubServices services, std::weak_ptr<MacServerManager> hub)
        : s_(std::move(services)), hub_(std::move(hub)) {}

    bool allowsPayload(InboundTransport) const override { return true; }
    bool allowsTransfer(InboundTransport) const override { return s_.secondary->isReadyForTransfer(); }
    std::optional<std::string> displayOwner() const override {
        if (auto device = this->device()) return device->deviceID;
        return std::nullopt;
    }
    bool takesIdentityAtOnce() const override { return true; }
    void handOverIdentity(const LumaroMessage& message, InboundTransport via, Reply reply) const override {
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

std::shared_ptr<const SlotVoucher> SlotVoucher::pairingSide(HubServices services, std::weak_ptr<MacServerManager> hub,
                                                            PrimaryGreeting greeting) {
    return std::make_shared<PairingSideVoucher>(services.completed(), std::move(hub), std::move(greeting));
}

std::shared_ptr<const SlotVoucher> SlotVoucher::ownSlot(HubServices services, std::weak_ptr<MacServerManager> hub) {
    return std::make_shared<OwnSlotVoucher>(services.completed(), std::move(hub));
}

SlotVouchers SlotVouchers::completed(const HubServices& services, std::weak_ptr<MacServerManager> hub,
                                     const PrimaryGreeting& greeting) const {
    SlotVouchers whole = *this;
    auto& pairing = whole.byKind[static_cast<size_t>(SlotRole::Voucher::pairingSide)];
    auto& own = whole.byKind[static_cast<size_t>(SlotRole::Voucher::ownSlot)];
    if (!pairing) pairing = SlotVoucher::pairingSide(services, hub, greeting);
    if (!own) own = SlotVoucher::ownSlot(services, hub);
    return whole;
}
