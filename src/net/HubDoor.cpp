#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "net/MacServerManager.h"

// The hub's door: where each tablet that dials the control port goes. A free slot takes it; a
// slot whose holder proved nothing gives way to a redial of its own address; anyone else who
// finds both slots taken waits in the waiting room, and only a proof of a paired key there
// gives it a place.

namespace {

using LinkState = platform::ConnectionState;
using lumaro_log::log;

std::string whole(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

}  // namespace

void MacServerManager::accept(platform::StreamConnectionPtr conn) {
    const std::string address = peerAddress(*conn);
    const double t = now();
    const double activity = lastPeerActivityAt_.load();
    const bool alive = activity > 0 && t - activity < 20;
    const std::string currentAddress = primary_->lastAddress();
    const bool otherDevice = address.empty() || address != currentAddress;
    const auto held = primary_->link();
    const std::shared_ptr<TCPConnection> current = held.first;
    const bool up = held.second;

    const std::string shownAddress = address.empty() ? "未知地址" : address;
    // A slot freed for a tablet that proved a paired key waits for its redial.
    if (reservation_ && !(t < reservation_->until)) reservation_.reset();
    const std::optional<ReservedSlot> reservedForThis =
        reservation_ && !address.empty() && reservation_->address == address ? std::optional(reservation_->slot)
                                                                             : std::nullopt;
    // A plain flag and slot: GCC's optimiser takes an optional enum here for uninitialised.
    const bool reservedForAnother = reservation_ && !reservedForThis;
    const ReservedSlot anotherSlot = reservedForAnother ? reservation_->slot : ReservedSlot::primary;
    // A tablet redialling its own working session many times a second is held off.
    if (!reservedForThis && !otherDevice && current && up && activity > 0 && t - activity < 3) {
        primaryBurstAccepts_.push_back(t);
        std::erase_if(primaryBurstAccepts_, [t](double at) { return t - at > 10; });
        if (primaryBurstAccepts_.size() > 2) primaryBurstCooldownUntil_ = t + 8;
        if (t < primaryBurstCooldownUntil_) {
            logAtTheDoor("[链路] ⛔️ 主连接秒级重复拨号（" + address + "，10s 内 " +
                             std::to_string(primaryBurstAccepts_.size()) +
                             " 次）⇒ 保留当前会话、静默取消这一条（防会话反复重建导致卡顿 / 打字延迟）",
                         primaryBurstLog_);
            conn->cancel();
            return;
        }
    }

    // A display request held back while the gate is shut (so for no proven tablet) goes.
    clearDeferredHandshake();

    if (reservedForThis) reservation_.reset();
    if (reservedForThis == ReservedSlot::second) {
        // What was evicted may still be waiting out its farewell.
        services_.secondary->close("让位给已配对的设备");
        if (!attachSecond(conn, address)) conn->cancel();
        return;
    }
    if (reservedForAnother &&
        (anotherSlot == ReservedSlot::second ? current && up && otherDevice && alive : !(current && up))) {
        if (!reservation_->paired) {
            toWaitingRoom(std::move(conn), address, t);
            return;
        }
        logAtTheDoor("[配对] ⛔️ 空出的槽位留给刚证明已配对的设备（" + reservation_->address +
                     "）⇒ 静默取消这条（" + shownAddress + "）");
        conn->cancel();
        return;
    }
    if (current && up && otherDevice && !reservedForThis) {
        if (isLocalAddress(address) && !isLocalAddress(currentAddress)) {
            logAtTheDoor("[配对] ⛔️ 拒绝本机地址（" + address +
                         "）的接入 —— 那是在这台 Mac 上跑的 iOS 模拟器，不该跟真机抢；当前 " + currentAddress +
                         " 保持服务");
            rejectAsReplaced(conn, LMText("正在为一台真机服务"));
            return;
        }
        if (alive) {
            if (attachSecond(conn, address)) return;
            if (activity > 0 && t - activity < SlotRanking::silentAfter) {
                toWaitingRoom(std::move(conn), address, t);
                return;
            }
        }
    }
    // The primary's own address dials again: a tablet that proved a paired key on the primary
    // keeps its session until the newcomer proved that same key.
    if (current && up && !otherDevice && !reservedForThis && !SlotRanking::redialReplacesAtOnce(primaryHolder(t))) {
        toWaitingRoom(std::move(conn), address, t);
        return;
    }

    // The new tablet takes the primary slot.
    const double lastActivity = lastPeerActivityAt_.load();
    const double age = now() - lastActivity;
    if (current) {
        // Whatever the old tablet held down must not stay pressed for the new one.
        releaseTransientState();
        if (!up) {
            current->cancel();
        } else if (lastActivity > 0 && age < SlotRanking::silentAfter) {
            current->send(LumaroMessage::sessionTerminated(
                {SessionTerminationReason::replacedByOtherClient, LMText("另一台设备接管了这台 Mac")}));
            log("[配对] 新 iPad 接入 ⇒ 旧对端（" + whole(age) +
                "s 前还有上行）按「被顶替」结束会话（不禁止其回前台后重连）");
            main().asyncAfter(0.15, [current] { current->cancel(); });
        } else {
            log("[配对] 旧连接已 " + whole(age) +
                "s 无上行 ⇒ 判定僵尸，静默拆线（不按「被顶替」处理，对端会正常重连）");
            current->cancel();
        }
    }

    primary_->attach(std::move(conn), address, true);
    // The new link is in use from here, not only once its ready report has come round the main
    // queue: a second tablet dialling in meanwhile must find it alive and take the second slot,
    // not replace it.
    lastPeerActivityAt_ = now();
    // Before the first byte is read: the new tablet's first frames must meet a shut gate.
    notePrimaryLinkReplaced();
    primary_->applyFrameLimit();
    primary_->connection()->start();
}

bool MacServerManager::attachSecond(const platform::StreamConnectionPtr& conn, const std::string& address) {
    if (services_.secondary->attach(conn, address) != MacSecondaryPeerSeam::AttachOutcome::attached) return false;
    log("[链路] 第二台设备接入（" + (address.empty() ? std::string("未知地址") : address) +
        "）⇒ 双设备并行（主连接保持服务）");
    return true;
}

void MacServerManager::logAtTheDoor(std::string line, platform::LogThrottle& throttle) {
    if (!throttle.allow(now())) return;
    if (const uint64_t heldBack = throttle.takeHeldBack(); heldBack > 0) {
        line += "；此前另有 " + std::to_string(heldBack) + " 个连接的处理未逐条记录";
    }
    log(line);
}

SlotRanking::Holder MacServerManager::primaryHolder(double at) const {
    const double activity = lastPeerActivityAt_.load();
    return primary_->holder(!(activity > 0 && at - activity < SlotRanking::silentAfter));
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

void MacServerManager::toWaitingRoom(platform::StreamConnectionPtr conn, const std::string& address, double at) {
    const std::string shown = address.empty() ? "未知地址" : address;
    waitingRoom_.keepOnly(services_.secondary->openWaiting(), at);
    const uint64_t id = ++lastWaitingID_;
    const auto admission = waitingRoom_.admit(id, address, at);
    if (admission.displaced) services_.secondary->closeWaiting(*admission.displaced, "等候区满了，给新来的让位");
    const auto refuse = [&] {
        const double activity = lastPeerActivityAt_.load();
        logAtTheDoor("[配对] ⛔️ 两个槽位都满了（" + shown + "），主连接 " + whole(at - activity) +
                     "s 前还有上行 ⇒ 保留现状、静默取消这条（不再互踢）");
        conn->cancel();
    };
    if (admission.verdict != WaitingRoom::Verdict::admitted) return refuse();
    auto proven = [weak = weakSelf(), id, address](const MacSecondaryPeerSeam::DeviceInfo& card) {
        if (auto self = weak.lock()) self->waitingProvedPaired(id, address, card);
    };
    if (!services_.secondary->admitWaiting(conn, address, id, std::move(proven))) {
        waitingRoom_.leave(id, at);
        return refuse();
    }
    logAtTheDoor("[配对] 槽位都有人 ⇒ 先让新来的（" + shown + "）在等候区表明身份：证明了已配对的钥匙才给它槽位",
                 waitingLog_);
    main().asyncAfter(admission.deadlineAt - at, [weak = weakSelf(), id] {
        auto self = weak.lock();
        if (!self || !self->waitingRoom_.contains(id)) return;
        self->waitingRoom_.leave(id, self->now());
        self->services_.secondary->closeWaiting(id,
                                                "没在 " + whole(SlotRanking::waitingDeadline) + "s 内证明已配对的身份");
    });
}

void MacServerManager::waitingProvedPaired(uint64_t id, const std::string& address,
                                           const MacSecondaryPeerSeam::DeviceInfo& card) {
    if (!waitingRoom_.contains(id)) return;
    const double t = now();
    waitingRoom_.leave(id, t);
    waitingRoom_.forgive(address);
    const std::string shown = address.empty() ? "未知地址" : address;
    const auto placement = SlotRanking::placeProvenPaired(primaryHolder(t), secondHolder(), card.fingerprint);
    const auto farewell = LumaroMessage::sessionTerminated(
        {SessionTerminationReason::replacedByOtherClient, LMText("另一台设备接管了这台 Mac")});
    using SlotRanking::Place;
    if (placement.place == Place::second) {
        if (placement.displaces) {
            log("[配对] 已配对的设备（" + shown + "）证明了身份 ⇒ 第二个槽位里未配对的设备让位，等它重连接入");
            services_.secondary->evict(farewell, "让位给已配对的设备");
        }
        reservation_ = Reservation{address, ReservedSlot::second, t + SlotRanking::reservation};
    } else if (placement.place == Place::primary) {
        const bool sameKey = primaryHolder(t).key == card.fingerprint;
        if (placement.displaces && !sameKey) {
            log("[配对] 已配对的设备（" + shown + "）证明了身份 ⇒ 主连接上未配对的设备让位，等它重连接入");
            auto old = takePrimaryLink();
            releaseTransientState();
            if (old) {
                old->send(farewell);
                main().asyncAfter(0.15, [old] { old->cancel(); });
            }
            refreshState();
            writeLinkedTabletFile();
        }
        // The primary's own tablet: its redial replaces its old link as any redial does.
        reservation_ = Reservation{address, ReservedSlot::primary, t + SlotRanking::reservation};
    } else {
        log("[配对] 已配对的设备（" + shown + "）证明了身份，但两个槽位此刻都有人要用 ⇒ 请它稍后重连");
    }
    // A lost link, not a refusal: the tablet dials again at once and finds its slot.
    services_.secondary->closeWaiting(id, "已证明已配对 ⇒ 重连后接入");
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
    std::optional<ReservedSlot> freed;
    if (primaryHolder(t).rank == Rank::free) {
        freed = ReservedSlot::primary;
    } else if (secondHolder().rank == Rank::free) {
        freed = ReservedSlot::second;
    }
    if (!freed) return;
    waitingRoom_.keepOnly(services_.secondary->openWaiting(), t);
    const auto ids = waitingRoom_.oldestFirst();
    std::vector<Rank> ranks;
    for (const uint64_t id : ids) {
        using Proof = MacSecondaryPeerSeam::WaitingProof;
        const Proof proof = services_.secondary->waitingProof(id);
        ranks.push_back(proof == Proof::pairedKey     ? Rank::paired
                        : proof == Proof::unpairedKey ? Rank::stranger
                                                      : Rank::unproven);
    }
    const auto pick = SlotRanking::offeredFreedSlot(ranks);
    if (!pick) return;
    const uint64_t id = ids[*pick];
    const std::string address = waitingRoom_.addressOf(id).value_or("");
    // Its redial is known by its address alone.
    if (address.empty()) return;
    waitingRoom_.leave(id, t);
    if (ranks[*pick] == Rank::paired) waitingRoom_.forgive(address);
    log("[配对] 槽位空出来了 ⇒ 留给等候区里已证明身份的设备（" + address + "），等它重连接入");
    reservation_ = Reservation{address, *freed, t + SlotRanking::reservation, ranks[*pick] == Rank::paired};
    services_.secondary->closeWaiting(id, "槽位空出来了 ⇒ 重连后接入");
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
            mainQueue->asyncAfter(0.25, [refused] {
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
    mainQueue->asyncAfter(3.0, [link, weak = weakSelf()] {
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
