/*
 * Scrolling is checked as a sequence of gestures. Frames of one source form a finger gesture,
 * which is closed after a quiet time and may be followed by momentum that fades out and closes
 * itself. Frame events are posted within the scroll call, whereas the end of a gesture and the
 * momentum depend on the executor's time. The helpers feed frames and split the recorded events
 * into these two kinds, so that a test can compare phases, counts and distances. Held buttons,
 * media, the axis lock and bad numbers can change or stop a frame on its way.
 */
#include <cmath>
#include <limits>

#include "PointerFixture.h"

namespace {

using platform::ScrollEvent;

// The source label is passed along with each frame and comes back in the log lines that the tests
// compare.
constexpr const char* kPad = "触控板.scrollDelta";

class PointerControllerScrollTest : public PointerFixture {
protected:
    // The false marks a source other than one finger, so these frames go through the axis lock.
    void pad(float dx, float dy) { pointer->scroll(dx, dy, false, kPad, {}, {}, {}); }
    // Frames of one delta, `gap` seconds apart.
    void frames(int count, float dx, float dy, double gap = 0.016) {
        for (int i = 0; i < count; ++i) {
            // Time passes between frames but not after the last one, so a test continues at the
            // moment of the last frame. Five frames take 4 × 16 = 64 ms.
            if (i > 0) executor.advance(gap);
            pad(dx, dy);
        }
    }
    // A finger event is recognised by its scroll phase and a momentum event by its momentum phase.
    std::vector<ScrollEvent> real() const {
        std::vector<ScrollEvent> out;
        for (const auto& e : sink->scrolls()) {
            if (e.scrollPhase) out.push_back(e);
        }
        return out;
    }
    std::vector<ScrollEvent> momentum() const {
        std::vector<ScrollEvent> out;
        for (const auto& e : sink->scrolls()) {
            if (e.momentumPhase) out.push_back(e);
        }
        return out;
    }
    static std::vector<int64_t> phases(const std::vector<ScrollEvent>& events) {
        std::vector<int64_t> out;
        // An event must carry one of the two phases, because the second is read without a check.
        for (const auto& e : events) out.push_back(e.scrollPhase ? *e.scrollPhase : *e.momentumPhase);
        return out;
    }
    // Apart from phase 8 every field keeps its default. Comparing whole events with this one
    // therefore also proves that a closing event carries no distance or count.
    static ScrollEvent ending(bool momentum) {
        ScrollEvent e;
        (momentum ? e.momentumPhase : e.scrollPhase) = 8;
        return e;
    }
};

TEST_F(PointerControllerScrollTest, AFirstSubPixelFrameIsPostedAndTinyOnesWaitUntilTheyAddUp) {
    pad(0, 0.1f);
    auto events = sink->scrolls();
    ASSERT_EQ(events.size(), 1u);
    const ScrollEvent& first = events[0];
    EXPECT_EQ(first.wheel1, 0);
    EXPECT_EQ(first.wheel2, 0);
    EXPECT_EQ(first.pointDeltaAxis1, 0);
    EXPECT_EQ(first.pointDeltaAxis2, 0);
    // The precise field keeps what the whole-pixel fields lose: 0.1 times the sensitivity of 2 is
    // 0.2, while the pixel values are 0.
    EXPECT_NEAR(*first.fixedPointDeltaAxis1, 0.2, 1e-6);
    EXPECT_EQ(first.fixedPointDeltaAxis2, 0.0);
    EXPECT_EQ(first.scrollPhase, 1);
    EXPECT_EQ(first.scrollCount, 1);
    EXPECT_FALSE(first.momentumPhase);
    EXPECT_EQ(first.continuous, 1);
    EXPECT_EQ(first.flags, 0u);
    // The event was there right after the call; the log line is read after the executor has run.
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith(
                  "🖱 滚轮手势 began 已发出（第一拍 dx=0 dy=0，本段第 1 拍）｜前台 Finder"),
              1u)
        << log.dump();

    // 0.008 px twice stays under the 0.02 px skip line; the third brings the sum over it.
    executor.advance(0.016);
    pad(0, 0.004f);
    executor.advance(0.016);
    pad(0, 0.004f);
    EXPECT_EQ(sink->scrolls().size(), 1u);
    executor.advance(0.016);
    pad(0, 0.004f);
    events = sink->scrolls();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].scrollPhase, 4);
    EXPECT_EQ(events[1].scrollCount, 4) << "skipped frames still count in the gesture";
    // The sum of all three frames is posted, 3 × 0.008 = 0.024, so skipped distance is delayed and
    // not lost.
    EXPECT_NEAR(*events[1].fixedPointDeltaAxis1, 0.024, 1e-6);
}

