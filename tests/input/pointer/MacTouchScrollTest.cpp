/*
 * Checks the two stages of a one-finger scroll. The axis filter locks a stream of deltas to one
 * direction and clears the other component, and the pump spreads motion over timed wheel events
 * that form gestures with a start, a middle and an end. Lifting after a fast motion starts
 * momentum, which is posted as a second gesture. Both run on virtual time, and the pump does its
 * work when the executor is advanced.
 */
#include <gtest/gtest.h>

#include <limits>

#include "input/pointer/MacSingleFingerAxis.h"
#include "input/pointer/MacTouchScroll.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Frame = std::pair<float, float>;

struct AxisFixture {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    MacSingleFingerAxis axis{clock};
    // Moves the clock 8 ms per frame, well below the 0.3 s pause that forgets a lock.
    Frame feed(float dx, float dy) {
        clock.advance(0.008);
        return axis.filter(dx, dy);
    }
};

TEST(MacSingleFingerAxisTest, UndecidedFramesPassLockAtTenPointsAndSwitchAfterThree) {
    AxisFixture f;
    EXPECT_EQ(f.feed(3, 4), (Frame{3, 4})) << "neither component is 1.5 times the other";
    EXPECT_EQ(f.axis.axis(), std::nullopt);
    EXPECT_EQ(f.feed(0, 3), (Frame{0, 3}));  // 9.5 points so far
    EXPECT_EQ(f.axis.axis(), std::nullopt);
    // The totals in the log line are 3 + 0 + 1 = 4 and 4 + 3 + 4 = 11, so frames that passed
    // undecided count towards the choice. The frame that locks is already filtered and loses its
    // sideways 1.
    EXPECT_EQ(f.feed(1, 4), (Frame{0, 4}));  // 15 points: locked, mostly down
    EXPECT_EQ(f.axis.axis(), MacSingleFingerAxis::Axis::vertical);
    f.executor.runUntilIdle();
    EXPECT_EQ(f.log.count(
                  "📱 单指方向锁定 →「上下」（累计 x 4.0 / y 11.0，45° 分界；非主轴清零 + 连续 3 帧确认，v3.108.209）"),
              1u)
        << f.log.dump();

    // Locked vertical: three sideways frames switch, the third already horizontal.
    EXPECT_EQ(f.feed(5, 1), (Frame{0, 1}));
    EXPECT_EQ(f.feed(5, 1), (Frame{0, 1}));
    EXPECT_EQ(f.feed(5, 1), (Frame{5, 0}));
    EXPECT_EQ(f.axis.axis(), MacSingleFingerAxis::Axis::horizontal);

    // Two sideways frames and a downward one start the count again.
    AxisFixture g;
    g.feed(0, 20);
    g.feed(5, 1);
    g.feed(5, 1);
    // Had this frame not reset the count, the next sideways one would be the third and switch the
    // axis. Instead it takes three new ones.
    EXPECT_EQ(g.feed(0, 5), (Frame{0, 5}));
    EXPECT_EQ(g.feed(5, 1), (Frame{0, 1}));
    EXPECT_EQ(g.feed(5, 1), (Frame{0, 1}));
    EXPECT_EQ(g.axis.axis(), MacSingleFingerAxis::Axis::vertical);
    EXPECT_EQ(g.feed(5, 1), (Frame{5, 0}));

    // A pause of more than 0.3 s forgets the lock; begin and end do too.
    g.clock.advance(0.31);
    EXPECT_EQ(g.feed(0, 3), (Frame{0, 3}));
    EXPECT_EQ(g.axis.axis(), std::nullopt);
    g.feed(0, 20);
    g.axis.end();
    EXPECT_EQ(g.axis.axis(), std::nullopt);
}

struct PumpFixture {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<platform::RecordingPointerEventSink> sink = std::make_shared<platform::RecordingPointerEventSink>();
    int mediaResets = 0;
    // Gets raw pointers to the clock and the executor and a closure that captures this, so it is
    // declared after what it uses and the fixture must not be moved.
    std::shared_ptr<MacTouchScroll> scroll =
        MacTouchScroll::make({&clock, &executor, sink, std::make_shared<MacScrollAxisLock>(clock),
                              [this] { ++mediaResets; }, [] { return std::string("Safari"); }});
    void tick(int n = 1) { executor.advance(MacTouchScroll::pumpInterval * n); }
};

