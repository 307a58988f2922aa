// Strangers at the paired tablet's own address (another program on it, a shared NAT): two or four
// unproven links of theirs hold both slots or wait in the room and redial, and the tablet, which
// was served from that address before, dials again, greets and proves. Its dial is served on the
// first try whatever the strangers' redials did to the books its address is judged by: the room's
// time and share of that address, and the rapid-redial guard of the primary's address.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/HubFixture.h"
#include "net/WaitingRoom.h"

namespace own_address {
namespace {

using Outcome = MacSecondaryPeerSeam::AttachOutcome;
using Link = std::shared_ptr<platform::MemoryConnection>;

constexpr const char* kOwn = "192.168.1.10";

// When the tablet dials, as the strangers left the books of its address.
enum class Order {
    roomTimeRanOut,           // their links in the room were closed at the address's deadline and redial
    roomTimeRunsOut,          // the address's time in the room ends while the tablet proves
    roomShareFull,            // the address has as many links waiting as the room lets one address have
    coolDownBesideTheTablet,  // its own old link holds the primary, the strangers' redials cooled it down
    coolDownBesideAPinger,    // a stranger that pings and never greets holds the primary, cooled down
    redialBeforeItGreets,     // the primary was free; a stranger redials the moment the tablet took it
};

struct Row {
    const char* name;
    Order order;
    int strangers;  // unproven links of theirs at the tablet's address, holding or waiting
    bool greet;     // they greet with keys of their own; otherwise they say nothing
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class OwnAddressStrangersTest : public HubFixture, public ::testing::WithParamInterface<Row> {
protected:
    // The paired tablet is served at its own address: its session proved its key there.
    void tabletServed() {
        startHub();
        trust(tablet);
        fakes.pairing->proved = true;
        fakes.pairing->allows = true;
        fakes.pairing->fingerprint = tablet.fingerprint();
        old = dial(kOwn);
        tabletSends(*old, LumaroMessage::ping(1));
        ASSERT_EQ(hub->linkSnapshot().currentPeerAddress, kOwn);
        // The second slot holds a stranger of the same address that proved nothing.
        fakes.secondary->outcome = Outcome::occupied;
        fakes.secondary->attachedAddress = kOwn;
        fakes.secondary->attachedAtValue = hub->clock().uptime();
    }

    // From here whoever holds the primary has proved nothing, until the tablet proves its key
    // on the primary's engine.
    void nobodyProven() {
        fakes.pairing->proved = false;
        fakes.pairing->allows = false;
        fakes.pairing->fingerprint.reset();
        fakes.pairing->onProof = [this](std::string_view verdict) {
            if (verdict != "proofGood") return;
            fakes.pairing->proved = true;
            fakes.pairing->allows = true;
            fakes.pairing->fingerprint = tablet.fingerprint();
        };
    }

    // A stranger's dial from the tablet's address, greeting with a key of its own when it greets.
    Link strangerDials(bool greets) {
        auto link = dial(kOwn);
        if (greets && !link->peerEnded()) {
            TabletIdentity who("E0000000-0000-4000-8000-0000000000" + std::to_string(10 + ++strangersMade),
                               "同地址的陌生人");
            tabletSends(*link, LumaroMessage::identityHello(who.hello()));
        }
        return link;
    }

    // The strangers for `seconds`, in steps of a quarter second: the primary's holder pings, and
    // every other link of theirs redials when it is closed or once it is `redialAfter` old.
    void strangersFor(double seconds, double redialAfter, bool greets, Link* holder) {
        for (double t = 0; t < seconds; t += 0.25) {
            if (holder && *holder && !(*holder)->peerEnded()) tabletSends(**holder, LumaroMessage::ping(2));
            for (size_t i = 0; i < crowd.size(); ++i) {
                if (crowd[i]->peerEnded() || clock.uptime() - dialledAt[i] >= redialAfter) {
                    crowd[i]->endWriting();
                    crowd[i] = strangerDials(greets);
                    dialledAt[i] = clock.uptime();
                }
            }
            executor.advance(0.25);
        }
    }

    void crowdOf(size_t links, bool greets) {
        for (size_t i = 0; i < links; ++i) {
            crowd.push_back(strangerDials(greets));
            dialledAt.push_back(clock.uptime());
        }
    }

    TabletIdentity tablet{"E0000000-0000-4000-8000-000000000001", "小林的 iPad"};
    Link old;
    std::vector<Link> crowd;
    std::vector<double> dialledAt;
    int strangersMade = 0;
};

// The room's books for an address a paired tablet proved itself from: it never runs out of time,
// each of its links has the deadline from its own arrival, and it holds no more links than any
// address; a full share of it makes way for the newcomer unless each link proved a paired key.
TEST(WaitingRoomTest, AnAddressAPairedTabletProvedFromHasTimeOfItsOwnForEachLink) {
    using V = WaitingRoom::Verdict;
    using Stage = WaitingRoom::Shown::Stage;
    const double deadline = SlotRanking::waitingDeadline;
    WaitingRoom room;
    uint64_t id = 0;
    // Another address keeps its one round: out of time once its first link's time is up.
    ASSERT_EQ(room.admit(++id, "B", 0.0).verdict, V::admitted);
    EXPECT_EQ(room.admit(++id, "B", deadline).verdict, V::addressOutOfTime);

    const size_t share = room.bounds().perAddress;
    for (size_t i = 0; i < share; ++i) {
        const auto got = room.admit(++id, "A", 0.1 * double(i), {}, true);
        ASSERT_EQ(got.verdict, V::admitted);
        EXPECT_DOUBLE_EQ(got.deadlineAt, 0.1 * double(i) + deadline);
    }
    const uint64_t oldest = id - share + 1;
    for (const double at : {deadline - 0.1, deadline + 1.0, 3 * deadline}) {
        SCOPED_TRACE(at);
        const auto got = room.admit(++id, "A", at, {}, true);
        ASSERT_EQ(got.verdict, V::admitted);
        EXPECT_DOUBLE_EQ(got.deadlineAt, at + deadline) << "time of its own";
        ASSERT_TRUE(got.displaced) << "the share of the address is full";
        EXPECT_EQ(room.waitingFrom("A"), share);
    }
    EXPECT_FALSE(room.contains(oldest)) << "the oldest that showed nothing gave way first";
    // Each link there proved a paired key: the newcomer waits for none of them to go.
    const auto allPaired = [](uint64_t) { return WaitingRoom::Shown{Stage::provedPaired}; };
    EXPECT_EQ(room.admit(++id, "A", 4 * deadline, allPaired, true).verdict, V::addressFull);
}

TEST_P(OwnAddressStrangersTest, TheTabletsProvenRedialIsServedOnItsFirstDial) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(tabletServed());
    const size_t perAddress = WaitingRoom::Bounds{}.perAddress;
    Link holder;
    double roundTrip = 0;
    switch (row.order) {
        case Order::roomTimeRanOut:
        case Order::roomTimeRunsOut:
        case Order::roomShareFull: {
            // The tablet's link went; a stranger that greets takes the primary (and so keeps it
            // against a redial that proved nothing), the rest wait in the room.
            old->endWriting();
            executor.runUntilIdle();
            nobodyProven();
            holder = strangerDials(true);
            const size_t waiting = row.order == Order::roomShareFull ? perAddress : size_t(row.strangers - 1);
            crowdOf(waiting, row.greet);
            if (row.order == Order::roomTimeRanOut) {
                // Past the address's deadline, redialling every second meanwhile.
                strangersFor(SlotRanking::waitingDeadline + 1.0, 1.0, row.greet, &holder);
            } else if (row.order == Order::roomTimeRunsOut) {
                strangersFor(SlotRanking::waitingDeadline - 0.5, 1.0, row.greet, &holder);
                roundTrip = 0.75;
            } else {
                strangersFor(1.0, 10.0, row.greet, &holder);
                ASSERT_EQ(waitingFrom(kOwn), perAddress);
            }
            break;
        }
        case Order::coolDownBesideTheTablet:
            // Its old link pings; the strangers redial every half second, each a rapid redial.
            crowdOf(size_t(row.strangers), row.greet);
            strangersFor(2.0, 0.5, row.greet, &old);
            ASSERT_GT(hub->linkSnapshot().primaryBurstCooldownUntil, clock.uptime()) << "the guard cooled down";
            holder = old;
            break;
        case Order::coolDownBesideAPinger:
            old->endWriting();
            executor.runUntilIdle();
            nobodyProven();
            holder = strangerDials(false);
            tabletSends(*holder, LumaroMessage::ping(2));
            // Two rapid redials replace the pinging holder; the third cools the guard down.
            for (int i = 0; i < 2; ++i) {
                executor.advance(0.25);
                tabletSends(*holder, LumaroMessage::ping(2));
                holder = strangerDials(false);
                tabletSends(*holder, LumaroMessage::ping(2));
            }
            crowdOf(size_t(row.strangers - 1), row.greet);
            ASSERT_GT(hub->linkSnapshot().primaryBurstCooldownUntil, clock.uptime()) << "the guard cooled down";
            strangersFor(1.0, 0.5, row.greet, &holder);
            break;
        case Order::redialBeforeItGreets:
            old->endWriting();
            executor.runUntilIdle();
            nobodyProven();
            break;
    }
    clearLog();
    received(*old);

