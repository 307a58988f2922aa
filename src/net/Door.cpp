#include "net/Door.h"

#include <algorithm>
#include <atomic>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/LumaroMessage.h"
#include "l10n/LMText.h"
#include "net/TCPConnection.h"

namespace {

using LinkState = platform::ConnectionState;

}  // namespace

Door::OldPrimary Door::oldPrimary(const Holder& primary, double now) {
    if (!primary.present) return OldPrimary::none;
    if (!primary.up) return OldPrimary::cancel;
    // Told only when its tablet was heard lately: the reason stops that tablet's own redial, so a
    // zombie (or a socket that never said a word) is cancelled silently.
    if (primary.spoke && !silent(primary, now)) return OldPrimary::tell;
    return OldPrimary::zombie;
}

Door::Decision Door::decide(const Newcomer& newcomer, const Holders& holders, const RecentDials& dials, double now) {
    using SlotRanking::Rank;
    Decision d;
    d.dials = dials;
    const Holder& primary = holders.primary;
    const bool alive = holders.lastActivity > 0 && now - holders.lastActivity < kAliveFor;
    const bool otherDevice = newcomer.address.empty() || newcomer.address != holders.primaryLastAddress;
    const bool primaryUp = primary.present && primary.up;

    // A tablet redialling its own working session many times a second is held off.
    if (rapidRedial(newcomer.address, holders, now)) {
        countRapid(d.dials, now);
        // A holder that greeted keeps its place in any case, and the redial may prove itself in
        // the room meanwhile. One that never greeted would be replaced: the cool-down turns the
        // redial away instead, unless it greets at once (a proof then decides, not the burst).
        if (now < d.dials.cooldownUntil) {
            d.verdict = primary.greeted ? Verdict::coolingDown : Verdict::refuseRapid;
            return d;
        }
    }

    if (primaryUp && otherDevice) {
        if (newcomer.local && !primary.local) {
            d.verdict = Verdict::refuseSimulator;
            return d;
        }
        // The second slot's own tablet dialling again: its place is the second slot (its old
        // link there gives way, or it proves itself in the room), never the primary.
        const Holder& second = holders.second;
        if (second.present && !newcomer.address.empty() && newcomer.address == second.address) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied = Verdict::waitingRoom;
            return d;
        }
        if (alive) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied =
                now - holders.lastActivity < SlotRanking::silentAfter ? Verdict::waitingRoom : Verdict::primary;
            return d;
        }
    }
    // The primary's own address dials again. A holder that never greeted (an old client, or a
    // socket that said nothing), or one gone silent, gives way at once; one that greeted or
    // proved a key keeps its place until the redial proved a paired key. The redial proves itself
    // in a free second slot (where it may also ask to pair), else in the room.
    if (primaryUp && !otherDevice) {
        // A link that sent no greeting cannot have proven anything on it.
        const bool givesWay = Door::silent(primary, now) || !primary.greeted || primary.rank == Rank::letIn;
        if (!givesWay) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied = Verdict::waitingRoom;
            return d;
        }
    }
    d.verdict = Verdict::primary;
    return d;
}

bool Door::rapidRedial(const std::string& address, const Holders& holders, double now) {
    const Holder& primary = holders.primary;
    // Only the holder's own words count as the session being in use: a dial that took the slot
    // says nothing of itself, so a flood of silent ones never starts the cool-down against a redial.
    return !address.empty() && address == holders.primaryLastAddress && primary.present && primary.up &&
           primary.spoke && now - primary.heardAt < kRapidRedial;
}

void Door::countRapid(RecentDials& dials, double now) {
    dials.rapid.push_back(now);
    std::erase_if(dials.rapid, [now](double at) { return now - at > kBurstWindow; });
    if (dials.rapid.size() > kBurstLimit) dials.cooldownUntil = now + kBurstCooldown;
}

std::shared_ptr<Door> Door::make(Host& host, platform::Clock& clock, platform::Executor& executor) {
    return std::shared_ptr<Door>(new Door(host, clock, executor));
}

Door::Door(Host& host, platform::Clock& clock, platform::Executor& executor)
    : host_(host), clock_(clock), executor_(executor), acceptGuard_(AcceptGuard::make(clock)) {}

void Door::guard(platform::StreamListener& listener) {
    acceptGuard_->bound(listener);
    listener.setAwaitedHosts(awaitedHosts_);
}

void Door::admit(const platform::StreamConnectionPtr& connection) {
    acceptGuard_->admit(connection, [this](platform::StreamConnectionPtr c) { accept(std::move(c)); });
}

void Door::admit(const platform::StreamConnectionPtr& connection,
                 const std::function<void(platform::StreamConnectionPtr)>& setUp, std::string_view shownAs) {
    acceptGuard_->admit(connection, setUp, shownAs);
}

