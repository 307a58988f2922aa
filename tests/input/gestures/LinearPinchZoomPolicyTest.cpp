/*
 * Pins the arithmetic of linear pinch zoom with literal inputs and times. The filter smooths raw
 * movement, the pacer turns points into whole zoom steps and releases them at a limited rate, and
 * small helpers convert pinch distances and slider drags. Times are passed in as arguments, so
 * nothing here waits. The last test covers the separate rule for repeated display handshakes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/gestures/LinearPinchZoomPolicy.h"

using namespace LinearPinchZoomPolicy;

TEST(LinearSignalFilter, GlidesTowardsTheRawTotalAndRestartsAfterAGap) {
    LinearSignalFilter filter;
    // Each call returns 0.45 of what is still owed: 4.5 of 10, then 2.475 of the remaining 5.5,
    // then 1.36125 of 3.025. Calls with 0 only pay out the remainder.
    EXPECT_DOUBLE_EQ(filter.process(10, 1.0), 4.5);
    EXPECT_DOUBLE_EQ(filter.process(0, 1.01), 2.475);
    EXPECT_NEAR(filter.process(0, 1.02), 1.36125, 1e-9);
    double total = 4.5 + 2.475 + 1.36125;
    for (int i = 0; i < 60; ++i) total += filter.process(0, 1.03 + i * 0.001);
    EXPECT_NEAR(total, 10, 1e-6);
    // More than the gap later the accumulators start from zero again.
    EXPECT_DOUBLE_EQ(filter.process(2, 1.6), 0.9);
    EXPECT_EQ(filter.process(std::numeric_limits<double>::quiet_NaN(), 1.61), 0);
    EXPECT_EQ(filter.process(std::numeric_limits<double>::infinity(), 1.62), 0);
    // The two non-finite inputs returned 0 and left the raw total at the 2 from before, so one bad
    // sample cannot spoil the sums.
    EXPECT_DOUBLE_EQ(filter.rawAccum, 2);
}

TEST(LinearSignalFilter, ClampsItsSettings) {
    struct Case {
        double smoothing, gap, wantSmoothing, wantGap;
    };
    // Smoothing is held between 0.05 and 1, and the gap is at least 0.05.
    for (const Case& c : {Case{0.45, 0.4, 0.45, 0.4}, Case{0, 0.01, 0.05, 0.05}, Case{3, 0.05, 1, 0.05}}) {
        LinearSignalFilter filter(c.smoothing, c.gap);
        EXPECT_DOUBLE_EQ(filter.smoothing, c.wantSmoothing);
        EXPECT_DOUBLE_EQ(filter.gestureGap, c.wantGap);
    }
}

TEST(SteppedZoomPacer, StepsAndQueuesWithinTheCap) {
    struct Case {
        double points;
        int produced;
        int pending;
    };
    // With 4 units per point and 52 units per step, 13 points make one step and 12.9 (51.6 units)
    // none. 65 points produce five steps, but the queue keeps only two, the cap.
    for (const Case& c : {Case{13, 1, 1}, Case{26, 2, 2}, Case{65, 5, 2}, Case{-65, -5, -2}, Case{12.9, 0, 0},
                          Case{0, 0, 0}, Case{std::numeric_limits<double>::infinity(), 0, 0}}) {
        SteppedZoomPacer pacer(4, 52, 0.09, 2);
        EXPECT_EQ(pacer.ingest(c.points), c.produced) << c.points;
        EXPECT_EQ(pacer.pendingSteps, c.pending) << c.points;
    }
}

TEST(SteppedZoomPacer, AReversalNeedsTwiceTheThresholdAndPaysOneFlip) {
    SteppedZoomPacer pacer;
    EXPECT_EQ(pacer.ingest(13), 1);
    EXPECT_EQ(pacer.ingest(-13), 0);   // 52 units against the last step: not enough evidence
    EXPECT_EQ(pacer.pendingSteps, 0);  // the queued step in the old direction is gone
    // The refused 13 points were kept as evidence: together they reach -104 units, twice the
    // threshold, and count as two steps. Reading the flip count clears it.
    EXPECT_EQ(pacer.ingest(-13), -2);  // 104 units of net motion the other way
    EXPECT_EQ(pacer.consumePaidFlipTaxCount(), 1);
    EXPECT_EQ(pacer.consumePaidFlipTaxCount(), 0);
    EXPECT_EQ(pacer.pendingSteps, -2);
}

TEST(SteppedZoomPacer, ReleasesOneStepPerInterval) {
    SteppedZoomPacer pacer;
    // 26 points queue two steps. The first goes at once at 5.0; at 5.05 the second still has 0.04
    // of the 0.09 interval to wait. An empty queue gives no delay at all, as opposed to 0.
    pacer.ingest(26);
    EXPECT_EQ(pacer.delayUntilNextStep(5.0), 0.0);
    EXPECT_EQ(pacer.popReadyStep(5.0), 1);
    EXPECT_EQ(pacer.popReadyStep(5.05), 0);
    EXPECT_NEAR(*pacer.delayUntilNextStep(5.05), 0.04, 1e-9);
    EXPECT_EQ(pacer.popReadyStep(5.1), 1);
    EXPECT_FALSE(pacer.delayUntilNextStep(5.2).has_value());
    pacer.resetForNewGesture();
    EXPECT_EQ(pacer.lastStepDirection, 1);  // survives a new gesture, as does the step time
    EXPECT_DOUBLE_EQ(pacer.lastStepAt, 5.1);
}

TEST(SteppedZoomPacer, ClampsItsSettings) {
    SteppedZoomPacer pacer(4, 0.5, 0.001, 0);
    EXPECT_EQ(pacer.stepThreshold, 1);
    // Derived from the clamped threshold of 1, not from the 0.5 passed in.
    EXPECT_EQ(pacer.flipEvidence, 2);
    EXPECT_DOUBLE_EQ(pacer.minInterval, 0.02);
    EXPECT_EQ(pacer.pendingCap, 1);
}

TEST(LinearPinchZoomHelpers, ScreenPinchDeltaAndSlider) {
    // The delta is 80 times the logarithm of the ratio, limited to 24 either way: doubling would
    // give about 55. A previous distance as small as 0.02, or a NaN, gives 0.
    EXPECT_NEAR(screenPinchDelta(1.1, 1.0), 80 * std::log(1.1), 1e-12);
    EXPECT_NEAR(screenPinchDelta(1.1, 1.0), 7.62, 0.005);
    EXPECT_EQ(screenPinchDelta(2.0, 1.0), 24);
    EXPECT_EQ(screenPinchDelta(0.1, 1.0), -24);
    EXPECT_EQ(screenPinchDelta(1.0, 0.02), 0);
    EXPECT_EQ(screenPinchDelta(std::nan(""), 1.0), 0);
    // A drag of 40 along a track of 160 adds a quarter of the range. Swapped bounds give the same
    // result, the sum stops at the upper bound, and a track of length 1 leaves the value alone.
    EXPECT_DOUBLE_EQ(sliderNextValue(0.5, 0, 1, 40, 160), 0.75);
    EXPECT_DOUBLE_EQ(sliderNextValue(0.5, 1, 0, 40, 160), 0.75);
    EXPECT_DOUBLE_EQ(sliderNextValue(0.9, 0, 1, 40, 160), 1);
    EXPECT_DOUBLE_EQ(sliderNextValue(0.5, 0, 1, 40, 1), 0.5);
}

TEST(DisplayConnectRetryPolicy, IgnoresOnlyARecentDuplicate) {
    using DisplayConnectRetryPolicy::shouldIgnoreDuplicateHandshake;
    // The second flag alone is enough at an age of 100, while the third counts only below 3.
    // Without the first flag nothing is ignored.
    EXPECT_FALSE(shouldIgnoreDuplicateHandshake(false, true, true, 0));
    EXPECT_TRUE(shouldIgnoreDuplicateHandshake(true, true, false, 100));
    EXPECT_TRUE(shouldIgnoreDuplicateHandshake(true, false, true, 2.9));
    EXPECT_FALSE(shouldIgnoreDuplicateHandshake(true, false, true, 3));
    EXPECT_FALSE(shouldIgnoreDuplicateHandshake(true, false, false, 0));
}
