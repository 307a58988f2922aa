#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Door.h"
#include "platform/Clock.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// Where a newcomer goes at the door, from what holds the slots and the primary's recent redials
// alone: one row per rule.
namespace {

using Rank = SlotRanking::Rank;
using V = Door::Verdict;

constexpr double kNow = 100.0;

// `spoke`: it greeted, unless `greeted` says otherwise.
Door::Holder held(const char* address, Rank rank, bool spoke, double heardAgo, std::optional<bool> greeted = {}) {
    Door::Holder h;
    h.present = true;
    h.up = true;
    h.address = address;
    h.rank = rank;
    h.spoke = spoke;
    h.greeted = greeted.value_or(spoke);
    h.heardAt = kNow - heardAgo;
    return h;
}

struct Row {
    const char* name;
    const char* newcomer;
    Door::Holder primary;
    Door::Holder second;
    double activityAgo;  // the last message of any tablet; negative: never
    V verdict;
    V ifOccupied = V::waitingRoom;
};

TEST(DoorTest, DecidesWhereANewcomerGoes) {
    const auto pairedA = held("10.0.0.1", Rank::paired, true, 1);
    const auto silentPaired = held("10.0.0.1", Rank::paired, true, 7);
    const auto unspoken = held("10.0.0.1", Rank::unproven, false, 1);
    const auto greeting = held("10.0.0.1", Rank::unproven, true, 0.5);
    const auto stranger = held("10.0.0.1", Rank::stranger, true, 1);
    const auto letIn = held("10.0.0.1", Rank::letIn, true, 4, false);
    const auto pinging = held("10.0.0.1", Rank::unproven, true, 1, false);
    const auto quietPinger = held("10.0.0.1", Rank::unproven, true, 3.8, false);
    const auto secondB = held("10.0.0.2", Rank::paired, true, 1);
    const Row rows[] = {
        {"a free primary takes anyone", "10.0.0.3", {}, {}, -1, V::primary},
        {"beside a live primary: the second slot, else wait", "10.0.0.3", pairedA, {}, 1, V::offerSecond},
        {"beside a primary quiet 6 s: the second, else the primary",
         "10.0.0.3",
         pairedA,
         {},
         7,
         V::offerSecond,
         V::primary},
        {"a primary quiet 20 s is replaced", "10.0.0.3", silentPaired, {}, 21, V::primary},
        {"the second's own tablet redials: the second or the room, never the primary", "10.0.0.2", pairedA, secondB, 7,
         V::offerSecond, V::waitingRoom},
        {"a redial of a socket that said nothing replaces it", "10.0.0.1", unspoken, {}, 0, V::primary},
        {"a redial of an old client that pings replaces it", "10.0.0.1", pinging, {}, 1, V::primary},
        {"a redial of an old client quiet 3.8 s replaces it", "10.0.0.1", quietPinger, {}, 3.8, V::primary},
        {"a redial of a holder that began its greeting proves itself beside it",
         "10.0.0.1",
         greeting,
         {},
         0,
         V::offerSecond},
        {"a redial of a proven stranger proves itself beside it", "10.0.0.1", stranger, {}, 1, V::offerSecond},
        {"a redial of a paired tablet proves itself beside it", "10.0.0.1", pairedA, {}, 1, V::offerSecond},
        {"a redial of a silent paired tablet replaces it", "10.0.0.1", silentPaired, {}, 1, V::primary},
        {"an old client let in is replaced by its redial", "10.0.0.1", letIn, {}, 4, V::primary},
    };
    for (const auto& row : rows) {
        Door::Holders holders;
        holders.primary = row.primary;
        holders.second = row.second;
        holders.primaryLastAddress = row.primary.present ? row.primary.address : "10.0.0.9";
        holders.lastActivity = row.activityAgo < 0 ? 0 : kNow - row.activityAgo;
        const auto got = Door::decide({row.newcomer, false}, holders, {}, kNow);
        EXPECT_EQ(got.verdict, row.verdict) << row.name;
        if (row.verdict == V::offerSecond) EXPECT_EQ(got.ifOccupied, row.ifOccupied) << row.name;
    }

    // A simulator on this Mac never takes a real tablet's place.
    Door::Holders real;
    real.primary = pairedA;
    real.primaryLastAddress = pairedA.address;
    real.lastActivity = kNow - 1;
    EXPECT_EQ(Door::decide({"127.0.0.1", true}, real, {}, kNow).verdict, V::refuseSimulator);
}

// Rapid redials count only while the holder itself spoke lately; the third inside 10 s starts
// an 8 s cool-down. A holder that never greeted is replaced by the first two and the rest are
// turned away; for one that greeted a redial waits in the room instead of being turned away unheard.
TEST(DoorTest, RapidRedialsOfASpeakingHolderCoolDown) {
    for (const bool greeted : {false, true}) {
        SCOPED_TRACE(greeted ? "greeted" : "an old client");
        Door::Holders holders;
        holders.primary = held("10.0.0.1", greeted ? Rank::unproven : Rank::letIn, true, 0.5, greeted);
        holders.primaryLastAddress = "10.0.0.1";
        holders.lastActivity = kNow;
        Door::RecentDials dials;
        std::vector<V> verdicts;
        for (int i = 0; i < 4; ++i) {
            const double at = kNow + i * 0.5;
            holders.primary.heardAt = at - 0.5;
            const auto got = Door::decide({"10.0.0.1", false}, holders, dials, at);
            dials = got.dials;
            verdicts.push_back(got.verdict);
        }
        const V held = greeted ? V::coolingDown : V::refuseRapid;
        const V before = greeted ? V::offerSecond : V::primary;
        EXPECT_EQ(verdicts, (std::vector<V>{before, before, held, held}));
        EXPECT_DOUBLE_EQ(dials.cooldownUntil, kNow + 1.5 + Door::kBurstCooldown);
    }

    // Quiet for 3 s, it is no rapid redial: the old client is replaced again.
    Door::Holders holders;
    holders.primary = held("10.0.0.1", Rank::unproven, true, 3.0, false);
    holders.primaryLastAddress = "10.0.0.1";
    holders.lastActivity = kNow - 3.0;
    Door::RecentDials cooling{{kNow - 2, kNow - 1, kNow - 0.5}, kNow + 7.5};
    const auto later = Door::decide({"10.0.0.1", false}, holders, cooling, kNow);
    EXPECT_EQ(later.verdict, V::primary);
    EXPECT_EQ(later.dials, cooling);

    // A flood of silent sockets from the tablet's own address never starts it: the holder they
    // replace has said nothing.
    holders.primary = held("10.0.0.1", Rank::unproven, false, 0);
    holders.lastActivity = kNow;
    Door::RecentDials none;
    for (int i = 0; i < 100; ++i) {
        const auto got = Door::decide({"10.0.0.1", false}, holders, none, kNow + i * 0.0025);
        EXPECT_EQ(got.verdict, V::primary);
        none = got.dials;
    }
    EXPECT_TRUE(none.rapid.empty());
}

// A replaced primary hears why only when its tablet was heard from lately.
TEST(DoorTest, AReplacedPrimaryIsToldOnlyWhenItWasHeardLately) {
    using O = Door::OldPrimary;
    EXPECT_EQ(Door::oldPrimary({}, kNow), O::none);
    auto waiting = held("10.0.0.1", Rank::paired, true, 1);
    waiting.up = false;
    EXPECT_EQ(Door::oldPrimary(waiting, kNow), O::cancel);
    EXPECT_EQ(Door::oldPrimary(held("10.0.0.1", Rank::paired, true, 5.9), kNow), O::tell);
    EXPECT_EQ(Door::oldPrimary(held("10.0.0.1", Rank::paired, true, 6.5), kNow), O::zombie);
    EXPECT_EQ(Door::oldPrimary(held("10.0.0.1", Rank::unproven, false, 0.1), kNow), O::zombie)
        << "a socket that never said a word is nobody to tell";
}

// The door's own flow against a host that only records what it is asked: each verdict reaches
// the one place it names, with the door's line.
class DoorFlowTest : public ::testing::Test {
protected:
    struct RecordingHost final : Door::Host {
        Door::Holders holders;
        Door::Awaited awaited;
        bool secondFree = false;
        platform::StreamListener* listener = nullptr;
        std::vector<std::string> calls;