TEST_F(PointerControllerScrollTest, TheHorizontalDirectionIsReversedAndScaledBySensitivity) {
    struct Row {
        float dx, dy;
        int32_t wheel1, wheel2;
    };
    // wheel1 is vertical and wheel2 horizontal. With sensitivity 2, dx = -3 gives wheel2 = 6,
    // while dy = 1 keeps its sign and gives wheel1 = 2.
    for (const Row row : {Row{1, 0, 0, -2}, Row{0, 1, 2, 0}, Row{-3, 0, 0, 6}}) {
        executor.advance(3.0);  // a new gesture and a fresh axis lock
        sink->clear();
        // A one-finger source bypasses the axis lock, which would otherwise scale dx and blur the
        // numbers.
        pointer->scroll(row.dx, row.dy, true, "触屏单指.touchDrag", {}, {}, {});
        const auto events = real();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].wheel1, row.wheel1);
        EXPECT_EQ(events[0].wheel2, row.wheel2);
        EXPECT_EQ(events[0].pointDeltaAxis2, row.wheel2);
        EXPECT_DOUBLE_EQ(*events[0].fixedPointDeltaAxis2, row.wheel2);
    }
}

TEST_F(PointerControllerScrollTest, FramesKeepOneGestureThatEndsAfterTheQuietTimeThenMomentum) {
    frames(5, 0, 5);
    auto events = real();
    ASSERT_EQ(events.size(), 5u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].scrollPhase, i == 0 ? 1 : 4);
        EXPECT_EQ(events[i].scrollCount, static_cast<int64_t>(i + 1));
        EXPECT_EQ(events[i].wheel1, 10);
    }
    // Two 20 ms checks: still going at the first (quiet time 1.8 × 16 ms), over at the second.
    executor.advance(0.03);
    // At 30 ms the quiet time of 28.8 ms has already passed, yet the gesture is open: the end is
    // noticed only at the next check, at 40 ms.
    EXPECT_EQ(real().size(), 5u);
    EXPECT_TRUE(momentum().empty());
    executor.advance(0.012);
    events = real();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events.back(), ending(false));
    const auto glide = momentum();
    ASSERT_FALSE(glide.empty());
    EXPECT_EQ(glide[0].momentumPhase, 1);
    // Momentum events carry neither a finger phase nor a count, which is what keeps the two kinds
    // apart.
    EXPECT_FALSE(glide[0].scrollPhase);
    EXPECT_FALSE(glide[0].scrollCount);

    // A frame 0.3 s after the last begins a new gesture.
    executor.advance(0.3 - 0.042);
    pad(0, 5);
    events = real();
    EXPECT_EQ(phases(events), (std::vector<int64_t>{1, 4, 4, 4, 4, 8, 1}));
    EXPECT_EQ(events.back().scrollCount, 1);
}

TEST_F(PointerControllerScrollTest, PlatformStyleMomentumFromVelocityTenPostsNinetyThreeEvents) {
    frames(30, 0, 5);  // the smoothed velocity settles at 10 pixels per frame
    log.clear();
    executor.advance(3.0);
    const auto glide = momentum();
    // 93 events with distance plus the closing one.
    ASSERT_EQ(glide.size(), 94u);
    EXPECT_EQ(glide.front().momentumPhase, 1);
    for (size_t i = 1; i < 93; ++i) EXPECT_EQ(glide[i].momentumPhase, 4) << i;
    EXPECT_EQ(glide.back(), ending(true));
    // Velocity 10 times the boost of 0.7 is 7, and the decay of 0.97 is already applied to the
    // first event, giving 6.79. The 420 px/s in the log is the same 7 at 60 steps per second.
    EXPECT_NEAR(*glide.front().fixedPointDeltaAxis1, 7 * 0.97, 1e-3);
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
    EXPECT_FALSE(pointer->momentumRunning());
    executor.runUntilIdle();
    EXPECT_EQ(log.count("🌀 惯性起手：来源=触控板.scrollDelta 单指=false 苹果惯性=true decay=0.97 "
                        "boost=0.7｜惯性初速 420px/s（非单指来源，无末端速度可比）"),
              1u)
        << log.dump();

    // Without the platform-style mode the velocity stays and decays faster.
    settings.setBool(PointerController::appleMomentumForAllScrollsKey, false);
    sink->clear();
    log.clear();
    frames(30, 0, 5);
    executor.advance(3.0);
    // Here the boost is 1.0 and the decay 0.92, so the first event carries 9.2 and the log shows
    // 10 × 60 = 600 px/s.
    EXPECT_NEAR(*momentum().front().fixedPointDeltaAxis1, 10 * 0.92, 1e-3);
    executor.runUntilIdle();
    EXPECT_EQ(log.countContaining("苹果惯性=false decay=0.92 boost=1.0｜惯性初速 600px/s"), 1u) << log.dump();

    // A value that is not a Bool counts as absent.
    settings.setString(PointerController::appleMomentumForAllScrollsKey, "NO");
    // True is what an absent value gives; reading the text "NO" as a Bool would have turned the
    // mode off.
    EXPECT_TRUE(pointer->appleMomentumForAllScrolls());
}