void Door::publishAwaitedHosts() {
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
    const Awaited slots = host_.awaitedAddresses();
    for (const auto& address : slots.provenPaired) remember(address);
    add(slots.primaryLast);
    add(slots.second);
    for (const auto& address : pairedAddresses_) add(address);
    if (hosts == awaitedHosts_) return;
    awaitedHosts_ = hosts;
    if (auto* listener = host_.controlListener()) listener->setAwaitedHosts(std::move(hosts));
}

std::string Door::redialLine(const std::string& address, size_t count, const char* then) {
    return "[链路] ⛔️ 主连接秒级重复拨号（" + address + "，10s 内 " + std::to_string(count) +
           " 次）⇒ 保留当前会话、" + then + "（防会话反复重建导致卡顿 / 打字延迟）";
}

void Door::accept(platform::StreamConnectionPtr conn) {
    // What the last accept changed is awaited from here; the tick keeps it fresh otherwise.
    struct Publish {
        Door& door;
        ~Publish() { door.publishAwaitedHosts(); }
    } publish{*this};
    const std::string address = conn->remoteHost();
    const double t = now();
    const Holders holders = host_.doorHolders();
    const Decision decision = decide({address, host_.isLocalAddress(address)}, holders, recentDials_, t);
    recentDials_ = decision.dials;

    Verdict verdict = decision.verdict;
    switch (verdict) {
        case Verdict::coolingDown:
            log(redialLine(address, recentDials_.rapid.size(), "先让这一条在等候区表明身份"), primaryBurstLog_);
            host_.toWaitingRoom(std::move(conn), address, t, false);
            return;
        case Verdict::refuseRapid:
            log(redialLine(address, recentDials_.rapid.size(), "静默取消这一条"), primaryBurstLog_);
            host_.toWaitingRoom(std::move(conn), address, t, true);
            return;
        case Verdict::refuseSimulator:
            log("[配对] ⛔️ 拒绝本机地址（" + address +
                "）的接入 —— 那是在这台 Mac 上跑的 iOS 模拟器，不该跟真机抢；当前 " + holders.primaryLastAddress +
                " 保持服务");
            rejectAsReplaced(conn, LMText("正在为一台真机服务"));
            return;
        default:
            break;
    }

    host_.clearDeferredHandshake();

    if (verdict == Verdict::offerSecond) {
        if (attachSecond(conn, address)) return;
        verdict = decision.ifOccupied;
    }
    if (verdict == Verdict::waitingRoom) {
        host_.toWaitingRoom(std::move(conn), address, t, false);
        return;
    }
    host_.attachPrimary(std::move(conn), address, holders.primary, t);
}

bool Door::attachSecond(const platform::StreamConnectionPtr& conn, const std::string& address) {
    if (!host_.attachSecond(conn, address)) return false;
    log("[链路] 第二台设备接入（" + (address.empty() ? std::string("未知地址") : address) +
        "）⇒ 双设备并行（主连接保持服务）");
    return true;
}

bool Door::holdsOffProvenRedial(const std::string& address, double at) {
    if (!rapidRedial(address, host_.doorHolders(), at)) return false;
    countRapid(provenDials_, at);
    return at < provenDials_.cooldownUntil;
}

void Door::logRedialKept(const std::string& address) {
    log(redialLine(address, provenDials_.rapid.size(), "静默取消这一条"));
}

bool Door::pairedTabletDialsFrom(const std::string& address) const {
    return !address.empty() &&
           std::find(pairedAddresses_.begin(), pairedAddresses_.end(), address) != pairedAddresses_.end();
}

void Door::log(std::string line, unsigned site, const char* file) {
    auto& throttle = doorLogs_
                         .try_emplace({std::string_view(file), site}, 1.0, platform::LogThrottle::Gap::atLeast,
                                      platform::LogThrottle::kNever)
                         .first->second;
    log(std::move(line), throttle);
}

void Door::log(std::string line, platform::LogThrottle& throttle) {
    if (auto out = lumaro_log::throttled(throttle, now(), std::move(line), "个连接的处理未逐条记录")) {
        lumaro_log::log(*out);
    }
}

void Door::rejectAsReplaced(platform::StreamConnectionPtr connection, std::optional<std::string> shownReason) {
    // A link told why it is refused stays open for a while: a flood of them is closed at once.
    if (refusalsOpen_ >= kMaxRefusalsOpen) {
        connection->cancel();
        return;
    }
    const std::string why = shownReason ? *shownReason : LMText("这台 Mac 正在被另一台设备使用");
    auto link = TCPConnection::make(std::move(connection), executor_);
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
            mainQueue->asyncAfter(kRefusalFarewell, [refused] {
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
    mainQueue->asyncAfter(kRefusalHold, [link, weak = weak_from_this()] {
        link->setOnStateChange(nullptr);
        link->cancel();
        if (auto self = weak.lock()) --self->refusalsOpen_;
    });
}