    // The tablet dials from its own address, greets and proves its paired key.
    auto redial = dial(kOwn);
    ASSERT_FALSE(redial->peerEnded()) << "its dial was dropped\n" << ::testing::PrintToString(logLines());
    // Before its greeting is read, the strangers dial from the same address and one takes the
    // primary from a link that has said nothing yet.
    if (row.order == Order::redialBeforeItGreets) {
        crowdOf(size_t(row.strangers), row.greet);
        // A stranger that greeted keeps the primary against the others; silent ones replace each
        // other, the last one holding it.
        holder = row.greet ? crowd.front() : crowd.back();
        ASSERT_FALSE(redial->peerEnded()) << "closed before its greeting was read";
    }
    const auto mine = greet(*redial, tablet);
    executor.advance(roundTrip);
    tabletSends(*redial, LumaroMessage::identityProof(tablet.proofOver(mine.nonce)));
    executor.advance(0.5);
    const auto got = received(*redial);
    EXPECT_FALSE(redial->peerEnded()) << ::testing::PrintToString(logLines());
    EXPECT_EQ(countKind(got, LumaroMessage::Kind::frontmostApp), 1u) << "served as the primary";
    EXPECT_EQ(countKind(got, LumaroMessage::Kind::sessionTerminated), 0u);
    tabletSends(*redial, LumaroMessage::ping(77));
    EXPECT_EQ(countKind(received(*redial), LumaroMessage::Kind::pong), 1u);
    // Whatever held the primary gave way to it.
    executor.advance(Door::kFarewell);
    if (holder) EXPECT_TRUE(holder->peerEnded()) << "the holder kept the primary";
    EXPECT_FALSE(logged("两个槽位都满了"));
    EXPECT_FALSE(logged("静默取消"));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OwnAddressStrangersTest,
    ::testing::Values(Row{"TwoSilentOutOfTime", Order::roomTimeRanOut, 2, false},
                      Row{"FourGreetingOutOfTime", Order::roomTimeRanOut, 4, true},
                      Row{"TwoGreetingTimeRunsOut", Order::roomTimeRunsOut, 2, true},
                      Row{"FourSilentTimeRunsOut", Order::roomTimeRunsOut, 4, false},
                      Row{"FourGreetingShareFull", Order::roomShareFull, 4, true},
                      Row{"FourSilentShareFull", Order::roomShareFull, 4, false},
                      Row{"TwoGreetingCoolDownBesideTheTablet", Order::coolDownBesideTheTablet, 2, true},
                      Row{"FourSilentCoolDownBesideTheTablet", Order::coolDownBesideTheTablet, 4, false},
                      Row{"TwoSilentCoolDownBesideAPinger", Order::coolDownBesideAPinger, 2, false},
                      Row{"FourGreetingCoolDownBesideAPinger", Order::coolDownBesideAPinger, 4, true},
                      Row{"TwoSilentRedialBeforeItGreets", Order::redialBeforeItGreets, 2, false},
                      Row{"FourGreetingRedialBeforeItGreets", Order::redialBeforeItGreets, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace own_address
