#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"
#include "l10n/LMText.h"
#include "net/MacServerManager.h"
#include "trust/SlotGreeting.h"

// The hub's places as the door acts on them: who holds each slot, the newcomer the door seats
// there or sends to the waiting room, and placement by proof. A tablet that proved a key outside
// the place it earned (in the waiting room, or in the second slot with the primary's own key)
// moves there, its connection and what it proved with it. It is served on the link it proved
// itself on; nobody is asked to redial.

namespace {

using lumaro_log::log;

std::string wholeSecondsOf(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

LumaroMessage replacedFarewell() {
    return LumaroMessage::sessionTerminated(
        {SessionTerminationReason::replacedByOtherClient, LMText("另一台设备接管了这台 Mac")});
}

void cancelMoved(MovedSession& moved) {
    if (!moved.link) return;
    moved.link->setOnMessage(nullptr);
    moved.link->setOnStateChange(nullptr);
    moved.link->cancel();
}

}  // namespace

Door::Holders MacServerManager::doorHolders() const {
    Door::Holders h;
    const auto held = primary_->link();
    h.primary.present = held.first != nullptr;
    h.primary.up = held.second;
    h.primary.address = primary_->address();
    h.primary.rank = primary_->holder(session_->identity(InboundTransport::tcp), false).rank;
    h.primary.spoke = primary_->hasSpoken();
    // A link that spoke and proved a key greeted on it, whatever its own books say.
    const bool proven = h.primary.rank == SlotRanking::Rank::stranger || h.primary.rank == SlotRanking::Rank::paired;
    h.primary.greeted = primary_->hasGreeted() || (h.primary.spoke && proven);
    h.primary.heardAt = primary_->lastInboundAt();
    h.primaryLastAddress = primary_->lastAddress();
    h.primary.local = isLocalAddress(h.primaryLastAddress);
    const auto& second = *services_.secondary;
    if (second.attachedAt()) {
        h.second.present = true;
        h.second.up = true;
        h.second.address = second.address();
        h.second.rank = secondHolder().rank;
    }
    h.lastActivity = session_->heardAt();
    return h;
}

Door::Awaited MacServerManager::awaitedAddresses() const {
    Door::Awaited awaited;
    const auto primary = session_->identity(InboundTransport::tcp);
    if (primary.proven && primary.admitted) awaited.provenPaired.push_back(primary_->address());
    if (services_.secondary->isTrusted()) awaited.provenPaired.push_back(services_.secondary->address());
    awaited.primaryLast = primary_->lastAddress();
    awaited.second = services_.secondary->address();
    return awaited;
}

SlotRanking::Holder MacServerManager::primaryHolder(double at) const {
    // Its own silence: another tablet's traffic says nothing of this one.
    const auto held = primary_->holder(session_->identity(InboundTransport::tcp),
                                       !(at - primary_->lastInboundAt() < SlotRanking::silentAfter));
    if (held.rank == SlotRanking::Rank::paired) return held;
    // The primary is its tablet's session, whichever of its links it is let in on.
    for (const auto via : {InboundTransport::usb, InboundTransport::multipeer}) {
        if (!session_->admits(via)) continue;
        return {SlotRanking::Rank::paired, session_->identity(via).key,
                !(at - session_->heardAt(via) < SlotRanking::silentAfter)};
    }
    return held;
}

SlotRanking::Holder MacServerManager::secondHolder() const {
    using SlotRanking::Rank;
    const auto& slot = *services_.secondary;
    if (!slot.attachedAt()) return {};
    SlotRanking::Holder h;
    h.rank = slot.isTrusted() ? Rank::paired : slot.isVerified() ? Rank::stranger : Rank::unproven;
    h.key = slot.provenKey().value_or("");
    return h;
}

void MacServerManager::attachPrimary(platform::StreamConnectionPtr conn, const std::string& address,
                                     const Door::Holder& old, double t) {
    // A holder that came a moment ago and has said nothing had no time to greet: the redial of
    // its address may be another device there, so it goes on to prove itself in the room, what it
    // sent meanwhile with it, instead of being closed before its greeting is read.
    if (old.present && !old.spoke && t - old.heardAt < Door::kProbation) {
        releaseTransientState();
        if (auto moved = primary_->release()) moveToWaitingRoom(std::move(*moved), t);
    } else if (old.present) {
        farewellPrimary(primary_->connection(), old, t);
    }
    primary_->attach(std::move(conn), address, true);
    // The new link is in use from here, not only once its ready report has come round the main
    // queue: a second tablet dialling in meanwhile must find it alive and take the second slot,
    // not replace it.
    session_->inUse(now());
    // Before the first byte is read: the new tablet's first frames must meet a shut gate.
    notePrimaryLinkReplaced();
    primary_->applyFrameLimit(session_->admits(InboundTransport::tcp));
    primary_->connection()->start();
}

bool MacServerManager::attachSecond(const platform::StreamConnectionPtr& conn, const std::string& address) {
    // As in the primary: a link of this address that came a moment ago and has said nothing may
    // be another device there, so it goes on to prove itself in the room instead of being closed
    // for the redial before its greeting is read.
    services_.secondary->releaseUnspoken(address, Door::kProbation,
                                         [&](MovedSession& moved) { moveToWaitingRoom(std::move(moved), now()); });
    return services_.secondary->attach(conn, address) == MacSecondaryPeerSeam::AttachOutcome::attached;
}

void MacServerManager::toWaitingRoom(platform::StreamConnectionPtr conn, const std::string& address, double at,
                                     bool onProbation) {
    waitInRoom(
        address, at, onProbation,
        [&](uint64_t id, WaitingLinks::ProvenPaired proven) {
            return waitingLinks_.admit(conn, address, id, std::move(proven));
        },
        [&] { conn->cancel(); });
}

void MacServerManager::waitInRoom(const std::string& address, double at, bool onProbation,
                                  const std::function<bool(uint64_t, WaitingLinks::ProvenPaired)>& enter,
                                  const std::function<void()>& cancel) {
    const std::string shown = address.empty() ? "未知地址" : address;
    waitingRoom_.keepOnly(waitingLinks_.open(), at);
    const uint64_t id = ++lastWaitingID_;
    const auto admission = waitingRoom_.admit(
        id, address, at, [this](uint64_t waiting) { return waitingLinks_.shown(waiting); },
        door_->pairedTabletDialsFrom(address));
    if (admission.displaced) waitingLinks_.close(*admission.displaced, "等候区满了，给新来的让位");
    const auto refuse = [&] {
        // Turned away already, in its own line.
        if (onProbation) return cancel();
        const double activity = session_->heardAt();
        logAtTheDoor("[配对] ⛔️ 两个槽位都满了（" + shown + "），主连接 " +
                     wholeSecondsOf(at - activity) + "s 前还有上行 ⇒ 保留现状、静默取消这条（不再互踢）");
        cancel();
    };
    if (admission.verdict != WaitingRoom::Verdict::admitted) return refuse();
    auto proven = [weak = weakSelf(), id, address](const WaitingLink::DeviceInfo& card) {
        if (auto self = weak.lock()) self->waitingProvedPaired(id, address, card);
    };
    if (!enter(id, std::move(proven))) {
        waitingRoom_.leave(id, at);
        return refuse();
    }
    if (onProbation) {
        // Only a greeting at once keeps it: an old client's redial is closed without a word.
        main().asyncAfter(Door::kProbation, [weak = weakSelf(), id] {
            auto self = weak.lock();
            if (!self || !self->waitingRoom_.contains(id) || self->waitingLinks_.greeted(id)) return;
            self->waitingRoom_.leave(id, self->now());
            self->waitingLinks_.close(id, "主连接秒级重复拨号");
        });
    } else {
        logAtTheDoor("[配对] 槽位都有人 ⇒ 先让新来的（" + shown + "）在等候区表明身份：证明了已配对的钥匙才给它槽位");
    }
    main().asyncAfter(admission.deadlineAt - at, [weak = weakSelf(), id] {
        auto self = weak.lock();
        if (!self || !self->waitingRoom_.contains(id)) return;
        self->waitingRoom_.leave(id, self->now());
        self->waitingLinks_.close(id, "没在 " + wholeSecondsOf(SlotRanking::waitingDeadline) + "s 内证明已配对的身份");
    });
}

void MacServerManager::moveToWaitingRoom(MovedSession moved, double at) {
    const std::string address = moved.address;
    waitInRoom(
        address, at, false,
        [&](uint64_t id, WaitingLinks::ProvenPaired proven) {
            return waitingLinks_.takeIn(moved, address, id, std::move(proven));
        },
        [&] { cancelMoved(moved); });
}

std::vector<MacServerManager::WaitingLinkSnapshot> MacServerManager::waitingLinks() const {
    std::vector<WaitingLinkSnapshot> out;
    const auto open = waitingLinks_.open();
    for (const uint64_t id : waitingRoom_.oldestFirst()) {
        if (std::find(open.begin(), open.end(), id) == open.end()) continue;
        out.push_back({waitingRoom_.addressOf(id).value_or(""), waitingLinks_.proof(id)});
    }
    return out;
}

bool MacServerManager::takeSecondAsPrimaryRedial() {
    if (isStopping_ || !session_->greeting()) return false;
    const std::string address = services_.secondary->address();
    if (door_->holdsOffProvenRedial(address, now())) {
        door_->logRedialKept(address);
        services_.secondary->close("与主设备重复");
        return true;
    }
    const std::string shown = address.empty() ? "未知地址" : address;
    return services_.secondary->moveOut([&](MovedSession& moved) { placeInPrimary(std::move(moved), true, shown); });
}

void MacServerManager::waitingProvedPaired(uint64_t id, const std::string& address,
                                           const WaitingLink::DeviceInfo& card) {
    if (!waitingRoom_.contains(id)) return;
    // Where the tablet ends up is awaited from here, whichever way it went.
    struct Publish {
        MacServerManager& hub;
        ~Publish() { hub.publishAwaitedHosts(); }
    } publish{*this};
    const double t = now();
    waitingRoom_.leave(id, t);
    waitingRoom_.forgive(address);
    const std::string shown = address.empty() ? "未知地址" : address;
    using SlotRanking::Place;
    using SlotRanking::Rank;
    const auto primary = primaryHolder(t);
    const auto second = secondHolder();
    const auto placement = SlotRanking::placeProvenPaired(primary, second, card.fingerprint);
    if (placement.place == Place::none) {
        log("[配对] 已配对的设备（" + shown + "）证明了身份，但两个槽位此刻都有人要用 ⇒ 请它稍后重连");
        waitingLinks_.close(id, "两个槽位都有人要用");
        return;
    }
    const bool samePrimary =
        placement.place == Place::primary && primary.rank == Rank::paired && primary.key == card.fingerprint;
    // The primary's own tablet redialling many times a second: its session goes on.
    if (samePrimary && door_->holdsOffProvenRedial(address, t)) {
        door_->logRedialKept(address);
        waitingLinks_.close(id, "主连接秒级重复拨号");
        return;
    }
    auto moved = waitingLinks_.moveOut(id);
    if (!moved) {
        waitingLinks_.close(id, "没有可带走的身份证明");
        return;
    }
    if (placement.place == Place::primary) {
        placeInPrimary(std::move(*moved), samePrimary, shown);
        return;
    }
    // The second slot: what holds it goes at once.
    if (second.rank != Rank::free) {
        if (second.rank == Rank::paired && second.key == card.fingerprint) {
            services_.secondary->close("被同一台设备的新连接接替");
        } else if (second.rank == Rank::paired) {
            // A paired tablet gone silent there: no farewell that would stop its own redial.
            services_.secondary->close("旧连接已成僵尸");
        } else {
            log("[配对] 已配对的设备（" + shown + "）证明了身份 ⇒ 第二个槽位里未配对的设备让位");
            services_.secondary->send(replacedFarewell());
            services_.secondary->close("让位给已配对的设备");
        }
    }
    if (!services_.secondary->takeIn(*moved)) cancelMoved(*moved);
}

void MacServerManager::placeInFreedSlot(Door::Slot freed, uint64_t id, const std::string& shown) {
    auto moved = waitingLinks_.moveOut(id);
    if (!moved) return waitingLinks_.close(id, "没有可带走的身份证明");
    if (freed == Door::Slot::primary) return placeInPrimary(std::move(*moved), false, shown);
    if (!services_.secondary->takeIn(*moved)) cancelMoved(*moved);
}

void MacServerManager::yieldPrimaryTo(const std::string& shown) {
    const double t = now();
    const Door::Holders holders = doorHolders();
    const auto& holder = holders.primary;
    if (!holder.present) return;
    const double age = t - holder.heardAt;
    const auto how = Door::oldPrimary(holder, t);
    auto old = takePrimaryLink();
    releaseTransientState();
    if (how == Door::OldPrimary::tell) {
        logAtTheDoor("[配对] 已配对的设备（" + shown + "）证明了身份 ⇒ 主连接上" + "未配对的设备让位，等它重连接入");
        if (old) farewellAndClose(old, replacedFarewell());
    } else {
        // A holder gone silent (paired or not) hears nothing: its tablet comes back as usual.
        logAtTheDoor("[配对] 旧连接已 " + wholeSecondsOf(age) +
                     "s 无上行 ⇒ 判定僵尸，静默拆线（不按「被顶替」处理，对端会正常重连）");
        if (old) old->cancel();
    }
    refreshState();
    writeLinkedTabletFile();
}

void MacServerManager::offerFreedSlot() {
    main().async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->offerFreedSlotNow();
    });
}

