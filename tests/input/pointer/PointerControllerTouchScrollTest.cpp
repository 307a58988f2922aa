/*
 * Plays finger scrolling through the touch scroll code at several depths and checks what comes
 * out. The lowest tests feed samples and pump steps straight into a TouchScrollAxis. The session
 * tests call PointerController on a virtual clock, where samples arrive every 8 ms between a begin
 * and an end call, the pump plays them out as the executor advances, and the recording sink and
 * the captured log hold the results. The rest cover the start-up self check, the seam that stops
 * the touchscreen's output, the session statistics and the scroll axis lock.
 */
#include <cmath>

#include "PointerFixture.h"
#include "input/pointer/MacTouchScroll.h"

namespace {

class PointerControllerTouchScrollTest : public PointerFixture {};

TEST_F(PointerControllerTouchScrollTest, TheStartUpSelfCheckPassesOnTheRealAxis) {
    pointer->runTouchScrollSelfCheck();
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith(
                  "✅ 自检 356：7/7 全过（真 TouchScrollAxis + 现场到达节奏；阈值 空转≤1 / 倍率≤1.6× / 误差≤10%）"),
              1u)
        << log.dump();
    // The summary begins with another mark and is not among these eight. The line on the glide's
    // start, checked below, is one of them.
    EXPECT_EQ(log.countStartingWith("🔬 自检 356 · "), 8u) << log.dump();
    EXPECT_EQ(log.countStartingWith("❌"), 0u) << log.dump();
    // The expected figures fit a pump of 120 ticks a second: 7.5 px a tick × 120 = 900 px/s.
    EXPECT_EQ(log.count("🔬 自检 356 · 惯性起手：减速中 7.5px/拍 ⇒ 手滑末端 900px/s · 惯性初速 900px/s"
                        "（应当相等）；停住再抬 0px/s；305/306 的 0.7 一律 1394px/s ✓"),
              1u)
        << log.dump();
}

// The display input applier lets transient input go through the pointer as its scrolling
// seam: the touchscreen's scroll output stops with the pointer's gestures once it is given.
TEST_F(PointerControllerTouchScrollTest, TheApplierSeamStopsTheTouchscreensScrollOutputOnceItIsGiven) {
    auto touchSink = std::make_shared<platform::RecordingPointerEventSink>();
    // The scroller shares the fixture's clock, executor and axis lock but posts into a sink of its
    // own, so its output stays out of the pointer's recorded events.
    auto touchScroll = MacTouchScroll::make({&clock, &executor, touchSink, axisLock, {}, {}});
    const auto scrollAFinger = [&] {
        // Each delta is followed by one pump interval, so the pump has started and is still busy
        // when the last delta has been played.
        for (int i = 0; i < 4; ++i) {
            touchScroll->scroll(0, 10);
            executor.advance(MacTouchScroll::pumpInterval);
        }
    };
    DisplayScrollingSeam& seam = *pointer;

    scrollAFinger();
    ASSERT_TRUE(touchScroll->pumpRunning());
    // Before attachTouchScroll the pointer has no scroller to stop, so the same call that ends the
    // pump further down must leave it running here.
    seam.stopTouchScroll();
    executor.runUntilIdle();
    EXPECT_TRUE(touchScroll->pumpRunning()) << "not given yet";

    pointer->attachTouchScroll(touchScroll);
    seam.stopTouchScroll();
    executor.runUntilIdle();
    EXPECT_FALSE(touchScroll->pumpRunning());
    EXPECT_FALSE(touchScroll->momentumActive());

    // The seam's scrolling answer is the driver's own.
    EXPECT_EQ(seam.isPointerScrollingNow(), PointerController::isScrollingNow());
    pointer->scroll(0, 5, false, "test", {}, {}, {});
    EXPECT_TRUE(seam.isPointerScrollingNow());
    EXPECT_EQ(seam.isPointerScrollingNow(), PointerController::isScrollingNow());
}

}  // namespace

