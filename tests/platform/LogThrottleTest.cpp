/*
 * Drives a log throttle with explicit times, so no test has to wait. A throttle is stateful: each
 * allowed call becomes the start of the next interval, and refused calls are only counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/LogThrottle.h"

namespace {

using platform::LogThrottle;

struct Case {
    std::string name;
    LogThrottle throttle;
    // Each call's time and whether its line goes out.
    std::vector<std::pair<double, bool>> calls;
};

TEST(LogThrottle, LetsOneLineOutPerIntervalFromTheLastLineOut) {
    // With atLeast, 101 passes exactly one second after 100; with moreThan, 105 is still held back
    // after 100. In the last case 11 passes because the gap runs from 10, not from the refused
    // 10.9.
    const std::vector<Case> cases = {
        {"at least a second",
         LogThrottle(1.0),
         {{100, true}, {100.5, false}, {101, true}, {101.9, false}, {102.1, true}}},
        {"more than five seconds",
         LogThrottle(5.0, LogThrottle::Gap::moreThan),
         {{100, true}, {105, false}, {105.5, true}, {110.5, false}}},
        {"a clock near zero waits for the first interval", LogThrottle(1.0), {{0.5, false}, {1.0, true}, {1.5, false}}},
        {"never logged lets the first line out at once",
         LogThrottle(1800, LogThrottle::Gap::atLeast, LogThrottle::kNever),
         {{0.5, true}, {1000, false}, {1800.5, true}}},
        {"held-back calls do not move the interval",
         LogThrottle(1.0),
         {{10, true}, {10.6, false}, {10.9, false}, {11, true}}},
    };
    // Taken by copy because allow changes the throttle and the table is const.
    for (Case c : cases) {
        for (const auto& [at, expected] : c.calls) EXPECT_EQ(c.throttle.allow(at), expected) << c.name << " at " << at;
    }
}

TEST(LogThrottle, CountsTheLinesHeldBackUntilAsked) {
    LogThrottle throttle(1.0);
    EXPECT_TRUE(throttle.allow(50));
    EXPECT_FALSE(throttle.allow(50.2));
    EXPECT_FALSE(throttle.allow(50.4));
    EXPECT_TRUE(throttle.allow(51));
    // The two are 50.2 and 50.4; the line let out at 51 did not clear the count.
    EXPECT_EQ(throttle.takeHeldBack(), 2u);
    EXPECT_EQ(throttle.takeHeldBack(), 0u) << "asking starts the count again";
}

TEST(LogThrottle, ResetForgetsTheLastLine) {
    LogThrottle throttle(1.0);
    EXPECT_TRUE(throttle.allow(20));
    EXPECT_FALSE(throttle.allow(20.5));
    throttle.reset();
    EXPECT_TRUE(throttle.allow(20.5));
}

}  // namespace