        Door::Holders doorHolders() const override { return holders; }
        Door::Awaited awaitedAddresses() const override { return awaited; }
        bool isLocalAddress(const std::string& address) const override { return address.rfind("127.", 0) == 0; }
        platform::StreamListener* controlListener() const override { return listener; }
        void clearDeferredHandshake() override { calls.push_back("clear"); }
        bool attachSecond(const platform::StreamConnectionPtr&, const std::string& address) override {
            calls.push_back("second " + address);
            return secondFree;
        }
        void attachPrimary(platform::StreamConnectionPtr, const std::string& address, const Door::Holder& old,
                           double) override {
            calls.push_back("primary " + address + (old.present ? " from " + old.address : ""));
        }
        void toWaitingRoom(platform::StreamConnectionPtr, const std::string& address, double,
                           bool onProbation) override {
            calls.push_back((onProbation ? "probation " : "room ") + address);
        }
    };

    struct AwaitingListener final : platform::StreamListener {
        std::vector<std::vector<std::string>> told;
        bool bounded = false;
        void setStateHandler(StateHandler) override {}
        void setNewConnectionHandler(ConnectionHandler) override {}
        void setAcceptBounds(platform::AcceptBounds, RefusalHandler) override { bounded = true; }
        void setAwaitedHosts(std::vector<std::string> hosts) override { told.push_back(std::move(hosts)); }
        void start(platform::Queue&) override {}
        void cancel() override {}
        std::optional<uint16_t> port() const override { return std::nullopt; }
    };

