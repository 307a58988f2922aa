#include "net/PrimarySession.h"

#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "net/HeartbeatPolicy.h"
#include "net/InboundRoutes.h"
#include "platform/NumberText.h"

namespace {

using lumaro_log::log;

// One identity message of the session's link `via`, as the route table's rows call it: its
// greeting and proof run on the engine the tablet names for them (its own, or a newcomer's on
// that link), with the pairing side as their trust; the pairing side routes every other kind by
// the same row. The tablet's answers go to it on its live links; a newcomer's on its own alone.
class IdentityCall final : public InboundRoutes::SlotSide {
public:
    IdentityCall(const PrimaryGreeting& greeting, InboundTransport via, std::string address,
                 const SlotGreeting::Write& toTablet, const SlotGreeting::Write& onLink)
        : greeting_(greeting), via_(via), address_(std::move(address)), toTablet_(toTablet), onLink_(onLink) {}

    void takeGreeting(const LumaroMessage& m) override {
        taken_ = true;
        const auto* hello = m.as<IdentityHello>();
        if (!hello || !greeting_) return;
        auto& tablet = *greeting_.tablet;
        auto& engine = tablet.greetingEngine(PrimaryGreeting::link(via_), hello->publicKey);
        if (tablet.hasNewcomer(PrimaryGreeting::link(via_)))
            tablet.keepNewcomerGreeting(PrimaryGreeting::link(via_), *hello);
        const auto side = greeting_.side(via_, address_);
        SlotGreeting::takeGreeting(engine, PrimaryGreeting::tag(via_), *hello, *side, reply());
    }
    void takeProof(const LumaroMessage& m) override {
        taken_ = true;
        const auto* proof = m.as<IdentityProof>();
        if (!proof || !greeting_) return;
        auto& tablet = *greeting_.tablet;
        if (tablet.hasNewcomer(PrimaryGreeting::link(via_)))
            tablet.keepNewcomerProof(PrimaryGreeting::link(via_), *proof);
        const auto side = greeting_.side(via_, address_);
        SlotGreeting::takeProof(tablet.proofEngine(PrimaryGreeting::link(via_)), PrimaryGreeting::tag(via_), *proof,
                                *side, reply());
    }

    bool took() const { return taken_; }
    std::string takeAddress() { return std::move(address_); }
    // Where the link's answers go: a newcomer's link hears its own alone.
    const SlotGreeting::Write& reply() const {
        return greeting_ && greeting_.tablet->hasNewcomer(PrimaryGreeting::link(via_)) ? onLink_ : toTablet_;
    }

private:
    const PrimaryGreeting& greeting_;
    InboundTransport via_;
    std::string address_;
    const SlotGreeting::Write& toTablet_;
    const SlotGreeting::Write& onLink_;
    bool taken_ = false;
};

size_t index(InboundTransport via) { return std::min<size_t>(static_cast<size_t>(via), 2); }

}  // namespace

std::shared_ptr<PrimarySession> PrimarySession::make(Environment environment) {
    return std::shared_ptr<PrimarySession>(new PrimarySession(std::move(environment)));
}

void PrimarySession::take(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link) {
    InboundLink::deliver(shared_from_this(), link, message, debug);
}

void PrimarySession::setRoute(Route route) {
    auto shared = route ? std::make_shared<const Route>(std::move(route)) : nullptr;
    std::lock_guard lock(routeLock_);
    route_ = std::move(shared);
}

void PrimarySession::judgeInTurn(const LumaroMessage& message, bool debug, bool identity,
                                 const std::shared_ptr<InboundLink>& link) {
    if (identity) {
        takeIdentity(message, link->via());
        return;
    }
    std::shared_ptr<const Route> route;
    {
        std::lock_guard lock(routeLock_);
        route = route_;
    }
    if (route) (*route)(message, debug, link);
}

void PrimarySession::overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& link) {
    link->refuseOverBound(arrival, env_.clock.uptime());
}

void PrimarySession::takeIdentity(const LumaroMessage& message, InboundTransport via) {
    // The pairing side may answer later (a request the user decides on).
    const SlotGreeting::Write toTablet = [weak = weak_from_this()](const LumaroMessage& answer) {
        if (auto self = weak.lock(); self && self->env_.reply) self->env_.reply(answer);
    };
    const SlotGreeting::Write onLink = [weak = weak_from_this(), via](const LumaroMessage& answer) {
        if (auto self = weak.lock(); self && self->env_.replyOn) self->env_.replyOn(via, answer);
    };
    IdentityCall call(env_.greeting, via, env_.address ? env_.address(via) : std::string(), toTablet, onLink);
    if (const auto act = InboundRoutes::row(message.kind()).atSlot) act({call, message});
    // Every other kind goes on to the pairing side as it came, which routes it by the same row.
    if (!call.took() && env_.pairing) env_.pairing->handle(message, via, nullptr, call.takeAddress(), call.reply());
}