void MacServerManager::offerFreedSlotNow() {
    using SlotRanking::Rank;
    const double t = now();
    if (isStopping_) return;
    std::optional<Door::Slot> freed;
    if (primaryHolder(t).rank == Rank::free) {
        freed = Door::Slot::primary;
    } else if (secondHolder().rank == Rank::free) {
        freed = Door::Slot::second;
    }
    if (!freed) return;
    waitingRoom_.keepOnly(waitingLinks_.open(), t);
    const auto ids = waitingRoom_.oldestFirst();
    std::vector<Rank> ranks;
    for (const uint64_t id : ids) {
        using Proof = WaitingLinks::WaitingProof;
        const Proof proof = waitingLinks_.proof(id);
        ranks.push_back(proof == Proof::pairedKey     ? Rank::paired
                        : proof == Proof::unpairedKey ? Rank::stranger
                                                      : Rank::unproven);
    }
    const auto pick = SlotRanking::offeredFreedSlot(ranks);
    if (!pick) return;
    const uint64_t id = ids[*pick];
    const std::string address = waitingRoom_.addressOf(id).value_or("");
    waitingRoom_.leave(id, t);
    if (ranks[*pick] == Rank::paired) waitingRoom_.forgive(address);
    const std::string shown = address.empty() ? "未知地址" : address;
    log("[配对] 槽位空出来了 ⇒ 交给等候区里已证明身份的设备（" + shown + "）");
    placeInFreedSlot(*freed, id, shown);
    publishAwaitedHosts();
}