    // A dial from `address` reaches the door; what the host was asked comes back.
    std::vector<std::string> dialFrom(const std::string& address) {
        host.calls.clear();
        auto [tablet, mac] = platform::MemoryConnection::makePair(address, "10.0.0.100");
        tablets.push_back(tablet);
        door->admit(mac);
        return host.calls;
    }

    bool logged(const std::string& line) {
        executor.runUntilIdle();
        return log.count(line) > 0;
    }

    Door::Holder live(const char* address, Rank rank, double heardAgo) const {
        Door::Holder h;
        h.present = h.up = h.spoke = h.greeted = true;
        h.address = address;
        h.rank = rank;
        h.heardAt = clock.uptime() - heardAgo;
        return h;
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    RecordingHost host;
    std::shared_ptr<Door> door = Door::make(host, clock, executor);
    std::vector<std::shared_ptr<platform::MemoryConnection>> tablets;
};

TEST_F(DoorFlowTest, EachVerdictReachesThePlaceItNames) {
    using Calls = std::vector<std::string>;
    struct FlowRow {
        const char* name;
        double primaryHeardAgo;  // negative: the primary is free
        bool secondFree;
        const char* newcomer;
        Calls calls;
        const char* line;  // empty: none expected
    };
    const FlowRow rows[] = {
        {"a free primary", -1, false, "10.0.0.3", {"clear", "primary 10.0.0.3"}, ""},
        {"beside a live primary, the second slot free",
         1,
         true,
         "10.0.0.3",
         {"clear", "second 10.0.0.3"},
         "[链路] 第二台设备接入（10.0.0.3）⇒ 双设备并行（主连接保持服务）"},
        {"beside a live primary, the second slot taken",
         1,
         false,
         "10.0.0.3",
         {"clear", "second 10.0.0.3", "room 10.0.0.3"},
         ""},
        {"beside a primary quiet 7 s, the second slot taken",
         7,
         false,
         "10.0.0.3",
         {"clear", "second 10.0.0.3", "primary 10.0.0.3 from 10.0.0.1"},
         ""},
        {"a simulator beside a real tablet",
         1,
         true,
         "127.0.0.1",
         {},
         "[配对] ⛔️ 拒绝本机地址（127.0.0.1）的接入 —— 那是在这台 Mac 上跑的 iOS 模拟器，不该跟真机抢；当前 "
         "10.0.0.1 保持服务"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.holders = {};
        if (row.primaryHeardAgo >= 0) {
            host.holders.primary = live("10.0.0.1", Rank::paired, row.primaryHeardAgo);
            host.holders.primaryLastAddress = "10.0.0.1";
            host.holders.lastActivity = clock.uptime() - row.primaryHeardAgo;
        }
        host.secondFree = row.secondFree;
        EXPECT_EQ(dialFrom(row.newcomer), row.calls);
        if (*row.line) EXPECT_TRUE(logged(row.line));
        // The door's lines are one a second a place.
        clock.advance(1.5);
    }
}

// The third rapid redial inside 10 s of a holder heard lately: the session stays, and the redial
// waits in the room (the holder greeted) or on probation (an old client).
TEST_F(DoorFlowTest, ARapidRedialInTheCooldownWaitsOrGoesOnProbation) {
    for (const bool greeted : {true, false}) {
        SCOPED_TRACE(greeted ? "greeted" : "an old client");
        clock.advance(Door::kBurstWindow + Door::kBurstCooldown);
        host.holders = {};
        host.holders.primaryLastAddress = "10.0.0.1";
        std::vector<std::string> third;
        for (int i = 0; i < 3; ++i) {
            host.holders.primary = live("10.0.0.1", greeted ? Rank::unproven : Rank::letIn, 0.5);
            host.holders.primary.greeted = greeted;
            host.holders.lastActivity = host.holders.primary.heardAt;
            third = dialFrom("10.0.0.1");
            clock.advance(0.5);
        }
        EXPECT_EQ(third, std::vector<std::string>{(greeted ? "room " : "probation ") + std::string("10.0.0.1")});
        EXPECT_EQ(door->recentDials().rapid.size(), 3u);
        EXPECT_TRUE(logged(
            std::string(
                "[链路] ⛔️ 主连接秒级重复拨号（10.0.0.1，10s 内 3 次）⇒ 保留当前会话、") +
            (greeted ? "先让这一条在等候区表明身份" : "静默取消这一条") + "（防会话反复重建导致卡顿 / 打字延迟）"));
    }
}

// A redial that proved the primary's own key is held off only by the proven redials before it:
// the cool-down that dials from its address started (strangers sharing it, say) holds off none of
// them. Its own third rapid one inside 10 s is held off and starts the cool-down; one while the
// holder has been quiet for 3 s is no rapid redial and is never held off.
TEST_F(DoorFlowTest, OnlyProvenRedialsHoldOffAProvenRedial) {
    host.holders.primaryLastAddress = "10.0.0.1";
    const auto heardJustNow = [&] {
        host.holders.primary = live("10.0.0.1", Rank::paired, 0.5);
        host.holders.lastActivity = host.holders.primary.heardAt;
    };
    for (int i = 0; i < 4; ++i) {
        heardJustNow();
        dialFrom("10.0.0.1");
        clock.advance(0.25);
    }
    ASSERT_GT(door->recentDials().cooldownUntil, clock.uptime()) << "the dials cooled the guard down";
    std::vector<bool> heldOff;
    for (int i = 0; i < 4; ++i) {
        heardJustNow();
        heldOff.push_back(door->holdsOffProvenRedial("10.0.0.1", clock.uptime()));
        clock.advance(0.5);
    }
    EXPECT_EQ(heldOff, (std::vector<bool>{false, false, true, true}));
    door->logRedialKept("10.0.0.1");
    EXPECT_TRUE(logged(
        "[链路] ⛔️ 主连接秒级重复拨号（10.0.0.1，10s 内 4 次）⇒ 保留当前会话、静默取消这一条"
        "（防会话反复重建导致卡顿 / 打字延迟）"));
    // From another address, or with the holder quiet for 3 s: no rapid redial.
    heardJustNow();
    EXPECT_FALSE(door->holdsOffProvenRedial("10.0.0.2", clock.uptime()));
    host.holders.primary.heardAt = clock.uptime() - Door::kRapidRedial;
    EXPECT_FALSE(door->holdsOffProvenRedial("10.0.0.1", clock.uptime()));
}

// The listener hears the addresses awaited when they change: the slots' own, and the two
// addresses paired tablets proved themselves from last, whoever holds the slots meanwhile.
TEST_F(DoorFlowTest, TellsTheListenerTheAddressesAwaited) {
    AwaitingListener listener;
    host.awaited.provenPaired = {"10.0.0.1"};
    host.awaited.primaryLast = "10.0.0.1";
    door->publishAwaitedHosts();
    door->guard(listener);
    EXPECT_TRUE(listener.bounded);
    ASSERT_EQ(listener.told.size(), 1u);
    EXPECT_EQ(listener.told.back(), std::vector<std::string>{"10.0.0.1"});

    host.listener = &listener;
    door->publishAwaitedHosts();
    EXPECT_EQ(listener.told.size(), 1u) << "nothing changed";

    host.awaited = {{"10.0.0.2"}, "10.0.0.1", "10.0.0.2"};
    door->publishAwaitedHosts();
    EXPECT_EQ(listener.told.back(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

    // A third paired tablet: the oldest of the addresses remembered goes.
    host.awaited = {{"10.0.0.3"}, "10.0.0.3", ""};
    door->publishAwaitedHosts();
    EXPECT_EQ(listener.told.back(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));

    // Every dial is followed by what it changed.
    host.awaited = {{}, "10.0.0.4", ""};
    dialFrom("10.0.0.4");
    EXPECT_EQ(listener.told.back(), (std::vector<std::string>{"10.0.0.4", "10.0.0.3", "10.0.0.2"}));
}

}  // namespace
