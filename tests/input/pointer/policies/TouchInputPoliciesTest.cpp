/*
 * Checks the touch rules one by one: rectangle geometry, heartbeat time, pointer clamping, swipe
 * and tap decisions, sample gaps and launch speed. Each case passes in the state it needs, such as
 * the pending time or the last sample's time, so the tests share nothing and can run in any order.
 * Rows sit close to a limit on both sides, which makes a changed constant or a swapped comparison
 * show up. Where a rule has several conditions, the rows also fix which one wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/pointer/policies/DisplayInputPolicies.h"
#include "input/pointer/policies/TouchInputPolicies.h"
#include "input/pointer/policies/TransferTranscriptScrollMath.h"

namespace {

using platform::Point;
using platform::Rect;

TEST(RectRulesTest, HalfOpenContainmentInteriorIntersectionInsetAndNegativeSizes) {
    namespace r = platform::rect;
    const Rect box{10, 20, 100, 50};
    struct Row {
        Point p;
        bool inside;
    };
    // The box covers x 10 to 110 and y 20 to 70. The lower edges belong to it and the upper ones
    // do not, so rectangles that share an edge never both contain a point.
    const Row rows[] = {
        {{10, 20}, true}, {{109.99, 69.99}, true}, {{110, 30}, false}, {{50, 70}, false}, {{9.99, 30}, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(r::contains(box, row.p), row.inside) << row.p.x << "," << row.p.y;
        // The second containment function must agree with the first on these points.
        EXPECT_EQ(geometry::contains(box, row.p), row.inside);
    }
    // A negative size covers the same area as its standardised form.
    const Rect flipped{110, 70, -100, -50};
    EXPECT_EQ(r::standardized(flipped), box);
    EXPECT_TRUE(r::contains(flipped, {10, 20}));
    // This is the flipped rectangle's own origin, but once standardised it is the far corner and
    // so lies outside.
    EXPECT_FALSE(r::contains(flipped, {110, 70}));
    EXPECT_EQ(r::minX(flipped), 10);
    EXPECT_EQ(r::maxY(flipped), 70);

    // Overlaps by a single point in each direction, from 109 to 110 and from 69 to 70.
    EXPECT_TRUE(r::intersects(box, {109, 69, 5, 5}));
    EXPECT_FALSE(r::intersects(box, {110, 20, 5, 5})) << "a shared edge is no overlap";
    EXPECT_FALSE(r::intersects(box, {50, 30, 0, 10})) << "no area";
    EXPECT_TRUE(r::intersects(flipped, {0, 0, 11, 21}));

    // The inset comes off both sides, so 100 wide becomes 94 and x moves from 10 to 13. The
    // flipped form gives the same result, and a negative inset grows the box.
    EXPECT_EQ(r::insetBy(box, 3, 3), (Rect{13, 23, 94, 44}));
    EXPECT_EQ(r::insetBy(flipped, 3, 3), (Rect{13, 23, 94, 44}));
    EXPECT_EQ(r::insetBy(box, -2, 0), (Rect{8, 20, 104, 50}));
    // 5 less 3 on each side would be -1 wide, which gives no rectangle. Exactly 0, as on the next
    // line, still gives an empty one.
    EXPECT_EQ(r::insetBy({0, 0, 5, 5}, 3, 0), std::nullopt);
    EXPECT_EQ(r::insetBy({0, 0, 6, 6}, 3, 3), (Rect{3, 3, 0, 0}));
}

TEST(TouchHeartbeatDtTest, HeartbeatsAddUpToTheCapAndJoinTheNextFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double pending;
        std::optional<double> beat;
        double out;
    };
    // A missing, NaN, zero or negative beat leaves the pending time alone, and so does one of 0.5
    // s. A beat of 0.4 s does count, but the sum of 0.43 is cut to 0.032.
    const Row rows[] = {{0, 0.01, 0.01},   {0.01, std::nullopt, 0.01}, {0.01, 0.5, 0.01}, {0.01, nan, 0.01},
                        {0.01, 0.0, 0.01}, {0.01, -0.1, 0.01},         {0.03, 0.4, 0.032}};
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(TouchHeartbeatDt::accumulate(row.pending, row.beat), row.out);
    double pending = 0;
    // Runs 0.02, then 0.04 cut to 0.032, and stays there.
    for (int i = 0; i < 3; ++i) pending = TouchHeartbeatDt::accumulate(pending, 0.02);
    EXPECT_DOUBLE_EQ(pending, 0.032);

    // The result is the new pending time, 0 in each of these cases, and the frame's interval. A
    // frame without its own interval takes the pending time instead.
    EXPECT_EQ(TouchHeartbeatDt::merge(0.02, std::nullopt), (std::pair<double, std::optional<double>>{0, 0.02}));
    // The sum is written in this order because the comparison is exact. A missing value turns into
    // -1 and fails the check.
    EXPECT_EQ(TouchHeartbeatDt::merge(0.02, 0.01).second.value_or(-1), 0.01 + 0.02);
    // 0.02 - 0.05 is negative, so the frame keeps -0.05 and the pending time is dropped.
    EXPECT_EQ(TouchHeartbeatDt::merge(0.02, -0.05), (std::pair<double, std::optional<double>>{0, -0.05}))
        << "a sum that is not positive keeps the frame's own";
    EXPECT_EQ(TouchHeartbeatDt::merge(0, std::nullopt), (std::pair<double, std::optional<double>>{0, std::nullopt}));
    EXPECT_EQ(TouchHeartbeatDt::merge(0, 0.008), (std::pair<double, std::optional<double>>{0, 0.008}));
}

TEST(TouchScrollPointerPolicyTest, ThePointerFollowsInsideTheWindowUnlessItEscapes) {
    struct Row {
        bool panel, dock, top, floating, moves;
    };
    // Only the floating flag holds the pointer still, and any one of the other three overrides it.
    const Row rows[] = {{false, false, false, false, true},
                        {false, false, false, true, false},
                        {true, false, false, true, true},
                        {false, true, false, true, true},
                        {false, false, true, true, true}};
    for (const auto& r : rows) {
        EXPECT_EQ(TouchScrollPointerPolicy::shouldMovePointerDuringScroll(r.panel, r.dock, r.top, r.floating), r.moves);
    }
    const NormalizedBounds b{0.2f, 0.6f, 0.1f, 0.5f};
    using P = std::pair<float, float>;
    // The bounds list both x limits before the y limits: 0.9 is cut to 0.6 and 0.05 raised to 0.1.
    // In the calls below, any one escape flag or missing bounds lets the raw position through.
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.9f, 0.05f, b, false, false, false, true), (P{0.6f, 0.1f}));
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.2f, 0.3f, b, false, false, false, false), (P{0.2f, 0.3f}));
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.9f, 0.9f, b, true, false, false, false), (P{0.9f, 0.9f}));
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.9f, 0.9f, b, false, true, false, false), (P{0.9f, 0.9f}));
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.9f, 0.9f, b, false, false, true, false), (P{0.9f, 0.9f}));
    EXPECT_EQ(TouchScrollPointerPolicy::clampedNormalized(0.9f, 0.9f, std::nullopt, false, false, false, false),
              (P{0.9f, 0.9f}));
}

TEST(TouchFullScreenExitTest, ThresholdAccumulationAndResets) {
    // The threshold is 0.28 of the height but at least 120: 400 would give only 112, while 1000
    // gives 280.
    EXPECT_EQ(TouchFullScreenExit::threshold(400), 120);
    EXPECT_DOUBLE_EQ(TouchFullScreenExit::threshold(1000), 280);
    struct Row {
        double current, up, idle, out;
    };
    // A step back of 24 is subtracted, but one of 25 clears the sum. After 0.6 s idle the old sum
    // is dropped first, so 30 gives 30. The result never falls below 0, as with 10 - 20.
    const Row rows[] = {{100, 30, 0.1, 130}, {100, -25, 0.1, 0}, {100, -24, 0.1, 76},
                        {100, 30, 0.6, 30},  {100, -30, 0.6, 0}, {10, -20, 0.1, 0}};
    for (const auto& r : rows) EXPECT_DOUBLE_EQ(TouchFullScreenExit::accumulate(r.current, r.up, r.idle), r.out);
    EXPECT_TRUE(TouchFullScreenExit::shouldExit(280, 1000));
    EXPECT_FALSE(TouchFullScreenExit::shouldExit(279.9, 1000));
    EXPECT_TRUE(TouchFullScreenExit::shouldExit(120, 100));
}

TEST(DesktopDockRevealPolicyTest, OnlyADownwardMoveIntoTheBand) {
    struct Row {
        double raw, last, maxY, band;
        bool yields;
    };
    // A band of 24 under 900 starts at 876 and is accepted from one point earlier, 875. Standing
    // still or moving up never yields, and a band of 0 turns the rule off.
    const Row rows[] = {{875, 870, 900, 24, true},
                        {874.9, 870, 900, 24, false},
                        {880, 880, 900, 24, false},
                        {880, 890, 900, 24, false},
                        {899, 890, 900, 0, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(DesktopDockRevealPolicy::shouldYieldSelectionToDock(r.raw, r.last, r.maxY, r.band), r.yields);
    }
}

TEST(PhotosHorizontalSwipePolicyTest, FirstMatchWins) {
    using D = PhotosHorizontalSwipePolicy::Decision;
    struct Row {
        bool photos, zoomed;
        double sincePinch, dx, dy, elapsed;
        bool triggered;
        D out;
    };
    // A switch needs 48 points sideways and at least 1.8 times the vertical travel: 1.8 × 20 is
    // 36, which passes. At 47 the swipe is still pending, and at 0.56 s it is too late. Once
    // triggered, it stays pending even with no travel at 0.9 s, but a pinch 0.31 s ago comes
    // before that.
    const Row rows[] = {
        {true, false, 5, -48, 20, 0.3, false, D::switchNext},
        {true, false, 5, 48, 20, 0.3, false, D::switchPrevious},
        {true, false, 5, -48, 30, 0.3, false, D::passThrough},  // 1.8 × 30 > 48
        {true, false, 5, -47, 0, 0.3, false, D::pendingHorizontal},
        {true, false, 5, -7.9, 0, 0.1, false, D::passThrough},
        {true, false, 5, -60, 0, 0.56, false, D::passThrough},
        {true, false, 5, 0, 0, 0.9, true, D::pendingHorizontal},
        {true, false, 0.31, -60, 0, 0.1, true, D::passThrough},
        {true, true, 5, -60, 0, 0.1, false, D::passThrough},
        {false, false, 5, -60, 0, 0.1, false, D::passThrough},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(
            PhotosHorizontalSwipePolicy::evaluate(r.photos, r.zoomed, r.sincePinch, r.dx, r.dy, r.elapsed, r.triggered),
            r.out)
            << r.dx << " " << r.dy;
    }
}

TEST(HotZoneClickSuppressionPolicyTest, SixPointsOfResizeSwallowTheTap) {
    EXPECT_TRUE(HotZoneClickSuppressionPolicy::didActuallyResize(0, 0, 6, 0));
    EXPECT_FALSE(HotZoneClickSuppressionPolicy::didActuallyResize(0, 0, 5, 0));
    EXPECT_TRUE(HotZoneClickSuppressionPolicy::didActuallyResize(10, 10, 13.6, 14.8));  // 6 on the diagonal
    // The tap is swallowed only when both flags are set; either one alone lets it through.
    EXPECT_TRUE(HotZoneClickSuppressionPolicy::shouldSuppressTap(true, true));
    EXPECT_FALSE(HotZoneClickSuppressionPolicy::shouldSuppressTap(true, false));
    EXPECT_FALSE(HotZoneClickSuppressionPolicy::shouldSuppressTap(false, true));
}

TEST(VideoDoubleClickPolicyTest, BandsOfTheScreenAndOfThePlayerWindow) {
    using A = VideoDoubleClickPolicy::Action;
    const Rect screen{0, 0, 1000, 1000};
    const Rect window{100, 100, 600, 400};
    struct Row {
        bool dedicated, full;
        double y;
        std::optional<Rect> frame;
        Rect screen;
        A out;
    };
    // In full screen the bands come from the screen: 850 of 1000 is already the control band, and
    // 80 is in the top one. A windowed player uses its frame, y 100 to 500, with the title band
    // down to 138 and the control band from 436. A missing or too short frame falls back to the
    // screen's bands. A screen only 40 high lets the click through.
    const Row rows[] = {
        {false, true, 500, std::nullopt, screen, A::exitFullScreen},
        {false, true, 850, std::nullopt, screen, A::passThrough},  // exactly the control band's top
        {false, true, 849.9, std::nullopt, screen, A::exitFullScreen},
        {false, true, 80, std::nullopt, screen, A::passThrough},
        {true, false, 300, window, screen, A::enterFullScreen},
        {true, false, 138, window, screen, A::passThrough},  // title band
        {true, false, 436, window, screen, A::passThrough},  // 500 − 64
        {true, false, 435.9, window, screen, A::enterFullScreen},
        {true, false, 849, Rect{0, 0, 100, 80}, screen, A::enterFullScreen},  // frame too short
        {true, false, 850, std::nullopt, screen, A::passThrough},
        {false, false, 500, window, screen, A::passThrough},
        {true, true, 500, window, Rect{0, 0, 100, 40}, A::passThrough},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(VideoDoubleClickPolicy::decide(r.dedicated, r.full, {300, r.y}, r.screen, r.frame), r.out) << r.y;
    }
}

TEST(TouchSampleGapTest, RealSampleGapsWithinAQuarterSecond) {
    struct Row {
        bool beat;
        double now, last;
        std::optional<double> seconds;
        std::optional<uint16_t> ms;
    };
    // A last time of 0 means no earlier sample. A gap counts up to and including 0.25 s, but not
    // at 0.0005 s or when time runs backwards. Milliseconds are rounded: 16.6 gives 17 and 2.93
    // gives 3.
    const Row rows[] = {
        {false, 10.0166, 10.0, 0.0166, 17},
        {true, 10.0166, 10.0, std::nullopt, std::nullopt},
        {false, 10.0, 0.0, std::nullopt, std::nullopt},
        {false, 10.0005, 10.0, std::nullopt, std::nullopt},
        {false, 10.25, 10.0, 0.25, 250},
        {false, 10.26, 10.0, std::nullopt, std::nullopt},
        {false, 10.0, 10.001, std::nullopt, std::nullopt},
        {false, 10.0029296875, 10.0, 0.0029296875, 3},
    };
    for (const auto& r : rows) {
        const auto s = TouchSampleGap::measureSeconds(r.beat, r.now, r.last);
        // Stops before a mismatch in presence could lead to reading an empty value.
        ASSERT_EQ(s.has_value(), r.seconds.has_value()) << r.now;
        if (s) EXPECT_NEAR(*s, *r.seconds, 1e-9);
        EXPECT_EQ(TouchSampleGap::measureMs(r.beat, r.now, r.last), r.ms) << r.now;
    }
    EXPECT_EQ(TouchSampleGap::measureSeconds(false, std::numeric_limits<double>::infinity(), 1), std::nullopt);
}

TEST(TransferTranscriptScrollMathTest, LaunchVelocityFromTheLastSamples) {
    using S = TransferTranscriptScrollMath::Sample;
    const double now = 100;
    // The travel is divided by the time since the oldest sample that counts, then raised by a
    // quarter: 50 / 0.08 is 625, times 1.25 is 781.25.
    EXPECT_NEAR(TransferTranscriptScrollMath::launchVelocity(
                    {{now - 0.08, 10}, {now - 0.06, 10}, {now - 0.04, 10}, {now - 0.02, 10}, {now, 10}}, now),
                781.25, 1e-6);
    // A sample taken just now would divide by zero, so the time is at least 0.016 s: 2 / 0.016 ×
    // 1.25 is 156.25. The next line shows the limit of 4200 in either direction, with the sign
    // kept.
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity({{now, 2}}, now), 156.25);
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity({{now, -2000}}, now), -4200);
    // The travel of 0.4 would give 31.25, above the minimum speed of 25, so it is the distance
    // rule that stops it.
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity({{now, 0.3}, {now, 0.1}}, now), 0)
        << "under half a point";
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity({{now - 0.08, 1.5}}, now), 0) << "23.4 < 25";
    // The sample from 0.09 s ago is left out of both the travel and the time, which leaves 1 /
    // 0.016 × 1.25.
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity({{now - 0.09, 50}, {now, 1}}, now), 78.125)
        << "older samples do not count";
    EXPECT_DOUBLE_EQ(TransferTranscriptScrollMath::launchVelocity(std::vector<S>{}, now), 0);
}

}  // namespace
