/*
 * Checks the numbers and edge cases of three sets of rules: how long a display flip is held back,
 * how an orientation change is timed and recognised, and when the picture may fill the panel. Each
 * test calls free functions with literal inputs, elapsed times included, so no clock or fixture is
 * needed. Missing inputs are empty optionals, and several expectations keep "unknown" apart from
 * "no".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "display/service/MacFlipCooldownPolicy.h"
#include "display/service/OrientationPolicies.h"

namespace {

using MacFlipCooldownPolicy::Decision;

TEST(MacFlipCooldownPolicy, EvaluateHoldsFlipsBackWithinTheCooldown) {
    struct Case {
        double since;
        std::optional<double> rejectedFor;
        std::optional<double> deferBy;  // absent: allow
    };
    // The rows fit a wait of 1.2 − since, kept between 0.05 and 0.55, less the time already spent
    // rejected. At 0.4 the 0.8 left is cut to 0.55; after 0.5 of rejection 0.05 remains, and from
    // 0.55 on the flip is allowed. At 1.19 the 0.01 left is raised to 0.05.
    const Case cases[] = {
        {0.4, std::nullopt, 0.55},
        {1.0, std::nullopt, 0.2},
        {1.2, std::nullopt, std::nullopt},
        {5.0, std::nullopt, std::nullopt},
        {0.4, 0.6, std::nullopt},
        {0.4, 0.55, std::nullopt},
        {0.4, 0.5, 0.05},
        {1.19, std::nullopt, 0.05},
        {0.0, 0.1, 0.45},
        {-1.0, std::nullopt, 0.55},
    };
    for (const auto& c : cases) {
        const Decision d = MacFlipCooldownPolicy::evaluate(c.since, c.rejectedFor);
        if (!c.deferBy) {
            EXPECT_EQ(d, Decision::allow()) << c.since;
        } else {
            ASSERT_EQ(d.kind, Decision::Kind::deferBy) << c.since;
            EXPECT_NEAR(d.seconds, *c.deferBy, 1e-9) << c.since;
        }
    }
    EXPECT_EQ(Decision::deferBy(0.2), Decision::deferBy(0.2));
    EXPECT_FALSE(Decision::deferBy(0.2) == Decision::deferBy(0.3));
    EXPECT_FALSE(Decision::deferBy(0.2) == Decision::allow());
}

TEST(MacFlipCooldownPolicy, StaleAndDeferRules) {
    // With either of the last two arguments missing, nothing is stale; once both are there, one
    // differing side is enough.
    EXPECT_FALSE(MacFlipCooldownPolicy::isStaleRequest(2048, 2732, std::nullopt, 2732));
    EXPECT_FALSE(MacFlipCooldownPolicy::isStaleRequest(2048, 2732, 2048, std::nullopt));
    EXPECT_FALSE(MacFlipCooldownPolicy::isStaleRequest(2048, 2732, 2048, 2732));
    EXPECT_TRUE(MacFlipCooldownPolicy::isStaleRequest(2048, 2732, 2732, 2732));
    EXPECT_TRUE(MacFlipCooldownPolicy::isStaleRequest(2048, 2732, 2048, 2048));

    EXPECT_TRUE(MacFlipCooldownPolicy::shouldDeferStreamUntilPanelMatches(2048, 2732, 2732, 2048));
    // Orientation counts, not size: both of these are landscape. A side of 1, as in the next two,
    // gives no usable orientation, so nothing is deferred.
    EXPECT_FALSE(MacFlipCooldownPolicy::shouldDeferStreamUntilPanelMatches(2732, 2048, 2388, 1668));
    EXPECT_FALSE(MacFlipCooldownPolicy::shouldDeferStreamUntilPanelMatches(1, 2732, 2732, 2048));
    EXPECT_FALSE(MacFlipCooldownPolicy::shouldDeferStreamUntilPanelMatches(2048, 2732, 2732, 1));
    // A square panel counts as portrait.
    EXPECT_TRUE(MacFlipCooldownPolicy::shouldDeferStreamUntilPanelMatches(2048, 2048, 2732, 2048));
}

TEST(OrientationTransitionPolicy, Rules) {
    using namespace OrientationTransitionPolicy;
    EXPECT_DOUBLE_EQ(renegotiationDelay(false, true), 0.18);
    EXPECT_DOUBLE_EQ(renegotiationDelay(true, true), 0.12);
    EXPECT_DOUBLE_EQ(renegotiationDelay(true, false), 0.6);
    EXPECT_DOUBLE_EQ(renegotiationDelay(true, std::nullopt), 0.6);

    // The limit is exclusive: 1.49 is ignored, 1.5 is not. An empty second argument acts like
    // false here, while true lets the change through.
    EXPECT_TRUE(shouldIgnoreRebound(1.49, std::nullopt, true));
    EXPECT_FALSE(shouldIgnoreRebound(1.5, std::nullopt, true));
    EXPECT_TRUE(shouldIgnoreRebound(0.2, false, true));
    EXPECT_FALSE(shouldIgnoreRebound(0.2, true, true));
    EXPECT_FALSE(shouldIgnoreRebound(0.2, false, false));

    // Without a first value the answer is unknown, not false. A given second value settles it;
    // otherwise the size stands in: 2048 × 2732 is portrait, which differs from true and agrees
    // with false.
    EXPECT_EQ(didOrientationChange(std::nullopt, true, platform::Size{2732, 2048}), std::nullopt);
    EXPECT_EQ(didOrientationChange(true, false, std::nullopt), true);
    EXPECT_EQ(didOrientationChange(true, true, platform::Size{2048, 2732}), false);
    EXPECT_EQ(didOrientationChange(true, std::nullopt, platform::Size{2048, 2732}), true);
    EXPECT_EQ(didOrientationChange(false, std::nullopt, platform::Size{2048, 2732}), false);
    EXPECT_EQ(didOrientationChange(true, std::nullopt, platform::Size{1, 1000}), std::nullopt);
    EXPECT_EQ(didOrientationChange(true, std::nullopt, std::nullopt), std::nullopt);

    EXPECT_FALSE(frameMatchesTarget(1, 2048, true, false));
    EXPECT_TRUE(frameMatchesTarget(2048, 2732, true, false));
    EXPECT_FALSE(frameMatchesTarget(2048, 2732, true, true));
    EXPECT_TRUE(frameMatchesTarget(2732, 2048, true, true));
    EXPECT_TRUE(frameMatchesTarget(2048, 2048, false, true));

    EXPECT_EQ(retryDelay(0), std::nullopt);
    EXPECT_EQ(retryDelay(-1), std::nullopt);
    EXPECT_EQ(retryDelay(4), std::nullopt);
    // Each further attempt adds 0.45 to 1.2. Outside 1 to 3 there is no delay, so only these three
    // may be dereferenced.
    EXPECT_NEAR(*retryDelay(1), 1.2, 1e-12);
    EXPECT_NEAR(*retryDelay(2), 1.65, 1e-12);
    EXPECT_NEAR(*retryDelay(3), 2.1, 1e-12);

    // Sides round to the nearest whole number, halves upwards, but not below 1: 0.2 becomes 1.
    EXPECT_EQ(formattedResolution({1366.4, 0.2}), "1366 × 1");
    EXPECT_EQ(formattedResolution({1092.5, 818.5}), "1093 × 819");
    EXPECT_EQ(minimumOverlaySeconds, 0.22);
    EXPECT_EQ(maximumOverlaySeconds, 5.5);
    EXPECT_EQ(maxRetryAttempts, 3);
}

TEST(DisplayGravityPolicy, FillsOnlyCloseAspects) {
    using DisplayGravityPolicy::wantsFillGravity;
    EXPECT_TRUE(wantsFillGravity(true, {2732, 2048}, {1366, 1024}));
    // 2732/2048 is about 1.334 and 1194/834 about 1.432, some 7 % apart.
    EXPECT_FALSE(wantsFillGravity(true, {2732, 2048}, {1194, 834}));
    EXPECT_FALSE(wantsFillGravity(false, {2732, 2048}, {1366, 1024}));
    EXPECT_FALSE(wantsFillGravity(true, {0, 2048}, {1366, 1024}));
    EXPECT_FALSE(wantsFillGravity(true, {2732, 2048}, {1366, 0}));
    // 1.5 % apart fills, a little more does not.
    EXPECT_TRUE(wantsFillGravity(true, {1000, 1000}, {1015, 1000}));
    EXPECT_FALSE(wantsFillGravity(true, {1000, 1000}, {1016, 1000}));
}

}  // namespace