TEST(MacTouchScrollTest, PendingMotionPlaysOutThreeQuartersATickWithFractionsCarried) {
    PumpFixture f;
    // The 10 points become 20 to send, and each tick sends three quarters of the rest: 15, then
    // 3.75, then 0.9375. Wheel values are whole, so 3.75 goes out as 3 and carries 0.75; 0.9375 +
    // 0.75 = 1.6875 then goes out as 1. Without the carry slow scrolling would lose distance.
    f.scroll->scroll(0, 10);
    f.executor.runUntilIdle();
    auto posted = f.sink->scrolls();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wheel1, 15);
    EXPECT_EQ(posted[0].wheel2, 0);
    EXPECT_EQ(posted[0].scrollPhase, 1);
    EXPECT_EQ(posted[0].scrollCount, 1);
    EXPECT_EQ(posted[0].pointDeltaAxis1, 15);
    EXPECT_EQ(posted[0].continuous, 1);
    f.tick();
    posted = f.sink->scrolls();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].wheel1, 3);
    EXPECT_DOUBLE_EQ(posted[1].fixedPointDeltaAxis1.value_or(0), 3.75);
    EXPECT_EQ(posted[1].scrollPhase, 4);
    EXPECT_EQ(posted[1].scrollCount, 2);
    f.tick();
    EXPECT_EQ(f.sink->scrolls().back().wheel1, 1) << "0.9375 plus the 0.75 carried";
    EXPECT_EQ(f.log.count("📱 触屏滚动：原始 0.0/10.0 ⇒ 发出 -0.0/20.0｜前台 Safari"), 1u) << f.log.dump();

    // Left alone the gesture closes after 0.12 s (launching momentum, as it was fast), the
    // momentum gesture closes once it has decayed, and the pump stops 0.4 s after the input.
    f.tick(20);
    EXPECT_TRUE(f.scroll->momentumActive());
    EXPECT_EQ(f.log.count("📱 触屏翻页：本段 1 帧 / 送出 20pt / 最大帧间隔 0ms（松手门槛 120ms）"), 1u) << f.log.dump();
    f.tick(600);
    EXPECT_EQ(f.sink->scrolls().back().scrollPhase, 8);
    EXPECT_FALSE(f.scroll->momentumActive());
    EXPECT_FALSE(f.scroll->pumpRunning());
}

TEST(MacTouchScrollTest, AFlickEndsItsGestureCoastsAsANewOneAndStopEndsThat) {
    PumpFixture f;
    for (int i = 0; i < 4; ++i) {
        f.scroll->scroll(0, 10);
        f.tick();
    }
    // Lifts right after quick frames, so the first gesture closes here and not by its timeout.
    f.scroll->end();
    f.tick(30);
    EXPECT_TRUE(f.scroll->momentumActive());
    std::vector<int64_t> phases;
    for (const auto& e : f.sink->scrolls()) phases.push_back(e.scrollPhase.value_or(0));
    // Phase 8 closes a gesture, 1 opens one and 4 continues it. The first 8 therefore marks where
    // the finger's gesture ends and momentum takes over.
    const auto ending = std::find(phases.begin(), phases.end(), 8);
    ASSERT_NE(ending, phases.end());
    // Makes sure that two more events follow before the iterator is read past the ending.
    ASSERT_GE(phases.end() - ending, 3);
    EXPECT_EQ(*(ending + 1), 1) << "momentum opens a gesture of its own";
    EXPECT_EQ(*(ending + 2), 4);
    const auto ended = f.sink->scrolls()[static_cast<size_t>(ending - phases.begin())];
    EXPECT_EQ(ended.wheel1, 0);
    EXPECT_EQ(ended.fixedPointDeltaAxis1, std::nullopt);
    EXPECT_EQ(ended.scrollCount, std::nullopt);

    const size_t before = f.sink->scrolls().size();
    f.scroll->stop();
    f.executor.runUntilIdle();
    // Ticks long after the stop, so momentum that was still running would show up as more than the
    // one closing event.
    f.tick(120);
    const auto after = f.sink->scrolls();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().scrollPhase, 8);
    EXPECT_FALSE(f.scroll->pumpRunning());
    EXPECT_FALSE(f.scroll->momentumActive());
    EXPECT_EQ(f.mediaResets, 1);
}

}  // namespace
