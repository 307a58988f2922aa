/*
 * Checks the number rules behind touch scrolling by calling them directly, with no clock, window
 * or fixture. Several tests walk a table of inputs and expected results; the others spell their
 * cases out call by call. No state is carried between calls here, so rows can be added or
 * reordered freely. Expected values are literals or written-out formulas, so they do not follow a
 * tuning constant that changes in the header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/pointer/TouchTuningPolicies.h"

namespace {

// GoogleTest's floating-point comparisons fail on NaN, so a row fed this passes only when the rule
// turns it into an ordinary number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TouchTuningPoliciesTest, SampleVelocityIgnoresTheAnchorAndHeartbeatsAndNeedsItsMinimumSpan) {
    using V = std::vector<std::pair<double, double>>;
    struct Row {
        // Each pair is a time gap in seconds and the distance covered in it. The result is
        // distance over time: 8 + 16 + 16 over 0.024 s gives 1666.67. Pairs with a gap of zero or
        // less, or with no distance, add nothing, so the last row is 20 / 0.01 = 2000 and not 20 /
        // 0.015.
        V samples;
        // Less counted time than this gives 0: the same 0.008 s sample passes 0.004 and fails
        // 0.012.
        double minSpan;
        double expected;
    };
    const Row rows[] = {
        {{{-1, 0}}, 0.004, 0},                          // the anchor alone
        {{{-1, 0}, {0.008, 0}, {0.008, 0}}, 0.004, 0},  // heartbeats only
        {{{-1, 0}, {0.008, 16}}, 0.004, 2000},          // bootstrap span reached
        {{{-1, 0}, {0.008, 16}}, 0.012, 0},             // below the running span
        {{{0.008, 8}, {0.008, 16}, {0.008, 16}}, 0.012, 1666.6666666666667},
        // Only the newest 48 ms count: the old slow samples are left out.
        {{{0.02, 1}, {0.02, 1}, {0.016, 32}, {0.016, 32}, {0.016, 32}}, 0.012, 2000},
        {{{0, 5}, {-0.01, 5}, {0.01, 20}, {0.005, 0}}, 0.004, 2000},
    };
    for (const auto& row : rows) {
        EXPECT_NEAR(TouchSampleVelocity::estimate(row.samples, row.minSpan), row.expected, 1e-6);
    }
}

TEST(TouchTuningPoliciesTest, VelocitySmootherLaunchesFollowsSlowDownsAndBlends) {
    struct Row {
        double current, measured, expected;
    };
    // The order of the checks matters. A measurement of 50 is also below 45 % of 1000, yet it must
    // decay the current speed to 0.92 of itself instead of being followed. Launching from 30 takes
    // the measured 500 whole, where blending with alpha would give 180.4.
    const Row rows[] = {
        {1000, 400, 400},                           // below 45 %: followed at once
        {1000, 800, 1000 + (800 - 1000) * 0.58},    // slowing: slowAlpha
        {1000, 1200, 1000 + (1200 - 1000) * 0.32},  // speeding up: alpha
        {1000, -900, 1000 + (-900 - 1000) * 0.58},  // reversed: slowAlpha
        {30, 500, 500},                             // launch from rest
        {1000, 50, 920},                            // under the stop threshold: hold decay
        {1000, kNaN, 920},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(TouchVelocitySmoother::next(r.current, r.measured, 0.32, 0.58), r.expected)
            << r.current << " " << r.measured;
    }
}

TEST(TouchTuningPoliciesTest, LeadClampScalesDownToNoLessThanFifteenPercent) {
    struct Row {
        double out, sent, cum, cap, expected;
    };
    // In the first row sent + out is 105, which is 5 past cum; a cap of 2 allows 2 / 5 of the
    // step, so 10 becomes 4. With a cap of 0.1 the ratio would be 0.02, and the 0.15 floor keeps
    // the scroll moving at 1.5.
    const Row rows[] = {
        {10, 95, 100, 2, 4},      // lead 5: × 0.4
        {10, 95, 100, 0.1, 1.5},  // floor ratio
        {10, 80, 100, 60, 10},    // behind the finger
        {-10, -95, -100, 2, -4},  // the same going up
        {0, 5, 0, 1, 0},         {kNaN, 5, 0, 1, 0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(TouchLeadClamp::limit(r.out, r.sent, r.cum, r.cap), r.expected);
    }
}

TEST(TouchTuningPoliciesTest, GracesAndSpansClampToTheirBounds) {
    struct Row {
        double in, silence, still;
    };
    // Between the bounds the rows fit 2.5 × the input for silence and 2 × for still: 0.02 gives
    // 0.05 and 0.04. Infinity falls back to the lower bounds, not the upper ones.
    const Row rows[] = {
        {0, 0.028, 0.032},  {kNaN, 0.028, 0.032}, {-1, 0.028, 0.032}, {0.008, 0.028, 0.032},
        {0.02, 0.05, 0.04}, {0.04, 0.1, 0.08},    {0.1, 0.14, 0.095}, {kInf, 0.028, 0.032},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(TouchSilenceLegacy::grace(r.in), r.silence) << r.in;
        EXPECT_DOUBLE_EQ(TouchStillGrace::limit(r.in), r.still) << r.in;
    }
    struct SpanRow {
        double now, last, expected;
    };
    // A last time of zero or less counts as no earlier tick and gives one 120 Hz frame. Otherwise
    // the difference is held between 0.003 and 0.025, so a clock that steps back (5 after 6) still
    // yields a positive span.
    const SpanRow spans[] = {
        {5, 0, 1.0 / 120}, {5, -1, 1.0 / 120}, {5, 4.99, 0.01},  {5, 4.999, 0.003},
        {5, 4, 0.025},     {5, 6, 0.003},      {kNaN, 4, 0.003},
    };
    for (const auto& r : spans) EXPECT_NEAR(TouchPumpTiming::span(r.now, r.last), r.expected, 1e-12);
}

TEST(TouchTuningPoliciesTest, DirectionGuardAndTickPolicy) {
    // The first value must be large enough (100 is, 60 is not) and the second must not point the
    // other way; a second value of zero does not object.
    EXPECT_TRUE(TouchDirectionGuard::ready(-100, 0));
    EXPECT_FALSE(TouchDirectionGuard::ready(-100, 5));
    EXPECT_TRUE(TouchDirectionGuard::ready(-100, -5));
    EXPECT_TRUE(TouchDirectionGuard::ready(100, 5));
    EXPECT_FALSE(TouchDirectionGuard::ready(60, 0));
    EXPECT_FALSE(TouchDirectionGuard::ready(kNaN, 0));
    using A = TouchPumpTickPolicy::Action;
    // The second flag wins whatever the first one says.
    EXPECT_EQ(TouchPumpTickPolicy::decide(true, true), A::drain);
    EXPECT_EQ(TouchPumpTickPolicy::decide(false, true), A::drain);
    EXPECT_EQ(TouchPumpTickPolicy::decide(true, false), A::step);
    EXPECT_EQ(TouchPumpTickPolicy::decide(false, false), A::stopIdle);
}

TEST(TouchTuningPoliciesTest, PumpDelayIsThePaddedMedianOfTheArrivalGaps) {
    struct Row {
        std::vector<double> gaps;
        double expected;
    };
    // The median gap plus 0.006, held between 0.008 and 0.034: 0.020 becomes 0.026, 0.040 would be
    // 0.046 and is capped, 0.001 would be 0.007 and is raised. Fewer than three gaps give the
    // lower bound.
    const Row rows[] = {
        {{0.010, 0.020, 0.030}, 0.026},
        {{0.001, 0.010, 0.020, 0.030}, 0.026},  // the smallest of four or more is dropped
        {{0.010, 0.020}, 0.008},                // too few
        {{0.030, 0.040, 0.050}, 0.034},         // capped
        {{0.001, 0.001, 0.001}, 0.008},         // floored
    };
    for (const auto& r : rows) {
        EXPECT_NEAR(TouchPumpDelay::estimate(r.gaps, 1, 0.006, 0.008, 0.034), r.expected, 1e-12);
    }
}

TEST(TouchTuningPoliciesTest, DrainCapStaysBetweenEightAndFortyTwoUnlessThePumpRanFast) {
    // The result is a ceiling in magnitude, not the step itself: 30 pending at rate 30 allows 60,
    // and -600 allows 42 just as 600 does. Rate 10 doubles to only 20, so 42 still holds there;
    // rate 30 doubles to 60, and 1.5 × that is the 90 of the last row.
    struct Row {
        double pending, rate, velocity, expected;
    };
    // The note stays beside its row.
    // clang-format off
    const Row rows[] = {
        {600, 2, 0, 42}, {30, 2, 0, 8},   {30, 30, 0, 60}, {-600, 2, 0, 42},
        {0, 2, 0, 0},    {kNaN, 2, 0, 0}, {120, 2, 3600, 37.5}, {600, 10, 0, 42},
        {6000, 30, 0, 90},  // a fast pump drains at up to 1.5 × its doubled rate
    };
    // clang-format on
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(TouchDrainCapPolicy::maxStepPerTick(r.pending, r.rate, r.velocity, 2), r.expected)
            << r.pending << " " << r.rate;
    }
}

TEST(TouchTuningPoliciesTest, MomentumEnvelopeAndLaunchVelocity) {
    namespace E = TouchScreenMomentumEnvelope;
    // Speeds over the 2800 knee are squeezed into the 2400 left below the ceiling. The 5200 in the
    // expected fraction is the excess, 8000 - 2800, which only happens to equal the ceiling; 7600
    // is that excess plus 2400.
    EXPECT_NEAR(E::clampSpeedPxPerSec(8000, 2800, 5200), 2800 + 2400.0 * 5200 / 7600, 1e-9);
    EXPECT_NEAR(E::clampSpeedPxPerSec(8000, 2800, 5200), 4442.1, 0.05);
    EXPECT_NEAR(E::clampSpeedPxPerSec(-8000, 2800, 5200), -4442.1, 0.05);
    EXPECT_DOUBLE_EQ(E::clampSpeedPxPerSec(2000, 2800, 5200), 2000);
    EXPECT_DOUBLE_EQ(E::clampSpeedPxPerSec(kInf, 2800, 5200), 0);
    EXPECT_DOUBLE_EQ(E::clampSpeedPxPerSec(kNaN, 2800, 5200), 0);
    EXPECT_DOUBLE_EQ(E::clampSpeedPxPerSec(9000, 5200, 2800), 5200);  // no knee: a hard ceiling
    // The same curve in pixels per tick, at 120 ticks a second.
    EXPECT_NEAR(E::clampRatePerPumpTick(8000.0 / 120, 2800, 5200), 4442.1 / 120, 0.001);

    EXPECT_DOUBLE_EQ(TouchTailRate::mean({14, 8, 5, 3}, 16.6), 7.5);
    // The second argument is the fallback for an empty list or a non-finite entry. Four zeros are
    // a real mean of 0 and must not trigger it.
    EXPECT_DOUBLE_EQ(TouchTailRate::mean({}, 16.6), 16.6);
    EXPECT_DOUBLE_EQ(TouchTailRate::mean({kInf, 1}, 16.6), 16.6);
    EXPECT_DOUBLE_EQ(TouchTailRate::mean({0, 0, 0, 0}, 16.6), 0);

    // The size is 7.5 × 2 × the last argument. The sign comes from the second argument, from the
    // third when that is zero, and is positive when both are.
    EXPECT_DOUBLE_EQ(SingleFingerMomentumVelocity::make(7.5, 3, 0, 1), 15);
    EXPECT_DOUBLE_EQ(SingleFingerMomentumVelocity::make(7.5, -3, 5, 1), -15);
    EXPECT_DOUBLE_EQ(SingleFingerMomentumVelocity::make(7.5, 0, -5, 1), -15);
    EXPECT_DOUBLE_EQ(SingleFingerMomentumVelocity::make(7.5, 0, 0, 2), 30);
}

TEST(TouchTuningPoliciesTest, TheSharedRulesNothingHereCalls) {
    namespace G = TouchScrollDirectionGate;
    // These rows fit a limit at the farther of the third argument and sent plus 5: here 20 beats
    // 15, while in the row with a third argument of 0 the limit is 15.
    EXPECT_DOUBLE_EQ(G::bounded(50, 10, 20, 1, 5), 20);  // leads by no more than the finger
    EXPECT_DOUBLE_EQ(G::bounded(12, 10, 5, 1, 5), 12);
    EXPECT_DOUBLE_EQ(G::bounded(5, 10, 20, 1, 5), 10);  // never back past sent
    EXPECT_DOUBLE_EQ(G::bounded(-50, -10, -20, -1, 5), -20);
    EXPECT_DOUBLE_EQ(G::bounded(20, 10, 0, 0, 5), 15);  // direction from the value
    EXPECT_DOUBLE_EQ(G::bounded(10, 10, 20, 0, 5), 10);

    EXPECT_DOUBLE_EQ(TouchStepLimiter::limit(0, 3, 2, 1), 0);
    // The two directions have different limits: 3 × 2 forwards, but 1 backwards.
    EXPECT_DOUBLE_EQ(TouchStepLimiter::limit(10, 3, 2, 1), 6);
    EXPECT_DOUBLE_EQ(TouchStepLimiter::limit(-10, 3, 2, 1), -1);
    EXPECT_DOUBLE_EQ(TouchStepLimiter::limit(0.5, 3, 2, 1), 0.5);

    EXPECT_DOUBLE_EQ(TouchExtrapolateCap::limit(1000, 0.01, 2, 20, 1.5), 10);
    // Speed times time would be -50, so the bound of 20 applies with the sign kept.
    EXPECT_DOUBLE_EQ(TouchExtrapolateCap::limit(-1000, 0.05, 2, 20, 1.5), -20);

    // The sum of a decaying step at 60 frames a second: 15 px per frame × 0.964 / 0.036 is about
    // 401.7 px. A decay of 1 would never stop, so it yields 0. The decay function inverts this
    // sum.
    EXPECT_NEAR(TouchMomentumGlide::travel(900, 0.964), 900 * 0.964 / (0.036 * 60), 1e-9);
    EXPECT_DOUBLE_EQ(TouchMomentumGlide::travel(900, 1), 0);
    EXPECT_NEAR(TouchMomentumGlide::decay(900, TouchMomentumGlide::travel(900, 0.964)), 0.964, 1e-12);
    EXPECT_DOUBLE_EQ(TouchMomentumGlide::decay(0, 5), 0);

    using A = TouchFamilyRecovery::Action;
    EXPECT_EQ(TouchFamilyRecovery::action(0, 0, 1), A::resume);
    EXPECT_EQ(TouchFamilyRecovery::action(1, 0, 1), A::rebind);
    EXPECT_EQ(TouchFamilyRecovery::action(1, 1, 1), A::none);
    EXPECT_EQ(TouchFamilyRecovery::action(0, 0, 2), A::none);
    // True for the inputs that made action answer rebind above, so this is not the same question
    // as action being resume.
    EXPECT_TRUE(TouchFamilyRecovery::shouldResume(1, 0, 1));
    EXPECT_FALSE(TouchFamilyRecovery::shouldResume(2, 0, 1));
    using P = TouchFamilyRecovery::ResumedPhase;
    EXPECT_EQ(TouchFamilyRecovery::resumedPhase(false, false), P::moving);
    EXPECT_EQ(TouchFamilyRecovery::resumedPhase(true, false), P::dragging);
    EXPECT_EQ(TouchFamilyRecovery::resumedPhase(false, true), P::dragging);
}

}  // namespace