TEST_F(PointerControllerScrollTest, WithoutMomentumTheGestureStillEnds) {
    pointer->momentumEnabled = false;
    frames(5, 0, 5);
    executor.advance(1.0);
    // The closing 8 comes from the quiet check, which runs even when no momentum will follow.
    EXPECT_EQ(phases(real()), (std::vector<int64_t>{1, 4, 4, 4, 4, 8}));
    EXPECT_TRUE(momentum().empty());
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
}

TEST_F(PointerControllerScrollTest, TheAxisLockDampsTheMinorAxisAndTurnsOnASidewaysFrame) {
    pad(1, 10);
    pad(1, 10);
    auto events = real();
    ASSERT_EQ(events.size(), 2u);
    // 1 × 0.3 × 2 with the horizontal sign reversed gives -0.6. The factor is the same before and
    // after the lock is decided, so the pointer shows no jump at that moment.
    EXPECT_NEAR(*events[0].fixedPointDeltaAxis2, -0.6, 1e-6) << "undecided: dx × 0.3";
    EXPECT_NEAR(*events[1].fixedPointDeltaAxis2, -0.6, 1e-6) << "locked vertical: dx × 0.3";
    executor.runUntilIdle();
    EXPECT_EQ(
        log.count(
            "🧭 滚动方向锁定 →「上下」（累计 x 2.0 / y 20.0，分界 45°；非主轴压到 30%，不再清零）"),
        1u)
        << log.dump();
    pad(1, 10);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("🧭"), 1u) << "logged once per lock";

    // Asks the controller's lock directly. One frame of (6, 1) turns it although 30 points of
    // vertical travel came before, and the logged totals of 6.0 and 1.0 show that counting started
    // afresh.
    const auto [fx, fy] = axisLock->filter(6, 1);
    EXPECT_EQ(fx, 6);
    EXPECT_FLOAT_EQ(fy, 0.3f);
    EXPECT_EQ(axisLock->axis(), MacScrollAxisLock::Axis::horizontal);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("🧭 滚动方向锁定 →「左右」（累计 x 6.0 / y 1.0"), 1u)
        << log.dump();

    // A pause of more than 0.28 s forgets the lock; a one-finger source skips it entirely.
    executor.advance(0.3);
    sink->clear();
    pointer->scroll(1, 10, true, "触屏单指.touchDrag", {}, {}, {});
    // The full -2 instead of -0.6: no damping for one finger.
    EXPECT_NEAR(*real()[0].fixedPointDeltaAxis2, -2, 1e-6);
}

TEST_F(PointerControllerScrollTest, TheHeldLeftButtonDropsFramesOrOnlyTheirHorizontalPart) {
    frames(3, 0, 5);
    neighbours->leftDown = true;
    pad(1, 2);
    pad(1, 2);
    // Two frames are dropped but there is a single 8, so the gesture is closed by the first and
    // the second finds nothing open.
    EXPECT_EQ(phases(real()), (std::vector<int64_t>{1, 4, 4, 8})) << "the open gesture ends";
    executor.runUntilIdle();
    EXPECT_EQ(
        log.count("🛑 选字中（左键按住）⇒ 丢弃滚动帧 dx=1.00 dy=2.00 来源=触控板.scrollDelta"),
        1u)
        << log.dump();
    executor.advance(1.0);
    // A gesture closed by the held button must not glide on afterwards.
    EXPECT_TRUE(momentum().empty());

    settings.setBool(PointerController::blockScrollWhileLeftDownKey, false);
    sink->clear();
    executor.advance(1.0);
    pointer->scroll(5, 5, true, "触屏单指.touchDrag", {}, {}, {});
    const auto events = real();
    ASSERT_EQ(events.size(), 1u);
    // With blocking switched off the vertical part still passes, 5 × 2 = 10, and only the
    // horizontal part is removed.
    EXPECT_EQ(events[0].wheel2, 0);
    EXPECT_EQ(events[0].wheel1, 10);
}

