#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "net/MacServerManager.h"
#include "trust/PairingValues.h"

// The hub's door: where each tablet that dials the control port goes. A free slot takes it; a
// slot whose holder proved nothing gives way to a redial of its own address; anyone else who
// finds both slots taken waits in the waiting room, and only a proof of a paired key there
// gives it a place.

namespace {

using LinkState = platform::ConnectionState;
using lumaro_log::log;

std::string whole(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

}  // namespace

Door::Holders MacServerManager::doorHolders(double at) const {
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
    (void)at;
    return h;
}

void MacServerManager::publishAwaitedHosts() {
    std::vector<std::string> hosts;
    const auto add = [&](const std::string& address) {
        if (!address.empty() && std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(address);
    };
    // Where a paired tablet proved itself last: its session waits for its redial from there,
    // whoever holds the slot meanwhile.
    const auto remember = [&](const std::string& address) {
        if (address.empty()) return;
        std::erase(pairedAddresses_, address);
        pairedAddresses_.insert(pairedAddresses_.begin(), address);
        if (pairedAddresses_.size() > kRememberedPairedAddresses) pairedAddresses_.pop_back();
    };
    const auto primary = session_->identity(InboundTransport::tcp);
    if (primary.proven && primary.admitted) remember(primary_->address());
    if (services_.secondary->isTrusted()) remember(services_.secondary->address());
    if (reservation_ && now() < reservation_->until) add(reservation_->address);
    add(primary_->lastAddress());
    add(services_.secondary->address());
    for (const auto& address : pairedAddresses_) add(address);
    if (hosts == awaitedHosts_) return;
    awaitedHosts_ = hosts;
    if (listener_) listener_->setAwaitedHosts(std::move(hosts));
}

void MacServerManager::accept(platform::StreamConnectionPtr conn) {
    // What the last accept changed is awaited from here; the tick keeps it fresh otherwise.
    struct Publish {
        MacServerManager& hub;
        ~Publish() { hub.publishAwaitedHosts(); }
    } publish{*this};
    const std::string address = peerAddress(*conn);
    const double t = now();
    const std::string shownAddress = address.empty() ? "未知地址" : address;
    // A slot freed for a tablet that proved a paired key waits for its redial.
    if (reservation_ && !(t < reservation_->until)) reservation_.reset();
    const Door::Holders holders = doorHolders(t);
    const Door::Decision decision =
        Door::decide({address, isLocalAddress(address)}, holders, reservation_, recentDials_, t);
    recentDials_ = decision.dials;
    const std::optional<Door::Reservation> reserved = reservation_;
    if (decision.usesReservation) reservation_.reset();

    using Verdict = Door::Verdict;
    Verdict verdict = decision.verdict;
    switch (verdict) {
        case Verdict::coolingDown:
            logAtTheDoor("[链路] ⛔️ 主连接秒级重复拨号（" + address + "，10s 内 " +
                             std::to_string(recentDials_.rapid.size()) +
                             " 次）⇒ 保留当前会话、先让这一条在等候区表明身份（防会话反复重建导致卡顿 / 打字延迟）",
                         primaryBurstLog_);
            toWaitingRoom(std::move(conn), address, t);
            return;
        case Verdict::refuseRapid:
            logAtTheDoor("[链路] ⛔️ 主连接秒级重复拨号（" + address + "，10s 内 " +
                             std::to_string(recentDials_.rapid.size()) +
                             " 次）⇒ 保留当前会话、静默取消这一条（防会话反复重建导致卡顿 / 打字延迟）",
                         primaryBurstLog_);
            toWaitingRoom(std::move(conn), address, t, true);
            return;
        case Verdict::keptForAnother:
            logAtTheDoor("[配对] ⛔️ 空出的槽位留给刚证明已配对的设备（" + reserved->address +
                         "）⇒ 静默取消这条（" + shownAddress + "）");
            conn->cancel();
            return;
        case Verdict::refuseSimulator:
            logAtTheDoor("[配对] ⛔️ 拒绝本机地址（" + address +
                         "）的接入 —— 那是在这台 Mac 上跑的 iOS 模拟器，不该跟真机抢；当前 " +
                         holders.primaryLastAddress + " 保持服务");
            rejectAsReplaced(conn, LMText("正在为一台真机服务"));
            return;
        default:
            break;
    }

    // A display request held back while the gate is shut (so for no proven tablet) goes.
    clearDeferredHandshake();

    if (verdict == Verdict::second) {
        // What was evicted may still be waiting out its farewell; the same tablet's older link
        // goes as a redial's does.
        services_.secondary->close(reserved && reserved->sameTablet ? "被同一台设备的新连接接替"
                                                                    : "让位给已配对的设备");
        if (!attachSecond(conn, address)) conn->cancel();
        return;
    }
    if (verdict == Verdict::offerSecond) {
        if (attachSecond(conn, address)) return;
        verdict = decision.ifOccupied;
    }
    if (verdict == Verdict::waitingRoom) {
        toWaitingRoom(std::move(conn), address, t);
        return;
    }

    // The new tablet takes the primary slot.
    if (holders.primary.present) farewellPrimary(primary_->connection(), holders.primary, t);

    // The time to prove an identity runs per address: a silent socket that redials its own
    // address does not start it afresh by replacing itself.
    const auto& old = holders.primary;
    const bool sameUnproven = !address.empty() && helloClock_.address == address && old.present &&
                              old.address == address && (old.rank == SlotRanking::Rank::unproven || !old.spoke);
    if (!sameUnproven) helloClock_ = HelloClock{address, t};

    primary_->attach(std::move(conn), address, true);
    // The new link is in use from here, not only once its ready report has come round the main
    // queue: a second tablet dialling in meanwhile must find it alive and take the second slot,
    // not replace it.
    session_->inUse(now());
    // Before the first byte is read: the new tablet's first frames must meet a shut gate.
    notePrimaryLinkReplaced();
    primary_->applyFrameLimit(session_->identity(InboundTransport::tcp).admitted);
    primary_->connection()->start();
}

bool MacServerManager::attachSecond(const platform::StreamConnectionPtr& conn, const std::string& address) {
    if (services_.secondary->attach(conn, address) != MacSecondaryPeerSeam::AttachOutcome::attached) return false;
    logAtTheDoor("[链路] 第二台设备接入（" + (address.empty() ? std::string("未知地址") : address) +
                 "）⇒ 双设备并行（主连接保持服务）");
    return true;
}

void MacServerManager::logAtTheDoor(std::string line, unsigned site, const char* file) {
    auto& throttle = doorLogs_
                         .try_emplace({std::string_view(file), site}, 1.0, platform::LogThrottle::Gap::atLeast,
                                      platform::LogThrottle::kNever)
                         .first->second;
    logAtTheDoor(std::move(line), throttle);
}

void MacServerManager::logAtTheDoor(std::string line, platform::LogThrottle& throttle) {
    if (auto out = lumaro_log::throttled(throttle, now(), std::move(line), "个连接的处理未逐条记录")) log(*out);
}

SlotRanking::Holder MacServerManager::primaryHolder(double at) const {
    // Its own silence: another tablet's traffic says nothing of this one.
    return primary_->holder(session_->identity(InboundTransport::tcp),
                            !(at - primary_->lastInboundAt() < SlotRanking::silentAfter));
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

void MacServerManager::toWaitingRoom(platform::StreamConnectionPtr conn, const std::string& address, double at,
                                     bool onProbation) {
    const std::string shown = address.empty() ? "未知地址" : address;
    waitingRoom_.keepOnly(waitingLinks_.open(), at);
    const uint64_t id = ++lastWaitingID_;
    const auto admission =
        waitingRoom_.admit(id, address, at, [this](uint64_t waiting) { return waitingLinks_.shown(waiting); });
    if (admission.displaced) waitingLinks_.close(*admission.displaced, "等候区满了，给新来的让位");
    const auto refuse = [&] {
        // Turned away already, in its own line.
        if (onProbation) return conn->cancel();
        const double activity = session_->heardAt();
        logAtTheDoor("[配对] ⛔️ 两个槽位都满了（" + shown + "），主连接 " + whole(at - activity) +
                     "s 前还有上行 ⇒ 保留现状、静默取消这条（不再互踢）");
        conn->cancel();
    };
    if (admission.verdict != WaitingRoom::Verdict::admitted) return refuse();
    auto proven = [weak = weakSelf(), id, address](const WaitingLink::DeviceInfo& card) {
        if (auto self = weak.lock()) self->waitingProvedPaired(id, address, card);
    };
    if (!waitingLinks_.admit(conn, address, id, std::move(proven))) {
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
        self->waitingLinks_.close(id, "没在 " + whole(SlotRanking::waitingDeadline) + "s 内证明已配对的身份");
    });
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

void MacServerManager::yieldPrimaryTo(const std::string& shown) {
    const double t = now();
    const Door::Holders holders = doorHolders(t);
    const auto& holder = holders.primary;
    if (!holder.present) return;
    const double age = t - holder.heardAt;
    const auto how = Door::oldPrimary(holder, t);
    auto old = takePrimaryLink();
    releaseTransientState();
    if (how == Door::OldPrimary::tell) {
        logAtTheDoor("[配对] 已配对的设备（" + shown + "）证明了身份 ⇒ 主连接上" + "未配对的设备让位，等它重连接入");
        if (old) {
            old->send(LumaroMessage::sessionTerminated(
                {SessionTerminationReason::replacedByOtherClient, LMText("另一台设备接管了这台 Mac")}));
            main().asyncAfter(Door::kFarewell, [old] { old->cancel(); });
        }
    } else {
        // A holder gone silent (paired or not) hears nothing: its tablet comes back as usual.
        logAtTheDoor("[配对] 旧连接已 " + whole(age) +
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
    // A slot kept for a proven paired tablet stays kept for it.
    if (isStopping_ || (reservation_ && t < reservation_->until)) return;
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

void MacServerManager::rejectAsReplaced(platform::StreamConnectionPtr connection,
                                        std::optional<std::string> shownReason) {
    // A link told why it is refused stays open for a while: a flood of them is closed at once.
    if (refusalsOpen_ >= kMaxRefusalsOpen) {
        connection->cancel();
        return;
    }
    const std::string why = shownReason ? *shownReason : LMText("这台 Mac 正在被另一台设备使用");
    auto link = TCPConnection::make(std::move(connection), environment_.executor);
    ++refusalsOpen_;
    auto sent = std::make_shared<std::atomic<bool>>(false);
    platform::Queue* mainQueue = &main();
    std::weak_ptr<TCPConnection> weakLink = link;
    link->setOnStateChange([weakLink, sent, why, mainQueue](LinkState state, std::error_code) {
        auto refused = weakLink.lock();
        if (!refused) return;
        if (state == LinkState::ready) {
            if (sent->exchange(true)) return;
            refused->send(LumaroMessage::sessionTerminated({SessionTerminationReason::replacedByOtherClient, why}));
            mainQueue->asyncAfter(Door::kRefusalFarewell, [refused] {
                refused->setOnStateChange(nullptr);
                refused->cancel();
            });
        } else if (state == LinkState::failed || state == LinkState::cancelled) {
            refused->setOnStateChange(nullptr);
            refused->cancel();
        }
    });
    link->start();
    // Holds the link until then: a tablet that never completes its side is not kept.
    mainQueue->asyncAfter(Door::kRefusalHold, [link, weak = weakSelf()] {
        link->setOnStateChange(nullptr);
        link->cancel();
        if (auto self = weak.lock()) --self->refusalsOpen_;
    });
}

std::string MacServerManager::primaryAddress() const { return primary_->address(); }

std::string MacServerManager::peerAddress(const platform::StreamConnection& connection) {
    return connection.remoteHost();
}

bool MacServerManager::isLocalAddress(const std::string& address) const {
    if (address.empty()) return false;
    if (address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0) return true;
    return hostIPv4Addresses().count(address) != 0;
}

std::set<std::string> MacServerManager::hostIPv4Addresses() const {
    std::set<std::string> out{"127.0.0.1"};
    if (const auto list = environment_.interfaces.addresses()) {
        for (const auto& entry : *list) {
            if (entry.isIPv4) out.insert(entry.address);
        }
    }
    return out;
}