void MacServerManager::farewellPrimary(const std::shared_ptr<TCPConnection>& old, const Door::Holder& holder,
                                       double at) {
    if (!old) return;
    const double age = at - holder.heardAt;
    // Whatever the old tablet held down must not stay pressed for the new one.
    releaseTransientState();
    switch (Door::oldPrimary(holder, at)) {
        case Door::OldPrimary::tell:
            logAtTheDoor("[配对] 新 iPad 接入 ⇒ 旧对端（" + wholeSecondsOf(age) +
                         "s 前还有上行）按「被顶替」结束会话（不禁止其回前台后重连）");
            farewellAndClose(old, replacedFarewell());
            break;
        case Door::OldPrimary::zombie:
            logAtTheDoor("[配对] 旧连接已 " + wholeSecondsOf(age) +
                         "s 无上行 ⇒ 判定僵尸，静默拆线（不按「被顶替」处理，对端会正常重连）");
            old->cancel();
            break;
        case Door::OldPrimary::cancel:
        case Door::OldPrimary::none:
            old->cancel();
            break;
    }
}

void MacServerManager::placeInPrimary(MovedSession moved, bool sameTablet, const std::string& shown) {
    if (!session_->greeting() || !moved.engine) return cancelMoved(moved);
    const double t = now();
    const Door::Holders holders = doorHolders();
    if (holders.primary.present) {
        if (sameTablet) {
            // Its own older link goes as any replaced primary does.
            farewellPrimary(takePrimaryLink(), holders.primary, t);
        } else {
            yieldPrimaryTo(shown);
        }
    }
    // Another tablet takes the primary: the one before it is told on each of its other links,
    // and they close; none is left open with its proof gone.
    if (!sameTablet) endSessionBesideControlLink(t);
    // A display request held back for the previous tablet goes.
    clearDeferredHandshake();
    const std::string address = moved.address;
    const IdentityHello hello = moved.greeting;
    const IdentityProof proof = moved.proof;
    const SlotHandshake from(*moved.engine);
    if (auto old = primary_->moveIn(std::move(moved), true)) old->cancel();
    session_->inUse(now());
    // The pairing side hears a new link come up, then the greeting and proof it brought.
    notePrimaryLinkReplaced();
    refreshState();
    std::weak_ptr<TCPConnection> link = primary_->connection();
    session_->takeOver(InboundTransport::tcp, address, from, hello, proof, [link](const LumaroMessage& message) {
        if (auto l = link.lock()) l->send(message);
    });
    primary_->applyFrameLimit(session_->admits(InboundTransport::tcp));
    // It is up already: what a primary link gets once it reports ready.
    logAtTheDoor("[链路] TCP 已连接（iPad 接上来了）");
    listenerRestartDelay_ = 20.0;
    tcpEverConnected_ = true;
    linkCameUp();
    writeLinkedTabletFile();
    primary_->resumeFrames();
}