namespace {

// Feeds one axis as the pump would see it: a sample every 8 ms, a pump step every 1/120 s.
class AxisDriver {
public:
    // The axis is held by reference and must outlive the driver. Tests read its fields between
    // runs.
    explicit AxisDriver(TouchScrollAxis& axis) : axis_(axis) {}
    // Advances to `until`, arriving `step` every 8 ms (0: heartbeats, nullopt: silence).
    std::vector<double> run(double until, std::optional<double> step) {
        // Merges two time grids, samples at multiples of 8 ms and ticks at multiples of 1/120 s,
        // by taking whichever comes next. The counters carry over between calls, so `until` is a
        // point on one continuing time line and not a duration. The returned list has one entry
        // per pump step, zeros included.
        std::vector<double> outs;
        // The small margin keeps a time that rounding left just under `until` from running one
        // more event. The last event may itself lie a little past `until`.
        while (now_ + 1e-12 < until) {
            const double nextTick = tick_ * (1.0 / 120);
            const double nextSample = sample_ * 0.008;
            // On a tie the sample goes first, so the pump step at that moment already sees it.
            if (nextSample <= nextTick) {
                // With nullopt the sample time still passes but the axis hears nothing, while a
                // step of 0 does reach it as an arrival without movement.
                if (step) axis_.arrive(*step, nextSample, 0.02, 0.008, 0);
                ++sample_;
                now_ = nextSample;
            } else {
                outs.push_back(axis_.step(nextTick));
                ++tick_;
                now_ = nextTick;
            }
        }
        return outs;
    }
    double now() const { return now_; }

private:
    TouchScrollAxis& axis_;
    double now_ = 0;
    int tick_ = 1;
    int sample_ = 1;
};

double sum(const std::vector<double>& v) {
    double s = 0;
    for (const double x : v) s += x;
    return s;
}

TEST(TouchScrollAxisTest, NothingPlaysUntilTheLeadVelocityPassesSixtyInTheInputsDirection) {
    TouchScrollAxis slow;
    AxisDriver driver(slow);
    EXPECT_EQ(sum(driver.run(0.2, 0.4)), 0) << "0.4 px per 8 ms is 50 px/s";
    EXPECT_FALSE(slow.started);
    // The run goes on from 0.2 s on the same axis: 1 px per 8 ms is 125 px/s, above the limit of
    // 60.
    const auto outs = driver.run(0.3, 1.0);
    EXPECT_GT(sum(outs), 0) << "125 px/s starts the play-out";
    EXPECT_TRUE(slow.started);

    // A velocity that disagrees with the last input's direction does not start it.
    TouchScrollAxis against;
    // The three samples add up to 0.3 + 0.3 − 2.9 = −2.3 px, which turns the velocity negative.
    // The backward run of 2.9 px stays under 3 px, so the recorded direction remains positive and
    // the two disagree.
    against.arrive(0.3, 0.008, 0.02, 0.008, 0);
    against.arrive(0.3, 0.016, 0.02, 0.008, 0);
    against.arrive(-2.9, 0.024, 0.02, 0.008, 0);
    EXPECT_LT(against.leadVelocity(), -60);
    EXPECT_GT(against.lastStepSign, 0) << "under 3 px against it is no reversal";
    EXPECT_EQ(against.step(0.025), 0);
    EXPECT_FALSE(against.started);
}

TEST(TouchScrollAxisTest, AConfirmedReversalSnapsTheOvershootToTheFingerWithoutScrollingBack) {
    TouchScrollAxis axis;
    axis.arrive(1, 0.008, 0.02, 0.008, 0);  // slow: the 3 px threshold rules
    // The finger's total and the amount already put out are set by hand, which gives an exact 4 px
    // overshoot without having to run the pump into one.
    axis.cum = 100;
    axis.sent = 104;  // the output ran 4 px past the finger
    // The finger's total drops to 97.5 at once, but the output total waits until the reversal is
    // confirmed.
    axis.arrive(-2.5, 0.016, 0.02, 0.008, 0);
    EXPECT_EQ(axis.sent, 104) << "2.5 px back is jitter";
    EXPECT_GT(axis.lastStepSign, 0);
    // The backward run is now 2.5 + 1 = 3.5 px and passes the threshold. The output total first
    // jumps from 104 to 97.5, then the finger's total takes the new delta and becomes 96.5. Only 1
    // px is left to play backwards, where keeping 104 would have left 7.5.
    axis.arrive(-1, 0.024, 0.02, 0.008, 0);
    EXPECT_EQ(axis.sent, 97.5) << "confirmed: sent snaps to the finger before the delta";
    EXPECT_EQ(axis.cum, 96.5);
    EXPECT_LT(axis.lastStepSign, 0);
    EXPECT_EQ(axis.reverseRun, 0);
}

TEST(TouchScrollAxisTest, AStillFingerStopsTheOutputWithinTheStillGraceAndRestarts) {
    TouchScrollAxis axis;
    AxisDriver driver(axis);
    // 16 px per 8 ms is 2000 px/s, far above the starting speed.
    driver.run(0.2, 16.0);
    const double lastMove = axis.lastMoveAt;
    ASSERT_GT(lastMove, 0);
    const auto early = driver.run(lastMove + 0.025, 0.0);
    EXPECT_GT(sum(early), 0) << "still moving inside the grace";
    // What this stretch puts out is not checked. Output may die down anywhere in it, and only the
    // time after 95 ms has to be silent.
    driver.run(lastMove + 0.095, 0.0);
    const auto still = driver.run(lastMove + 0.3, 0.0);
    EXPECT_EQ(sum(still), 0);
    EXPECT_TRUE(axis.stopped);
    // The axis must start again from its stopped state without being replaced or reset.
    const auto again = driver.run(lastMove + 0.4, 16.0);
    EXPECT_GT(sum(again), 0);
    EXPECT_FALSE(axis.stopped);
    EXPECT_LE(axis.sent, axis.cum + 60) << "never far ahead of the finger";
}

// The session through the driver, its pump on the virtual emitter queue.
class TouchSessionTest : public PointerFixture {
protected:
    // Sends one touch sample stamped with the virtual time, 8 ms after the one before it. The tag
    // comes back in the log line on the glide's source. The distance is doubled on the way: a dy
    // of 5 scrolls 10 px.
    void finger(float dy) { pointer->scroll(0, dy, true, "触屏单指.touchDrag", clock.mediaTime(), 0.008, 0.0); }
    // One sample every 8 ms for `seconds`.
    void move(float dy, double seconds) {
        // Rounding instead of truncating keeps a quotient such as 0.2 / 0.008 at 25 samples even
        // if it comes out a hair below.
        for (int i = 0; i < std::lround(seconds / 0.008); ++i) {
            finger(dy);
            executor.advance(0.008);
        }
    }
    // Heartbeats stand for a finger that is down but still. Advancing the executor without them is
    // silence, which a session treats differently.
    void hold(double seconds) {
        for (int i = 0; i < std::lround(seconds / 0.008); ++i) {
            pointer->touchHeartbeat(clock.mediaTime(), 0.008, 0.0);
            executor.advance(0.008);
        }
    }
    // Leaves out events that carry no vertical delta, such as a bare end of a gesture, so callers
    // may dereference the delta unchecked.
    std::vector<platform::ScrollEvent> withDeltas() const {
        std::vector<platform::ScrollEvent> out;
        for (const auto& e : sink->scrolls()) {
            if (e.fixedPointDeltaAxis1) out.push_back(e);
        }
        return out;
    }
    size_t momentumEvents() const {
        size_t n = 0;
        for (const auto& e : sink->scrolls()) n += e.momentumPhase.has_value();
        return n;
    }
    // Sums only the deltas of events with a scroll phase, so that the finger's own output can be
    // measured apart from the glide.
    double postedY() const {
        double s = 0;
        for (const auto& e : withDeltas()) {
            if (e.scrollPhase) s += *e.fixedPointDeltaAxis1;
        }
        return s;
    }
};

TEST_F(TouchSessionTest, ALiftWhileMovingDrainsEverythingAndGlidesOn) {
    pointer->beginTouchScrollSession();
    move(5, 0.2);  // 10 px per 8 ms
    // Running until idle does work that is due without moving the clock on, so the pump is still
    // running afterwards.
    executor.runUntilIdle();
    EXPECT_TRUE(pointer->touchPumpRunning());
    EXPECT_FALSE(withDeltas().empty());
    log.clear();
    pointer->endTouchScrollSession();
    executor.advance(0.1);
    EXPECT_FALSE(pointer->touchScrollSessionActive());
    EXPECT_FALSE(pointer->touchPumpRunning());
    // Nothing is lost; the play-out may run up to a tick ahead of the finger (1250 px/s), and
    // that is forgotten at the lift, never scrolled back.
    EXPECT_GE(postedY(), 25 * 10 - 1e-6);
    // 25 samples of 10 px make 250 px and one tick at 1250 px/s is about 10.4 px, so the sum has
    // to lie between 250 and 260.4.
    EXPECT_LE(postedY(), 25 * 10 + 1250.0 / 120 + 1e-6);
    for (const auto& e : withDeltas()) EXPECT_GE(*e.fixedPointDeltaAxis1, 0);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("🧾 单指滚动结算："), 1u) << log.dump();
    EXPECT_EQ(log.countStartingWith("🌀 惯性起手：来源=触屏单指.touchDrag 单指=true 苹果惯性=true "
                                    "decay=0.964 boost=1.0｜手滑末端 "),
              1u)
        << log.dump();
    // Three seconds are enough for the glide to run out and close its gesture.
    executor.advance(3.0);
    EXPECT_GT(momentumEvents(), 10u);
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
}

