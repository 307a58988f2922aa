/*
 * Drives ping bookkeeping on a hand-advanced clock, so round trips, probe spacing and expiry come
 * out exact without real waiting. The tests take sequence numbers, move the clock or hand numbers
 * back as pongs, then check the samples, the in-flight count or whether another probe is granted.
 */
#include <gtest/gtest.h>

#include "net/PingRoundTrips.h"
#include "platform/Clock.h"

namespace {

class PingRoundTripsTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    // Built from the clock, so it must stay declared after it.
    PingRoundTrips pings{clock};
};

TEST_F(PingRoundTripsTest, RoundTripsOfKnownTimelyPongsOnly) {
    const uint32_t a = pings.nextTimedPing();
    const uint32_t b = pings.nextTimedPing();
    EXPECT_EQ(b, a + 1);
    clock.advance(0.25);
    pings.notePong(a);
    pings.notePong(a);       // answered already
    pings.notePong(b + 50);  // never sent
    clock.advance(2.0);
    pings.notePong(b);  // 2.25 s: too late
    const auto samples = pings.takeMillis();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_DOUBLE_EQ(samples[0], 250.0);
    EXPECT_TRUE(pings.takeMillis().empty());
    // The late pong still took b out of flight, though it left no sample.
    EXPECT_EQ(pings.inFlight(), 0u);
}

TEST_F(PingRoundTripsTest, KeyProbesAreSpacedAndOneAtATime) {
    const auto first = pings.nextKeyProbe();
    ASSERT_TRUE(first);
    clock.advance(0.05);
    EXPECT_FALSE(pings.nextKeyProbe()) << "one in flight";
    pings.notePong(*first);
    EXPECT_FALSE(pings.nextKeyProbe()) << "0.05 s is closer than 0.12 s";
    // 0.05 + 0.08 = 0.13 s since the first probe, just past the spacing.
    clock.advance(0.08);
    const auto second = pings.nextKeyProbe();
    ASSERT_TRUE(second);
    // Its pong is lost: it blocks new probes for 2 s, then stops blocking.
    clock.advance(1.9);
    EXPECT_FALSE(pings.nextKeyProbe());
    clock.advance(0.2);
    EXPECT_TRUE(pings.nextKeyProbe());
}

TEST_F(PingRoundTripsTest, OldPingsArePrunedPastFortyInFlight) {
    for (int i = 0; i < 40; ++i) pings.nextTimedPing();
    clock.advance(6.0);
    // The 41st ping triggers the pruning; the 40 before it are 6 s old.
    pings.nextTimedPing();
    EXPECT_EQ(pings.inFlight(), 1u) << "everything older than 5 s went";
}

TEST_F(PingRoundTripsTest, SamplesStopAtFourHundred) {
    for (int i = 0; i < 450; ++i) {
        const uint32_t seq = pings.nextTimedPing();
        // Answered at once, so nothing piles up in flight and only the sample cap is tested.
        pings.notePong(seq);
    }
    EXPECT_EQ(pings.takeMillis().size(), 400u);
}

}  // namespace
