/*
 * Checks the pointer's motion arithmetic with hand-picked times and no clock or executor. Input
 * deltas go through `feed`, which collects, filters and accelerates them, and `step` then draws a
 * rendered point towards a target until it reports rest. The static helpers for gain and frame
 * length are tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input/pointer/PointerMotionModel.h"

namespace {

TEST(PointerMotionModelTest, GainFollowsTheSpeedCurveBetweenItsBounds) {
    struct Row {
        double pointsPerSecond;
        double gain;
    };
    // The rows fit (speed / 480)^0.35 held between 0.85 and 3. 302 and 11078 points per second are
    // about where the curve meets the two bounds, and 480 gives exactly 1.
    const Row rows[] = {{100, 0.85},   {302, 0.85},  {480, 1.0}, {600, std::pow(1.25, 0.35)},
                        {11'078, 3.0}, {50'000, 3.0}};
    for (const auto& row : rows) {
        const double dt = 1.0 / 60.0;
        EXPECT_NEAR(PointerMotionModel::gain(row.pointsPerSecond * dt, dt), row.gain, 0.001) << row.pointsPerSecond;
    }
    // The pure helper and the 32-bit one agree and leave tiny or switched-off moves alone.
    const auto [x, y] = PointerMotionModel::accelerate(8, 0, 1.0 / 60.0, true);
    // 8 points in 1/60 s are 480 points per second, where the gain is 1.
    EXPECT_NEAR(x, 8.0, 1e-9);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(PointerMotionModel::accelerate(0.005, 0.005).first, 0.005);
    EXPECT_EQ(PointerMotionModel::accelerate(500, 0, 1.0 / 60.0, false).first, 500);
}

TEST(PointerMotionModelTest, SmallMovesWaitInTheResidualUntilTheyAddUp) {
    PointerMotionModel model;
    EXPECT_FALSE(model.feed(0.2, 0, 10.0));
    const auto passed = model.feed(0.2, 0, 10.008);
    ASSERT_TRUE(passed);
    // The two inputs add up to 0.4 points. The lower bound is 0.35 × 0.85 = 0.2975, using the
    // lowest gain.
    EXPECT_GT(passed->first, 0.35 * 0.85 - 1e-9);
    EXPECT_EQ(model.residualX, 0);
}

TEST(PointerMotionModelTest, APauseLetsTheNextInputThroughTheFilterUnchanged) {
    PointerMotionModel model;
    // With acceleration off, a difference from the raw 4 points can come only from the filter.
    model.accelerationEnabled = false;
    ASSERT_TRUE(model.feed(10, 0, 5.0));
    const auto soon = model.feed(4, 0, 5.008);
    ASSERT_TRUE(soon);
    EXPECT_GT(std::abs(soon->first - 4), 0.5) << "inside a stroke the filter smooths";

    PointerMotionModel paused;
    paused.accelerationEnabled = false;
    ASSERT_TRUE(paused.feed(10, 0, 5.0));
    // The gap is 130 ms instead of 8 ms, so the earlier 10 points no longer pull on the result.
    const auto later = paused.feed(4, 0, 5.13);
    ASSERT_TRUE(later);
    EXPECT_DOUBLE_EQ(later->first, 4);
}

TEST(PointerMotionModelTest, TheSpringConvergesWithoutOvershootAndReportsRest) {
    PointerMotionModel model;
    // This input sets the time from which the spring counts the pause that rest depends on.
    ASSERT_TRUE(model.feed(10, 0, 1.0));
    PointerMotionModel::Point target{110, 50};
    PointerMotionModel::Point rendered{100, 50};
    double now = 1.0;
    bool rested = false;
    double previous = rendered.x;
    // 120 steps of 1/120 s give the spring at most one second.
    for (int i = 0; i < 120 && !rested; ++i) {
        now += 1.0 / 120.0;
        rested = model.step(target, rendered, 1.0 / 120.0, now);
        EXPECT_LE(rendered.x, 110.0);
        EXPECT_GE(rendered.x, previous);
        previous = rendered.x;
    }
    EXPECT_TRUE(rested);
    EXPECT_NEAR(rendered.x, 110, 0.05);
    EXPECT_GT(now - 1.0, 0.05) << "rest waits for the input pause";
}

TEST(PointerMotionModelTest, FrameClampTakesTheMinimumForNonsense) {
    EXPECT_EQ(PointerMotionModel::clampFrame(NAN, 0.1, 0.2), 0.1);
    EXPECT_EQ(PointerMotionModel::clampFrame(-1, 0.1, 0.2), 0.1);
    // Infinity yields the minimum and not the upper limit, unlike a finite value that is too
    // large, such as 0.5.
    EXPECT_EQ(PointerMotionModel::clampFrame(INFINITY, 0.1, 0.2), 0.1);
    EXPECT_EQ(PointerMotionModel::clampFrame(0.15, 0.1, 0.2), 0.15);
    EXPECT_EQ(PointerMotionModel::clampFrame(0.5, 0.1, 0.2), 0.2);
    EXPECT_EQ(PointerMotionModel::clampFrame(0.01, 0.1, 0.2), 0.1);
}

}  // namespace