TEST_F(TouchSessionTest, TheDrainPostsItsLastFractionOfAPixelAtOnce) {
    pointer->beginTouchScrollSession();
    move(0.2f, 0.168);  // 0.4 px per 8 ms: 50 px/s never starts the play-out
    executor.runUntilIdle();
    EXPECT_TRUE(withDeltas().empty());
    // With momentum off, the drain is the only thing that can post after the lift.
    pointer->momentumEnabled = false;
    pointer->endTouchScrollSession();
    executor.advance(0.05);
    const auto posted = withDeltas();
    ASSERT_EQ(posted.size(), 1u) << "8 px capped and the last 0.4 px in one tick";
    // 0.168 s holds 21 samples of 0.4 px, 8.4 px in all. The settlement line below shows this as
    // 8px and counts one frame.
    EXPECT_NEAR(*posted[0].fixedPointDeltaAxis1, 21 * 0.4, 1e-6);
    EXPECT_EQ(sink->scrolls().back().scrollPhase, 8);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("🧾 单指滚动结算：1 帧 / 累计 8px / 时长 "), 1u) << log.dump();
}

TEST_F(TouchSessionTest, NoGlideAfterAQuarterSecondAtRestOrATwoSecondSilentSession) {
    pointer->beginTouchScrollSession();
    move(5, 0.2);
    // 0.3 s of heartbeats outlasts the quarter second, so the speed reached before it no longer
    // starts a glide.
    hold(0.3);
    pointer->endTouchScrollSession();
    executor.advance(3.0);
    EXPECT_EQ(momentumEvents(), 0u);
    EXPECT_FALSE(pointer->hasOpenScrollGesture());

    sink->clear();
    pointer->beginTouchScrollSession();
    // 0.05 s rounds to six samples. After them neither a heartbeat nor an end call comes, and 2.1
    // s of silence has to close the session.
    move(0.2f, 0.05);
    executor.advance(2.1);
    EXPECT_FALSE(pointer->touchScrollSessionActive()) << "ended by itself";
    EXPECT_FALSE(pointer->touchPumpRunning());
    executor.advance(3.0);
    EXPECT_EQ(momentumEvents(), 0u);
}