bool PrimarySession::takeOver(InboundTransport via, const std::string& address, const SlotHandshake& from,
                              const IdentityHello& hello, const IdentityProof& proof,
                              const SlotGreeting::Write& reply) {
    if (!env_.greeting) return false;
    const auto side = env_.greeting.side(via, address);
    return SlotGreeting::takeOver(env_.greeting.tablet->engine(), PrimaryGreeting::tag(via), from, hello, proof, *side,
                                  reply);
}

TabletSlot::Identity PrimarySession::identity(InboundTransport via) const {
    TabletSlot::Identity shown;
    if (!env_.pairing) return shown;
    shown.admitted = env_.pairing->allowsPayload(via);
    const auto key = env_.pairing->provenKey(via);
    shown.proven = key.has_value();
    shown.key = key.value_or("");
    return shown;
}

void PrimarySession::connected(std::string_view transport) {
    if (env_.pairing) env_.pairing->notePeerConnected(transport);
    controlLinkCame();
}

void PrimarySession::controlLinkCame() {
    deadline_.arm([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->helloDeadlinePassed();
    });
}

void PrimarySession::disconnected() {
    deadline_.clear();
    if (env_.pairing) env_.pairing->notePeerDisconnected();
}

void PrimarySession::helloDeadlinePassed() {
    if (!env_.pairing) return;
    auto& pairing = *env_.pairing;
    // A tablet that never greeted on any link is an old client: the pairing side's policy judges
    // it, and it stays (it gives way to a proven paired tablet like any holder that proved nothing).
    pairing.noteHelloDeadlinePassed();
    // A client the pairing side let in without an identity (the legacy policy) keeps its link.
    if (pairing.primaryLinkHasProved() || pairing.allowsPayload(InboundTransport::tcp)) return;
    const auto places = places_.lock();
    if (places && places->controlLinkGreeted()) places->closeUnprovenControlLink();
}

void PrimarySession::watchLiveness() {
    stopWatching();
    watch_ = mainQueue().repeating(
        1.0,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->watchTick();
        },
        0.0);
}

void PrimarySession::stopWatching() {
    if (watch_) watch_->cancel();
    watch_.reset();
}

void PrimarySession::watchTick() {
    const auto places = places_.lock();
    if (!places) return;
    const bool reached = places->refreshForWatch();
    if (!pinged_) return;  // a tablet that never pings is never judged by its silence
    if (!reached) {
        suspectSince_.reset();
        return;
    }
    const double t = env_.clock.uptime();
    const double age = t - heardAt();
    using HeartbeatPolicy::probeAfter;
    using HeartbeatPolicy::timeout;
    if (age > probeAfter && age <= timeout) {
        if (!suspectSince_) {
            suspectSince_ = t;
            log("[链路] 静默 " + platform::fixedText(age, 1) + "s（探测阈值 " + platform::fixedText(probeAfter, 1) +
                "s）→ 先主动 ping 探测，暂不断开（宽限到 " + platform::fixedText(timeout, 1) + "s）");
        }
        places->probe();
    } else if (age > timeout) {
        log("[链路] 心跳超时 " + platform::fixedText(age, 1) + "s（探测阈值 " + platform::fixedText(probeAfter, 1) +
            "s / 硬阈值 " + platform::fixedText(timeout, 1) + "s，" +
            (suspectSince_ ? "已探测过但无回应" : "未曾进入怀疑期") +
            "）→ 判定对端已断开，丢弃这条 TCP 连接（监听器仍在，等 iPad 重连）");
        suspectSince_.reset();
        places->dropSilentControlLink();
        inUse(t);  // a link still reachable is judged afresh from here
    } else if (suspectSince_) {
        suspectSince_.reset();
        log("[链路] 静默结束（" + platform::fixedText(age, 1) +
            "s 内有对端消息）→ 探测得到回应，这条连接是好的，取消怀疑");
    }
}

void PrimarySession::heard(InboundTransport via, double at) {
    std::lock_guard lock(heardLock_);
    heardOn_[index(via)] = at;
    heardAt_ = at;
}

void PrimarySession::inUse(double at) {
    std::lock_guard lock(heardLock_);
    heardAt_ = at;
}

double PrimarySession::heardAt() const {
    std::lock_guard lock(heardLock_);
    return heardAt_;
}

double PrimarySession::heardAt(InboundTransport via) const {
    std::lock_guard lock(heardLock_);
    return heardOn_[index(via)];
}
