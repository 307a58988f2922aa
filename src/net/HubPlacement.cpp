#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "net/MacServerManager.h"
#include "trust/SlotGreeting.h"

// Placement by proof: a tablet that proved a key outside the place it earned (in the waiting
// room, or in the second slot with the primary's own key) moves there, its connection and what
// it proved with it. It is served on the link it proved itself on; nobody is asked to redial.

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

bool MacServerManager::redialCoolingDown(double at) const {
    const Door::Holders holders = doorHolders(at);
    return at < recentDials_.cooldownUntil && holders.primary.present && !Door::silent(holders.primary, at);
}

void MacServerManager::logRedialKept(const std::string& address) {
    logAtTheDoor("[链路] ⛔️ 主连接秒级重复拨号（" + address + "，10s 内 " +
                 std::to_string(recentDials_.rapid.size()) +
                 " 次）⇒ 保留当前会话、静默取消这一条（防会话反复重建导致卡顿 / 打字延迟）");
}

bool MacServerManager::takeSecondAsPrimaryRedial() {
    if (isStopping_ || !session_->greeting()) return false;
    const std::string address = services_.secondary->address();
    if (redialCoolingDown(now())) {
        logRedialKept(address);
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
    if (samePrimary && redialCoolingDown(t)) {
        logRedialKept(address);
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

void MacServerManager::farewellPrimary(const std::shared_ptr<TCPConnection>& old, const Door::Holder& holder,
                                       double at) {
    if (!old) return;
    const double age = at - holder.heardAt;
    // Whatever the old tablet held down must not stay pressed for the new one.
    releaseTransientState();
    switch (Door::oldPrimary(holder, at)) {
        case Door::OldPrimary::tell:
            old->send(replacedFarewell());
            logAtTheDoor("[配对] 新 iPad 接入 ⇒ 旧对端（" + wholeSecondsOf(age) +
                         "s 前还有上行）按「被顶替」结束会话（不禁止其回前台后重连）");
            main().asyncAfter(Door::kFarewell, [old] { old->cancel(); });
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
    const Door::Holders holders = doorHolders(t);
    if (holders.primary.present) {
        if (sameTablet) {
            // Its own older link goes as any replaced primary does.
            farewellPrimary(takePrimaryLink(), holders.primary, t);
        } else {
            yieldPrimaryTo(shown);
        }
    }
    // A display request held back for the previous tablet goes.
    clearDeferredHandshake();
    const std::string address = moved.address;
    const IdentityHello hello = moved.greeting;
    const IdentityProof proof = moved.proof;
    const SlotHandshake from(*moved.engine);
    helloClock_ = HelloClock{address, t};
    if (auto old = primary_->moveIn(std::move(moved), true)) old->cancel();
    session_->inUse(now());
    // The pairing side hears a new link come up, then the greeting and proof it brought.
    notePrimaryLinkReplaced();
    refreshState();
    std::weak_ptr<TCPConnection> link = primary_->connection();
    session_->takeOver(InboundTransport::tcp, address, from, hello, proof, [link](const LumaroMessage& message) {
        if (auto l = link.lock()) l->send(message);
    });
    primary_->applyFrameLimit(session_->identity(InboundTransport::tcp).admitted);
    // It is up already: what a primary link gets once it reports ready.
    logAtTheDoor("[链路] TCP 已连接（iPad 接上来了）");
    listenerRestartDelay_ = 20.0;
    tcpEverConnected_ = true;
    linkCameUp();
    writeLinkedTabletFile();
    primary_->resumeFrames();
}
