/*
 * Drives the gesture controller with pinch deltas and system gestures and checks which events it
 * posts, and when. Pinches take one of three routes depending on the front app: paced Command key
 * steps, continuous Command scrolling, or silent menu presses. Everything runs on virtual time, so
 * the spacing of steps and the end of a gesture can be checked exactly. A test picks the app and
 * the menu state, builds the controller, feeds deltas while advancing the clock, then reads what
 * the poster recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "GestureFakes.h"
#include "input/gestures/SystemGestureController.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

namespace Flag = platform::ModifierFlag;
using Kind = RecordingGesturePoster::Posted::Kind;

class GestureFixture : public ::testing::Test {
protected:
    void SetUp() override { useApp("org.example.editor"); }

    // The pid stays 42 whichever app is chosen; the bundle ID alone selects the zoom route.
    void useApp(const std::optional<std::string>& bundleID) {
        workspace.setApplications({{42, bundleID, "Editor", true}});
        workspace.setFrontmost(42);
    }
    // An empty mode leaves the zoom route to the front app. Permission is read through a lambda on
    // each request, so a test can withdraw `trusted` after the controller exists.
    std::shared_ptr<SystemGestureController> makeController(std::optional<ZoomInjection> mode = std::nullopt) {
        controller =
            SystemGestureController::make({clock, executor, workspace, poster, menu, [this] { return trusted; },
                                           [this] { ++momentumCancels; }, mode, nullptr});
        return controller;
    }
    // One pinch delta, then `seconds` of virtual time.
    void pinchAndWait(float delta, double seconds) {
        controller->pinch(delta, false);
        executor.advance(seconds);
    }
    // The flags must equal Command exactly, so a press with an extra modifier is not counted.
    int keyPresses(uint16_t keyCode) const {
        int n = 0;
        for (const auto& p : poster.presses()) n += p.keyCode == keyCode && p.flags == Flag::command;
        return n;
    }

    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::SimWorkspace workspace;
    RecordingGesturePoster poster{clock};
    std::shared_ptr<ScriptedZoomMenu> menu = std::make_shared<ScriptedZoomMenu>();
    bool trusted = true;
    int momentumCancels = 0;
    std::shared_ptr<SystemGestureController> controller;
};

TEST_F(GestureFixture, ThirteenFilteredPointsGiveOneCommandEquals) {
    makeController();
    pinchAndWait(28.9f, 0.02);  // 0.45 × 28.9 ≈ 13.0 points after smoothing
    ASSERT_EQ(poster.presses().size(), 1u);
    EXPECT_EQ(poster.presses()[0].keyCode, 24);
    EXPECT_EQ(poster.presses()[0].flags, Flag::command);
    EXPECT_EQ(momentumCancels, 1);
    EXPECT_TRUE(menu->refreshes.front().first);  // forced at the start of the gesture
    // Zooming out goes through the same pacing (after the reversal evidence).
    for (int i = 0; i < 10; ++i) pinchAndWait(-20, 0.03);
    // The exact number depends on how much of the run goes into proving the change of direction,
    // so one step is all that is required.
    EXPECT_GE(keyPresses(27), 1);
}

// 145 × 0.45 = 65.25 points would pay for five steps of 13. The first key goes out at once and the
// second 0.09 s later, which is why the count is still 1 at 0.05 s and 2 at 0.10 s. The full
// second afterwards shows that the other three were discarded, not delayed.
TEST_F(GestureFixture, ABigDeltaQueuesOnlyTwoStepsOneIntervalApart) {
    makeController();
    controller->pinch(145, false);  // 65 filtered points: five steps, two kept
    EXPECT_EQ(keyPresses(24), 1);
    executor.advance(0.05);
    EXPECT_EQ(keyPresses(24), 1);
    executor.advance(0.05);
    EXPECT_EQ(keyPresses(24), 2);
    executor.advance(1);
    EXPECT_EQ(keyPresses(24), 2);
    const auto presses = poster.presses();
    EXPECT_NEAR(presses[1].at - presses[0].at, 0.09, 1e-6);
}

TEST_F(GestureFixture, TwelveStepsPerGestureThenAPauseStartsAnother) {
    makeController();
    // These deltas last 3 s, room for about 33 steps at 0.09 s apart, so it is the limit per
    // gesture that stops the count at 12.
    for (int i = 0; i < 100; ++i) pinchAndWait(60, 0.03);
    EXPECT_EQ(keyPresses(24), 12);
    // With the helper's own 0.03 s this leaves 0.53 s without a delta, enough for the next one to
    // open a new gesture with a fresh limit.
    executor.advance(0.5);
    for (int i = 0; i < 5; ++i) pinchAndWait(60, 0.03);
    EXPECT_GT(keyPresses(24), 12);
}

TEST_F(GestureFixture, QueuedStepsAreDroppedOnceTheFingersStop) {
    makeController();
    for (int i = 0; i < 4; ++i) pinchAndWait(200, 0.03);
    // The helper waits 0.03 s after each delta, so this is the moment of the last one.
    const double stopped = clock.uptime() - 0.03;
    executor.advance(2);
    // A step may trail the last delta by at most 0.16 s; the tiny allowance absorbs floating-point
    // error.
    for (const auto& p : poster.presses()) EXPECT_LE(p.at - stopped, 0.16 + 1e-9);
    EXPECT_LT(keyPresses(24), 12);
}

// When the menu state is verified, the disabled item is believed outright. The limit is logged
// once for the gesture, not for each of the 20 deltas.
TEST_F(GestureFixture, AVerifiedDisabledItemSendsNoKey) {
    menu->verifiedUp = true;
    menu->enabledUp = false;
    makeController();
    for (int i = 0; i < 20; ++i) pinchAndWait(60, 0.03);
    EXPECT_EQ(keyPresses(24), 0);
    EXPECT_EQ(log.countContaining("已到边界（禁用态）"), 1u) << log.dump();
}

// Without verification the disabled state may be stale, so one key per gesture is let through to
// test it. The 1 s pause starts a second gesture, which gets its own trial and its own log line.
TEST_F(GestureFixture, AMerelyReportedDisabledItemLetsOneTrialStepPerGesture) {
    menu->enabledUp = false;
    makeController();
    for (int i = 0; i < 20; ++i) pinchAndWait(60, 0.03);
    EXPECT_EQ(keyPresses(24), 1);
    executor.advance(1);
    for (int i = 0; i < 20; ++i) pinchAndWait(60, 0.03);
    EXPECT_EQ(keyPresses(24), 2);
    EXPECT_EQ(log.countContaining("报禁用，先放 1 档试探"), 2u) << log.dump();
}

TEST_F(GestureFixture, ContinuousZoomScrollsFourUnitsPerPointBetweenCommandKeys) {
    useApp("com.apple.Preview");
    makeController();
    double filtered = 0;
    // A second copy of the smoothing filter supplies the expected total. It must see the same
    // deltas at the same times, so it is fed before pinchAndWait moves the clock.
    LinearPinchZoomPolicy::LinearSignalFilter reference;
    for (int i = 0; i < 10; ++i) {
        filtered += reference.process(3.3, clock.uptime());
        pinchAndWait(3.3f, 0.02);
    }
    // Longer than the 0.09 s end delay, so the closing event is already recorded when the list is
    // read.
    executor.advance(0.2);
    const auto posted = poster.posted();
    ASSERT_GE(posted.size(), 4u);
    int64_t wheel = 0;
    size_t scrolls = 0;
    // Stops one short of the end because each scroll is compared with its neighbours on both
    // sides; the last entry is the closing event, checked separately below.
    for (size_t i = 0; i + 1 < posted.size(); ++i) {
        if (posted[i].kind != Kind::scroll) continue;
        const auto& e = posted[i].scroll;
        if (e.scrollPhase == 8) continue;
        ASSERT_GE(i, 1u);
        EXPECT_EQ(posted[i - 1].kind, Kind::key);
        EXPECT_EQ(posted[i - 1].keyCode, 55);
        EXPECT_TRUE(posted[i - 1].isDown);
        EXPECT_EQ(posted[i + 1].keyCode, 55);
        EXPECT_FALSE(posted[i + 1].isDown);
        EXPECT_EQ(posted[i + 1].flags, 0u);
        EXPECT_EQ(e.flags, Flag::command);
        // Phase 1 opens the gesture and phase 4 continues it, while scrollCount numbers the events
        // from 1.
        EXPECT_EQ(e.scrollPhase, scrolls == 0 ? 1 : 4);
        EXPECT_EQ(e.scrollCount, static_cast<int64_t>(scrolls + 1));
        EXPECT_EQ(e.pointDeltaAxis1, e.wheel1);
        wheel += e.wheel1;
        ++scrolls;
    }
    EXPECT_EQ(scrolls, 10u);
    // Only the grand total is truncated, so fractions must carry over between events. The first
    // delta gives 3.3 × 0.45 × 4 = 5.94 units; losing the 0.94 each time would leave the sum
    // short.
    EXPECT_EQ(wheel, static_cast<int64_t>(std::trunc(filtered * 4)));
    // The gesture ends 0.09 s after the last delta with one phase-8 event and no deltas.
    const auto& last = posted.back();
    ASSERT_EQ(last.kind, Kind::scroll);
    EXPECT_EQ(last.scroll.scrollPhase, 8);
    EXPECT_EQ(last.scroll.wheel1, 0);
    EXPECT_EQ(last.scroll.flags, 0u);
    EXPECT_NEAR(last.at - (clock.uptime() - 0.2 - 0.02), 0.09, 1e-6);
    EXPECT_EQ(keyPresses(24), 0);
}

TEST_F(GestureFixture, NonFiniteAndHugeDeltasAreHandled) {
    useApp("com.apple.Preview");
    makeController();
    controller->pinch(std::numeric_limits<float>::quiet_NaN(), false);
    controller->pinch(std::numeric_limits<float>::infinity(), false);
    // 999 is the answer before any pinch, so a non-finite delta must not even count as one.
    EXPECT_EQ(controller->secondsSinceLastPinch(), 999);
    EXPECT_TRUE(poster.posted().empty());
    controller->pinch(3e38f, false);
    const auto posted = poster.posted();
    // Command down, one scroll, Command up.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[1].scroll.wheel1, 18'000);  // 10 000 points held, 45 % of it, 4 units each
}

TEST_F(GestureFixture, ZoomModeOverrideForcesKeysEvenInPreview) {
    const std::string folder = log.home().path() + "/";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(folder + "zoom_mode") << " keys\n";
    const auto mode = SystemGestureController::readZoomModeOverride(folder);
    ASSERT_EQ(mode, ZoomInjection::stepped);
    useApp("com.apple.Preview");
    makeController(mode);
    pinchAndWait(30, 0.02);
    EXPECT_EQ(keyPresses(24), 1);

    struct Case {
        std::optional<std::string> file;
        const char* env;
        std::optional<ZoomInjection> want;
    };
    // File text is trimmed but the environment value is not, so " keys" from the environment is
    // rejected. A file that exists decides alone: with "other" in it, the valid "keys" from the
    // environment is not used as a fallback.
    for (const Case& c :
         {Case{std::nullopt, "scroll", ZoomInjection::continuous}, Case{std::nullopt, " keys", std::nullopt},
          Case{"\tscroll\r\n", "keys", ZoomInjection::continuous}, Case{"other", "keys", std::nullopt},
          Case{std::nullopt, nullptr, std::nullopt}}) {
        EXPECT_EQ(parseZoomModeOverride(c.file, c.env), c.want) << c.file.value_or("<none>");
    }
}

TEST_F(GestureFixture, PhotosZoomsThroughTheMenuWithoutKeys) {
    useApp("com.apple.Photos");
    makeController();
    pinchAndWait(30, 0.02);
    EXPECT_EQ(poster.presses().size(), 0u);
    // 30 × 0.45 = 13.5 points make one step, sent as a menu press in direction 1.
    EXPECT_EQ(menu->silentPresses, std::vector<int>{1});
    EXPECT_TRUE(controller->isPhotosZoomedIn());
    // Moving to another photo also clears the zoomed-in state, and it uses a plain arrow key
    // without modifiers.
    controller->stepPhotosPhoto(true);
    EXPECT_FALSE(controller->isPhotosZoomedIn());
    ASSERT_EQ(poster.presses().size(), 1u);
    EXPECT_EQ(poster.presses()[0].keyCode, 124);
    EXPECT_EQ(poster.presses()[0].flags, 0u);
    executor.runUntilIdle();
    EXPECT_EQ(log.count("🖼 照片单指横滑切图：下一张（→）"), 1u);
}

TEST_F(GestureFixture, SystemGesturesPressTheirChords) {
    makeController();
    struct Case {
        std::function<void(SystemGestureController&)> call;
        uint16_t key;
        uint64_t flags;
    };
    // The arrow chords carry Fn as well as Control, and the flags are compared exactly, so
    // dropping either one fails the test.
    const uint64_t arrow = Flag::control | Flag::function;
    const std::vector<Case> cases{
        {[](auto& c) { c.rotate(true); }, 15, Flag::command},
        {[](auto& c) { c.rotate(false); }, 37, Flag::command},
        {[](auto& c) { c.browserNavigate(true); }, 30, Flag::command},
        {[](auto& c) { c.browserNavigate(false); }, 33, Flag::command},
        {[](auto& c) { c.lookupDictionary(); }, 2, Flag::control | Flag::command},
        {[](auto& c) { c.paste(); }, 9, Flag::command},
        {[](auto& c) { c.missionControl(); }, 126, arrow},
        {[](auto& c) { c.appExpose(); }, 125, arrow},
        {[](auto& c) { c.switchSpace(true); }, 124, arrow},
        {[](auto& c) { c.switchSpace(false); }, 123, arrow},
    };
    for (const auto& c : cases) {
        poster.clear();
        c.call(*controller);
        const auto presses = poster.presses();
        ASSERT_EQ(presses.size(), 1u) << c.key;
        EXPECT_EQ(presses[0].keyCode, c.key);
        EXPECT_EQ(presses[0].flags, c.flags) << c.key;
    }
    executor.runUntilIdle();
    EXPECT_EQ(log.count("⌨️ 切换桌面：已注入 ⌃Fn→"), 1u);
    EXPECT_EQ(log.count("⌨️ 调度中心：已注入 ⌃Fn↑（v3.108.52 补 Fn 修饰位）"), 1u);

    // The same back gesture that sent a Command chord in the editor becomes a bare left arrow in
    // Preview.
    useApp("com.apple.Preview");
    poster.clear();
    controller->browserNavigate(false);
    ASSERT_EQ(poster.presses().size(), 1u);
    EXPECT_EQ(poster.presses()[0].keyCode, 123);
    EXPECT_EQ(poster.presses()[0].flags, 0u);

    // The controller already exists, so this shows that permission is checked at the time of each
    // gesture. Neither the chords nor the pinch may post anything now.
    trusted = false;
    poster.clear();
    for (const auto& c : cases) c.call(*controller);
    controller->pinch(50, false);
    EXPECT_TRUE(poster.posted().empty());
    executor.runUntilIdle();
    EXPECT_EQ(log.count("⌨️ App Exposé：没有辅助功能授权 ⇒ 跳过注入"), 1u);
}

TEST_F(GestureFixture, SecondsSinceLastPinch) {
    makeController();
    EXPECT_EQ(controller->secondsSinceLastPinch(), 999);
    // A delta of 1 is too small for a key step but still restarts the timer.
    controller->pinch(1, false);
    executor.advance(2.5);
    EXPECT_NEAR(controller->secondsSinceLastPinch(), 2.5, 1e-9);
}

}  // namespace
