#include <gtest/gtest.h>

#include "net/Door.h"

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

}  // namespace