TEST_F(PointerControllerScrollTest, FramesThatAreNotNumbersOrWithoutTrustOrTakenByMediaPostNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    pad(nan, 1);
    pad(1, inf);
    // A bad value in the first optional argument drops the frame too, even though both deltas are
    // fine.
    pointer->scroll(1, 1, true, "触屏单指.touchDrag", std::numeric_limits<double>::quiet_NaN(), {}, {});
    EXPECT_TRUE(sink->scrolls().empty());
    EXPECT_TRUE(neighbours->noted.empty()) << "dropped before the activity clock";
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("滚动：丢弃一帧非有限数值的滚动"), 1u) << "once a second";

    trusted = false;
    pad(0, 5);
    EXPECT_TRUE(sink->scrolls().empty());
    EXPECT_TRUE(neighbours->noted.empty());

    trusted = true;
    neighbours->media = true;
    pad(0, 5);
    EXPECT_TRUE(sink->scrolls().empty());
    // This frame is noted although media takes it, while the untrusted one was not. The order is
    // therefore finite check, trust, activity note, media.
    EXPECT_EQ(neighbours->noted.size(), 1u);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("收到滚动：dx=0.00 dy=5.00｜前台 Finder"), 1u) << log.dump();

    // Huge deltas are clamped, whole-pixel fields saturate instead of wrapping.
    neighbours->media = false;
    // 1e30 × 1e30 is beyond the float range, and converting a float that does not fit into int32_t
    // is undefined in C++, so both the clamp and the saturation are needed.
    pointer->scrollSensitivity = 1e30f;
    pad(0, 1e30f);
    const auto events = sink->scrolls();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wheel1, std::numeric_limits<int32_t>::max());
}

TEST_F(PointerControllerScrollTest, CancellingClosingAndReleasingEndTheOpenGestures) {
    frames(3, 0, 5);
    pointer->cancelMomentum(false);
    executor.runUntilIdle();
    EXPECT_TRUE(pointer->hasOpenScrollGesture()) << "false leaves the finger gesture open";
    pointer->cancelMomentum(true);
    // Read without running the executor: the closing event is posted within the call.
    EXPECT_EQ(real().back(), ending(false));
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
    executor.advance(1.0);
    EXPECT_TRUE(momentum().empty()) << "the pending check was cancelled";

    // Mid-momentum: both end at once, before the call returns.
    sink->clear();
    frames(10, 0, 5);
    // Long enough for the quiet check to close the finger gesture and start the momentum, but too
    // short for the momentum to fade out.
    executor.advance(0.1);
    ASSERT_TRUE(pointer->momentumRunning());
    pad(0, 5);  // a new finger gesture over the glide
    pointer->closeOpenGesturesBeforeCursorEscape();
    auto all = sink->scrolls();
    ASSERT_GE(all.size(), 2u);
    // The finger gesture is closed first and the momentum second, so the glide was still open
    // beneath the new frame.
    EXPECT_EQ(all[all.size() - 2], ending(false));
    EXPECT_EQ(all.back(), ending(true));
    const size_t count = all.size();
    executor.advance(1.0);
    EXPECT_EQ(sink->scrolls().size(), count) << "nothing follows";

    // Releasing everything leaves no gesture open.
    sink->clear();
    frames(10, 0, 5);
    executor.advance(0.1);
    pointer->releaseAll();
    executor.runUntilIdle();
    EXPECT_FALSE(pointer->hasOpenScrollGesture());
    EXPECT_FALSE(pointer->momentumRunning());
    EXPECT_EQ(sink->scrolls().back(), ending(true));
    // Taken after everything has ended; the same count a second later shows that no check or glide
    // step is left to post.
    const size_t released = sink->scrolls().size();
    executor.advance(1.0);
    EXPECT_EQ(sink->scrolls().size(), released);
}

TEST_F(PointerControllerScrollTest, IsScrollingNowForAnInputWithTravelInTheLastTwelfthOfASecond) {
    executor.advance(1.0);
    // The query is static and takes no controller, so it answers from state shared by the whole
    // process.
    EXPECT_FALSE(PointerController::isScrollingNow());
    pad(0, 0.01f);
    EXPECT_FALSE(PointerController::isScrollingNow()) << "under 0.05 points";
    pad(0, 0.5f);
    EXPECT_TRUE(PointerController::isScrollingNow());
    executor.advance(0.11);
    // The answer still holds 0.11 s after the input and is gone at 0.13 s.
    EXPECT_TRUE(PointerController::isScrollingNow());
    executor.advance(0.02);
    EXPECT_FALSE(PointerController::isScrollingNow());
}

}  // namespace