void MacServerManager::sendOnPrimaryLink(InboundTransport via, const LumaroMessage& message) {
    switch (via) {
        case InboundTransport::tcp:
            if (auto link = primary_->connection()) link->send(message);
            break;
        case InboundTransport::usb:
            if (auto link = usb_->connection()) link->send(message);
            break;
        case InboundTransport::multipeer:
            services_.multipeer->send(MessageCodec::encode(message), true);
            break;
    }
}

void MacServerManager::placeNewcomer(InboundTransport via) {
    if (isStopping_ || !session_->greeting()) return;
    auto& tablet = *session_->greeting().tablet;
    const auto link = PrimaryGreeting::link(via);
    const auto& card = tablet.newcomerCard(link);
    const auto& hello = tablet.newcomerGreeting(link);
    const auto& proof = tablet.newcomerProof(link);
    if (!card || !hello || !proof || !tablet.provedItsKey(link)) return;
    TabletSlot* slot = via == InboundTransport::tcp   ? primary_.get()
                       : via == InboundTransport::usb ? usb_.get()
                                                      : nullptr;
    const std::string address = slot ? slot->address() : std::string();
    const std::string shown = address.empty() ? "未知地址" : address;
    // The second slot takes it as it takes a paired tablet proven in the waiting room; a
    // peer-to-peer peer cannot move, nor a tablet without the Mac's identity to judge it there.
    const bool movable = slot && environment_.identity && secondHolder().rank == SlotRanking::Rank::free;
    auto moved = movable ? slot->release() : std::nullopt;
    if (moved) {
        moved->greeting = *hello;
        moved->proof = *proof;
        moved->card = {card->deviceID, card->name, card->model, card->appVersion, card->fingerprint, 0};
        moved->identity = {true, true, card->fingerprint};
        moved->trustedAtGreeting = true;
        moved->engine.emplace(secondSlotEngine(tablet.proofEngine(link), *proof));
    }
    const auto left = slot ? slot->connection() : nullptr;
    // Nothing of it stays with the tablet's session: its place is empty, or it is leaving.
    services_.pairing->noteLinkReplaced(via);
    if (moved) {
        log("[配对] 已配对的设备（" + shown + "）在主设备的连接旁证明了身份 ⇒ 交给第二个槽位（主连接保持服务）");
        if (!services_.secondary->takeIn(*moved)) cancelMoved(*moved);
        refreshState();
        publishAwaitedHosts();
        return;
    }
    log("[配对] 已配对的设备（" + shown + "）证明了身份，但两个槽位此刻都有人要用 ⇒ 请它稍后重连");
    const auto farewell = LumaroMessage::sessionTerminated(
        {SessionTerminationReason::replacedByOtherClient, LMText("这台 Mac 正在被另一台设备使用")});
    if (!left) return farewellPeerToPeer(farewell);
    farewellAndClose(left, farewell);
}

