/*
 * Pins the limits of the display input rules by testing values just inside and just outside them.
 * Most of the rules are plain functions that get literal arguments, often from a table of rows.
 * The dock tracker and the double-tap detector keep state between calls, so their lines form a
 * sequence in which each answer depends on the calls before it. Times are passed in as numbers, so
 * no test waits or reads a clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input/pointer/policies/DisplayInputPolicies.h"

namespace {

using platform::Point;
using platform::Rect;

TEST(OverscrollEdgeGuardPolicyTest, ADragOrAnOppositeScrollKeepsTheEdgeShut) {
    struct Row {
        bool left, active;
        float dy;
        bool bottom, top;
    };
    // A held left button shuts both edges even at dy 0. During a scroll the sign picks the edge:
    // -1 shuts the bottom, 1 the top, and 0 neither.
    const Row rows[] = {
        {false, false, 0, true, true}, {true, false, 0, false, false}, {false, true, -1, false, true},
        {false, true, 1, true, false}, {false, true, 0, true, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(OverscrollEdgeGuardPolicy::allowBottomDockPush(r.left, r.active, r.dy, 5.0), r.bottom);
        EXPECT_EQ(OverscrollEdgeGuardPolicy::allowTopMenuPush(r.left, r.active, r.dy, std::nullopt), r.top);
    }
}

TEST(StageManagerEdgePolicyTest, WithinEighteenPointsSnapsToTheEdge) {
    // The edge is at 100: 118 is exactly 18 away and snaps, 118.5 comes back unchanged.
    EXPECT_EQ(StageManagerEdgePolicy::pushedLeftEdgeX(118, 100, 1000, false, false), 100);
    EXPECT_EQ(StageManagerEdgePolicy::pushedLeftEdgeX(118.5, 100, 1000, false, false), 118.5);
    // 110 is well within 18 points, yet either flag alone turns the snap off, and so does a third
    // argument of 19.
    EXPECT_EQ(StageManagerEdgePolicy::pushedLeftEdgeX(110, 100, 1000, true, false), 110);
    EXPECT_EQ(StageManagerEdgePolicy::pushedLeftEdgeX(110, 100, 1000, false, true), 110);
    EXPECT_EQ(StageManagerEdgePolicy::pushedLeftEdgeX(110, 100, 19, false, false), 110);
}

TEST(BottomDockHotBandTrackerTest, SixPointsDownInTheBandPushAndAPauseStartsOver) {
    BottomDockHotBandTracker tracker;
    // The first sample only sets the anchor. At 886 the pointer is 6 below it, so the result is a
    // push with y moved to the edge, 899.
    EXPECT_EQ(tracker.evaluate(880, 899, 0.0), (std::pair<bool, double>{false, 880}));
    EXPECT_EQ(tracker.evaluate(886, 899, 0.1), (std::pair<bool, double>{true, 899}));
    EXPECT_EQ(tracker.evaluate(884, 899, 0.2), (std::pair<bool, double>{true, 899}));   // stays pushed
    EXPECT_EQ(tracker.evaluate(890, 899, 0.6), (std::pair<bool, double>{false, 890}));  // 0.4 s pause
    EXPECT_EQ(tracker.evaluate(894, 899, 0.7), (std::pair<bool, double>{false, 894}));
    EXPECT_EQ(tracker.evaluate(897, 899, 0.8), (std::pair<bool, double>{true, 899}));   // 3 pt at the edge
    EXPECT_EQ(tracker.evaluate(800, 899, 0.9), (std::pair<bool, double>{false, 800}));  // left the band
    // 90 points below the last sample but no push: leaving the band cleared the anchor, and 890
    // only sets a new one.
    EXPECT_EQ(tracker.evaluate(890, 899, 1.0), (std::pair<bool, double>{false, 890}));
    EXPECT_EQ(tracker.evaluate(888, 899, 1.1), (std::pair<bool, double>{false, 888}));  // moved up: anchor
    // 5 below the new anchor of 888, one short of the 6 needed.
    EXPECT_EQ(tracker.evaluate(893, 899, 1.2), (std::pair<bool, double>{false, 893}));
}

TEST(VideoDoubleTapDetectorTest, TwoQuickTapsCloseTogetherAreADoubleTap) {
    VideoDoubleTapDetector d;
    EXPECT_FALSE(d.onDown({100, 100}, 1.0, false));
    d.onUp({101, 100}, 1.1);
    // Pressed 0.1 s after the release and a few points away: near enough in time and place.
    EXPECT_TRUE(d.onDown({105, 104}, 1.2, false));

    // 0.005 s after the first release is too soon.
    EXPECT_FALSE(d.onDown({100, 100}, 2.0, false));
    d.onUp({100, 100}, 2.05);
    EXPECT_FALSE(d.onDown({100, 100}, 2.055, false));

    // In the control bar nothing counts; a dragged first press is no tap.
    EXPECT_FALSE(d.onDown({100, 100}, 3.0, false));
    // Moving 20 points with the button down spoils the tap, so the press at 3.2 counts as a first
    // one although it follows the release by 0.1 s at the same point.
    d.onPointerMove({120, 100}, true);
    d.onUp({120, 100}, 3.1);
    EXPECT_FALSE(d.onDown({120, 100}, 3.2, false));
    d.onUp({120, 100}, 3.25);
    EXPECT_FALSE(d.onDown({120, 100}, 3.3, true));
}

TEST(IMECandidateTapPolicyTest, CandidateWindowsHoldsAndConfirms) {
    // A known input method name is enough at layer 15 even for a tiny window, but not at layer 14.
    // An unknown owner must also fit in size, up to 960 wide here.
    EXPECT_TRUE(IMECandidateTapPolicy::isCandidateWindow("com.sogou.SogouInput", 15, {10, 10}));
    EXPECT_FALSE(IMECandidateTapPolicy::isCandidateWindow("sogou", 14, {300, 40}));
    EXPECT_TRUE(IMECandidateTapPolicy::isCandidateWindow("Some App", 22, {960, 18}));
    EXPECT_FALSE(IMECandidateTapPolicy::isCandidateWindow("Some App", 22, {961, 18}));
    EXPECT_FALSE(IMECandidateTapPolicy::isCandidateWindow("Some App", 18, {300, 40}));

    EXPECT_EQ(IMECandidateTapPolicy::remainingHoldDelay(false, 0.01), 0);
    // The hold is 0.035 s less the time already passed. A negative time gives the full hold, and a
    // rest as small as 0.0015 s is rounded down to none.
    EXPECT_EQ(IMECandidateTapPolicy::remainingHoldDelay(true, -1), 0.035);
    EXPECT_NEAR(IMECandidateTapPolicy::remainingHoldDelay(true, 0.01), 0.025, 1e-12);
    EXPECT_EQ(IMECandidateTapPolicy::remainingHoldDelay(true, 0.0335), 0);

    const Rect bar{100, 100, 300, 40};
    // The bar ends at x 400, so its last 28 points, from 372 on, do not confirm.
    EXPECT_TRUE(IMECandidateTapPolicy::shouldAutoConfirmSecondClick({371, 110}, bar));
    EXPECT_FALSE(IMECandidateTapPolicy::shouldAutoConfirmSecondClick({372, 110}, bar));
    EXPECT_FALSE(IMECandidateTapPolicy::shouldAutoConfirmSecondClick({50, 110}, bar));
    // Position and size may each differ by 4; 5 makes it another bar.
    EXPECT_TRUE(IMECandidateTapPolicy::isSameCandidateBar(Rect{104, 96, 304, 36}, bar));
    EXPECT_FALSE(IMECandidateTapPolicy::isSameCandidateBar(Rect{105, 100, 300, 40}, bar));
    EXPECT_FALSE(IMECandidateTapPolicy::isSameCandidateBar(std::nullopt, bar));
}

TEST(WindowHitPolicyTest, OverlaysThatCoverTheScreenAreSkippedOrdinaryWindowsNever) {
    const Rect screen{0, 0, 1440, 900};
    struct Row {
        int layer;
        Rect bounds;
        const char* owner;
        bool skipServer;
        bool overlay;
    };
    // A negative layer is skipped at any size and layer 0 is kept even when it fills the screen.
    // In between, the owner, the size and the server flag decide: the notification window counts
    // from 800 wide, not at 799.
    const Row rows[] = {
        {-1, {0, 0, 10, 10}, "x", false, true},
        {24, {0, 0, 1440, 24}, "Window Server", true, true},
        {24, {0, 0, 1440, 24}, "Window Server", false, false},
        {0, screen, "Finder", true, false},
        {20, {0, 800, 1440, 100}, "Dock", true, true},
        {3, {4, 4, 1434, 894}, "Overlay", true, true},
        {21, {100, 0, 800, 600}, "Notification Center", true, true},
        {21, {100, 0, 799, 600}, "Notification Center", true, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(
            WindowHitPolicy::isFullScreenSystemOverlay(r.layer, r.bounds, r.owner, std::nullopt, screen, r.skipServer),
            r.overlay)
            << r.owner << " " << r.layer;
    }
    const std::vector<WindowHitPolicy::Window> windows = {{1, 21, {0, 0, 900, 700}, std::nullopt, "通知中心"},
                                                          {2, 0, {0, 0, 500, 500}, std::nullopt, "App"}};
    // The first window is skipped as an overlay, so the one beneath is hit. At x 600 that one has
    // already ended, which leaves nothing.
    EXPECT_EQ(WindowHitPolicy::pick(windows, {10, 10}, screen, true)->number, 2);
    EXPECT_FALSE(WindowHitPolicy::pick(windows, {600, 10}, screen, true));
}

TEST(ControlCenterDragPolicyTest, GhostOverlayAndPopovers) {
    EXPECT_TRUE(ControlCenterDragPolicy::isGhostControlCenterOverlay("Control Center", 101, true));
    EXPECT_FALSE(ControlCenterDragPolicy::isGhostControlCenterOverlay("Control Center", 101, false));
    EXPECT_TRUE(ControlCenterDragPolicy::isInteractiveSystemPopover("SystemUIServer", 25, 0.06, {0, 0, 120, 41}));
    EXPECT_FALSE(ControlCenterDragPolicy::isInteractiveSystemPopover("SystemUIServer", 25, 0.06, {0, 0, 120, 40}));
}

TEST(CursorBatchSpreadTest, StampsSpreadOverTheGapUpToTheMaximum) {
    const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        // Leaves the lambda on a size mismatch, before the loop could index past the shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    };
    // The gap of 0.1 s is split into 5 steps of 0.02 that end at the present time. In the next
    // call 0.5 s is cut to 0.12, so the steps are 0.024 and start at 10.404.
    near(CursorBatchSpread::stamps(10.1, 10.0, 5, 0.12), {10.02, 10.04, 10.06, 10.08, 10.1});
    near(CursorBatchSpread::stamps(10.5, 10.0, 5, 0.12), {10.404, 10.428, 10.452, 10.476, 10.5});
    // A previous time of 0 gives no spread: the stamps all equal the present time.
    near(CursorBatchSpread::stamps(10.0, 0, 3, 0.12), {10.0, 10.0, 10.0});
    EXPECT_TRUE(CursorBatchSpread::stamps(10.0, 9.0, 0, 0.12).empty());
}

}  // namespace