TEST_F(TouchSessionTest, LettingGoOfEverythingEndsTheSessionAndItsPump) {
    pointer->beginTouchScrollSession();
    move(5, 0.2);
    executor.runUntilIdle();
    ASSERT_TRUE(pointer->touchPumpRunning());
    pointer->releaseAll();
    executor.runUntilIdle();
    EXPECT_FALSE(pointer->touchScrollSessionActive());
    EXPECT_FALSE(pointer->touchPumpRunning());
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
    EXPECT_EQ(sink->scrolls().back().scrollPhase, 8);
    const size_t count = sink->scrolls().size();
    // The event count must stand still over three seconds, which shows that letting go starts no
    // glide even though the finger was moving.
    executor.advance(3.0);
    EXPECT_EQ(sink->scrolls().size(), count);
    EXPECT_FALSE(PointerController::isScrollingNow());

    // A sample after it takes the ordinary path again.
    finger(5);
    // Phase 1 opens a new gesture. The event is in the sink before the executor advances, so it
    // did not wait for a pump tick.
    EXPECT_EQ(sink->scrolls().back().scrollPhase, 1);
}

TEST_F(TouchSessionTest, AnEdgeEscapeEndsTheSessionWithNothingPostedOrLogged) {
    pointer->beginTouchScrollSession();
    move(5, 0.2);
    executor.runUntilIdle();
    // The play-out still owes movement at this point. Ending the session normally would drain it,
    // whereas the abort has to drop it.
    const size_t before = withDeltas().size();
    ASSERT_GT(before, 0u);
    log.clear();
    pointer->abortTouchScrollSessionForEdgeEscape();
    executor.advance(3.0);
    EXPECT_EQ(withDeltas().size(), before) << "no remainder, no glide";
    EXPECT_EQ(sink->scrolls().back().scrollPhase, 8) << "the open gesture is only ended";
    EXPECT_EQ(momentumEvents(), 0u);
    EXPECT_FALSE(pointer->touchPumpRunning());
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
    executor.runUntilIdle();
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // Heartbeats without a session are ignored; samples go the ordinary way.
    pointer->touchHeartbeat({}, {}, {});
    executor.runUntilIdle();
    EXPECT_FALSE(pointer->touchPumpRunning());
}

}  // namespace