void MacServerManager::farewellAndClose(const std::shared_ptr<TCPConnection>& link, const LumaroMessage& farewell) {
    link->send(farewell);
    main().asyncAfter(Door::kFarewell, [link] { link->cancel(); });
}

void MacServerManager::farewellPeerToPeer(const std::optional<LumaroMessage>& farewell) {
    if (farewell) services_.multipeer->send(MessageCodec::encode(*farewell), true);
    main().asyncAfter(farewell ? Door::kFarewell : 0.0, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->services_.multipeer->disconnectPeers();
    });
}

SlotHandshake MacServerManager::secondSlotEngine(const SlotHandshake& from, const IdentityProof& proof) const {
    // The second slot judges by its own rules from here: the greeting and answer come along, and
    // the proof the tablet made over that answer holds again.
    SlotHandshake engine(
        {environment_.clock, environment_.identity, environment_.appVersion, SlotRole::secondTablet().handshake});
    engine.takeOver(from, 0);
    engine.judge(proof, 0);
    return engine;
}

void MacServerManager::endSessionBesideControlLink(double at) {
    for (const auto via : {InboundTransport::usb, InboundTransport::multipeer}) {
        if (!session_->identity(via).proven) continue;
        // A link gone silent hears nothing, as a replaced primary does: its tablet redials.
        const bool heard = at - session_->heardAt(via) < SlotRanking::silentAfter;
        if (via == InboundTransport::usb) {
            const auto tunnel = usb_->connection();
            if (!tunnel) continue;
            if (heard) {
                farewellAndClose(tunnel, replacedFarewell());
            } else {
                tunnel->cancel();
            }
            continue;
        }
        if (!services_.multipeer->isPeerConnected()) continue;
        farewellPeerToPeer(heard ? std::optional(replacedFarewell()) : std::nullopt);
    }
}