namespace {

class TouchStatisticsTest : public TouchSessionTest {};

TEST_F(TouchStatisticsTest, TheSessionLineHasOnlyTheSegmentsItHasDataForAndTheTraceAtMostEveryFourSeconds) {
    // A session of zero frames writes no line. The next call has three frames, so exactly one line
    // is expected: 1.5 s becomes 1500ms and 10 / 3 is shown as 3px.
    pointer->logTouchScrollSession(0, 100, 1);
    pointer->logTouchScrollSession(3, 10, 1.5);
    executor.runUntilIdle();
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0], "🧾 单指滚动结算：3 帧 / 累计 10px / 时长 1500ms / 均 3px每帧");

    // The second round starts about 1.2 s after the first, inside the four seconds, so its trace
    // has to be missing while its settlement line is still written.
    for (int round = 0; round < 2; ++round) {
        log.clear();
        pointer->beginTouchScrollSession();
        move(5, 0.2);
        pointer->endTouchScrollSession();
        executor.advance(1.0);
        executor.runUntilIdle();
        ASSERT_EQ(log.countStartingWith("🧾 单指滚动结算："), 1u) << log.dump();
        std::string line;
        for (const auto& l : log.lines()) {
            if (l.rfind("🧾", 0) == 0) line = l;
        }
        for (const char* segment : {"px每帧｜投放 ", " 拍｜投放 CV ", " · 空拍 ", " · 峰值 ", "× · 跳变 ", " · 延迟 ",
                                    "ms · 到达 p50 8/p80 8/max 8ms", " · 拍长 p50 8.3/p80 8.3/max "}) {
            EXPECT_NE(line.find(segment), std::string::npos) << segment << "\n" << line;
        }
        // The first match must also be the end of the line. The even samples of 10 px give a speed
        // variation of 0.00.
        EXPECT_EQ(line.find(" · 速度 CV 0.00"), line.size() - std::string(" · 速度 CV 0.00").size()) << line;
        // The trace once, not again within four seconds.
        EXPECT_EQ(log.countStartingWith("   🔬 手势轨迹：间隔[8, 8, 8, "), round == 0 ? 1u : 0u) << log.dump();
    }
}

TEST(MacScrollAxisLockTest, APauseOrAResetForgetsTheGesture) {
    platform::TestClock clock;
    LogCapture log;
    MacScrollAxisLock lock(clock);
    lock.filter(0, 20);
    EXPECT_EQ(lock.axis(), MacScrollAxisLock::Axis::vertical);
    clock.advance(0.2);
    lock.filter(1, 1);
    EXPECT_EQ(lock.axis(), MacScrollAxisLock::Axis::vertical) << "within 0.28 s the lock holds";
    clock.advance(0.29);
    // The pause of 0.29 s is just over the 0.28 s limit, so the vertical lock is forgotten and
    // this sideways delta decides alone.
    const auto [dx, dy] = lock.filter(20, 0);
    EXPECT_EQ(lock.axis(), MacScrollAxisLock::Axis::horizontal) << "a new gesture decides anew";
    EXPECT_EQ(dx, 20);
    EXPECT_EQ(dy, 0);
    lock.reset();
    EXPECT_FALSE(lock.axis());
    const auto [ux, uy] = lock.filter(3, 4);
    EXPECT_FALSE(lock.axis()) << "5 points decide nothing";
    // While no axis is chosen the smaller component is damped, here from 3 to 0.9, and the larger
    // one passes unchanged.
    EXPECT_FLOAT_EQ(ux, 0.9f);
    EXPECT_EQ(uy, 4);
    // Two decisions, vertical and then horizontal, make two lines. Neither the reset nor the
    // undecided delta adds one.
    EXPECT_EQ(log.countStartingWith("🧭 滚动方向锁定 →"), 2u);
}

}  // namespace
