// The full-screen guard: its pure rules on values, then its worker, the green button, Escape
// and the scans over the simulated window table on a virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "FullScreenFixture.h"
#include "input/system/KeyboardController.h"
#include "input/system/PseudoFullScreenSettle.h"
#include "platform/sim/FixedModifierState.h"

namespace {

using platform::Rect;
using Step = PseudoFullScreenSettle::Step;
using Saved = MacFullScreenGuard::Saved;

// For frames computed from fractions of a display, where exact comparison of doubles would be too
// strict.
void expectNear(const Rect& got, const Rect& want) {
    EXPECT_NEAR(got.x, want.x, 0.05);
    EXPECT_NEAR(got.y, want.y, 0.05);
    EXPECT_NEAR(got.width, want.width, 0.05);
    EXPECT_NEAR(got.height, want.height, 0.05);
}

TEST(PseudoFullScreenSettleTest, TenPointsStillMatchAndTenAndAHalfDoNot) {
    const Rect target{0, 30, 1440, 870};
    // Native full screen is asked about first: even a frame equal to the target leads to leaving
    // it, not to done.
    EXPECT_EQ(PseudoFullScreenSettle::step(true, target, target), Step::exitNativeFullScreenThenRecheck);
    // All four values are off by exactly 10 and still match. The frames below each have a single
    // value off by 10.5, which shows that x, y, width and height are compared one by one and that
    // one miss is enough to write the frame again.
    EXPECT_EQ(PseudoFullScreenSettle::step(false, {10, 40, 1450, 880}, target), Step::done);
    const Rect off[] = {{10.5, 30, 1440, 870}, {0, 19.5, 1440, 870}, {0, 30, 1429.5, 870}, {0, 30, 1440, 880.5}};
    for (const auto& f : off) EXPECT_EQ(PseudoFullScreenSettle::step(false, f, target), Step::setFrame);
    EXPECT_TRUE(PseudoFullScreenSettle::matches({5, 0, 10, 10}, {0, 0, 10, 10}, 10));
    EXPECT_FALSE(PseudoFullScreenSettle::matches({5, 0, 10, 10}, {0, 0, 10, 10}, 4));
}

TEST(PseudoFullScreenSettleTest, MostOverlapWinsAndATieGoesToTheCentresDisplay) {
    const std::vector<Rect> sideBySide{{0, 0, 1440, 900}, {1440, 0, 1440, 900}};
    // The window spans x 1000 to 1600, so 440 of its width is on the first display and 160 on the
    // second.
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({1000, 100, 600, 300}, sideBySide), 0u);
    // From 1340 to 1540 each display gets 100. The centre is at 1440, which belongs to the second
    // display, as a right edge is not part of its own display.
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({1340, 100, 200, 300}, sideBySide), 1u);
    const std::vector<Rect> twins{{0, 0, 1440, 900}, {0, 0, 1440, 900}};
    // Mirrored displays tie in overlap and both hold the centre, so the first one is taken.
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({100, 100, 200, 200}, twins), 0u);
    // Without any overlap there is no nearest-display fallback. Empty windows, empty displays and
    // an empty list give no index either.
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({3000, 100, 200, 200}, sideBySide), std::nullopt);
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({100, 100, 0, 200}, sideBySide), std::nullopt);
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({100, 100, 200, 200}, {}), std::nullopt);
    EXPECT_EQ(PseudoFullScreenSettle::bestDisplayIndex({100, 100, 200, 200}, {{0, 0, 1440, 0}}), std::nullopt);
}

TEST(FullScreenGuardRulesTest, StalenessFollowsTheWindowAndItsDisplay) {
    const Rect screen{0, 0, 1440, 900};
    // The 7 inside the braces is the key and the later 7 the window number, which is what gets
    // looked up among the live windows. The rectangle after the display's id is its size when the
    // entry was saved; a different size now makes the entry stale.
    const Saved entry{{7}, {100, 100, 400, 300}, 7, 50, 1, screen, "com.example.app", false};
    const std::set<uint32_t> live{7};
    EXPECT_FALSE(MacFullScreenGuard::isStale(entry, screen, live));
    EXPECT_TRUE(MacFullScreenGuard::isStale(entry, {}, live));                  // display gone
    EXPECT_TRUE(MacFullScreenGuard::isStale(entry, screen, {}));                // window closed
    EXPECT_TRUE(MacFullScreenGuard::isStale(entry, {0, 0, 1920, 1080}, live));  // resized
    Saved noNumber = entry;
    noNumber.windowID = 0;
    EXPECT_FALSE(MacFullScreenGuard::isStale(noNumber, screen, {}));  // key 0 survives a missing window
    Saved offDisplay = entry;
    // The saved frame must still reach the display widened by 8 points: x 1460 lies beyond 1440 +
    // 8, while 1448 just touches it and is kept.
    offDisplay.frame = {1460, 100, 400, 300};
    EXPECT_TRUE(MacFullScreenGuard::isStale(offDisplay, screen, live));
    offDisplay.frame = {1448, 100, 400, 300};
    EXPECT_FALSE(MacFullScreenGuard::isStale(offDisplay, screen, live));  // within the 8-point margin
    Saved kicked = entry;
    // With an unknown origin the saved frame says nothing about where the window was, so its being
    // far off the display does not make the entry stale.
    kicked.originUnknown = true;
    kicked.frame = {-5000, -5000, 0, 0};
    EXPECT_FALSE(MacFullScreenGuard::isStale(kicked, screen, live));
}

TEST(FullScreenGuardRulesTest, RestoreUsesADefaultWindowForFullScreenOrUnknownFrames) {
    const Rect screen{0, 0, 1440, 900};
    Saved kicked{{7}, {}, 7, 50, 1, screen, "a", true};
    bool usedDefault = false;
    // The default is three quarters of the usable width and 82% of its height, centred: 1440 ×
    // 0.75 = 1080, and 870 × 0.82 = 713.4 under a 30-point menu bar. That gives x = 180 and y = 30
    // + (870 - 713.4) / 2 = 108.3.
    expectNear(MacFullScreenGuard::restoreFrame(kicked, screen, &usedDefault), {180, 108.3, 1080, 713.4});
    EXPECT_TRUE(usedDefault);
    // Nearly the whole display, starting 2 points from the top, counts as a full-screen frame and
    // is not worth restoring. Moved to y 25 at the same size, it is taken as the user's own window
    // and returned as it is. The flag is still true from the call before, so the last check also
    // proves that restoreFrame resets it.
    Saved tall{{7}, {0, 2, 1440, 897}, 7, 50, 1, screen, "a", false};
    expectNear(MacFullScreenGuard::restoreFrame(tall, screen, &usedDefault), {180, 108.3, 1080, 713.4});
    EXPECT_TRUE(usedDefault);
    tall.frame.y = 25;
    EXPECT_EQ(MacFullScreenGuard::restoreFrame(tall, screen, &usedDefault), (Rect{0, 25, 1440, 897}));
    EXPECT_FALSE(usedDefault);
}

TEST(FullScreenGuardRulesTest, UsableAreaAndFormatAndGateKeys) {
    // The top 30 points are left to the menu bar on each display, counted from its own origin. A
    // display 100 wide, or one 130 high with just 100 left below the bar, has no usable area.
    EXPECT_EQ(MacFullScreenGuard::usableArea({0, 0, 1920, 1080}), (Rect{0, 30, 1920, 1050}));
    EXPECT_EQ(MacFullScreenGuard::usableArea({1920, 0, 1920, 1080}), (Rect{1920, 30, 1920, 1050}));
    EXPECT_EQ(MacFullScreenGuard::usableArea({0, 0, 100, 900}), std::nullopt);
    EXPECT_EQ(MacFullScreenGuard::usableArea({0, 0, 1440, 130}), std::nullopt);
    // Coordinates are rounded for the log, and the half in 870.5 goes to the even 870 where
    // std::round would give 871. The expected log texts in this file depend on this format.
    EXPECT_EQ(MacFullScreenGuard::fmt({0.4, 29.6, 1440, 870.5}), "(0,30) 1440×870");
    // The window number identifies the window for the enter gate. Without one, the process id
    // stands in, so all such windows of an app share a gate.
    EXPECT_EQ(MacFullScreenGuard::gateKey({12, 40, "", {}, {}, {}}), "w12");
    EXPECT_EQ(MacFullScreenGuard::gateKey({0, 40, "", {}, {}, {}}), "p40");
}

// Each test gets a new fixture, with its own clock, table and settings, so no saved entry or gate
// carries over.
class FullScreenGuardTest : public ::testing::Test, public FullScreenFixture {};

TEST_F(FullScreenGuardTest, WhoMayBeHandled) {
    // The second argument lifts the built-in exclusion, as the Dock shows, but an app without a
    // bundle id is refused even then.
    EXPECT_FALSE(guard->isWhitelisted(std::nullopt, true));
    EXPECT_FALSE(guard->isWhitelisted(std::string(), true));
    EXPECT_FALSE(guard->isWhitelisted(std::string("com.apple.dock")));
    EXPECT_TRUE(guard->isWhitelisted(std::string("com.apple.dock"), true));
    EXPECT_FALSE(guard->isWhitelisted(std::string("com.lumaro.mac")));
    // The guard was built before this setting was written and still obeys it, so the list is not
    // fixed at construction.
    settings.set(MacFullScreenGuard::excludedBundleIDsKey, nlohmann::json::array({"com.Example.App"}));
    EXPECT_FALSE(guard->isWhitelisted(std::string("com.Example.App")));
    EXPECT_TRUE(guard->isWhitelisted(std::string("com.example.app")));  // exact case only
    // A dedicated player is a video scene: the browser policy decides, and says no.
    EXPECT_FALSE(guard->isWhitelisted(std::string("org.videolan.vlc")));
    EXPECT_TRUE(guard->isWhitelisted(std::string("com.google.Chrome")));
}

TEST_F(FullScreenGuardTest, TargetAndWindowNumberLookups) {
    // Just the guard's displays change here, not the window table's main display. The target of
    // 1920 × 1050 therefore shows that targetRect goes by the displays.
    displays.set({{1, {0, 0, 1920, 1080}, true}});
    EXPECT_EQ(guard->targetRect({100, 100, 500, 400}), (Rect{0, 30, 1920, 1050}));
    app(50, "com.example.app");
    window(7, 50, {100, 100, 500, 400});
    // x, y and width are off by 2, 3 and 3 and still match, while an x off by 4 does not. The
    // frame may therefore have shifted slightly since it was read, but the process must be the
    // same.
    EXPECT_EQ(guard->findWindowID(50, {102, 97, 503, 200}), 7u);  // height ignored
    EXPECT_EQ(guard->findWindowID(50, {104, 100, 500, 400}), std::nullopt);
    EXPECT_EQ(guard->findWindowID(51, {100, 100, 500, 400}), std::nullopt);
}

TEST_F(FullScreenGuardTest, TheGreenButtonFramesAndASecondTapRestores) {
    app(50, "com.example.editor");
    window(7, 50, {200, 150, 600, 400});
    // True means that the tap was taken over, not that the window has moved: the framing runs on
    // the executor, hence the run before the frame is checked.
    EXPECT_TRUE(guard->handleZoomTap({400, 160}));
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(7), (Rect{0, 30, 1440, 870}));
    ASSERT_EQ(guard->savedEntries().size(), 1u);
    EXPECT_EQ(guard->savedEntries()[0].frame, (Rect{200, 150, 600, 400}));
    EXPECT_EQ(log.countContaining(
                  "🖥 伪全屏：点绿键 ⇒ 进入（com.example.editor，当前 frame=(200,150) 600×400 ⇒ "
                  "目标=(0,30) 1440×870（窗口所在屏 1），保留菜单栏、不新建 Space）"),
              1u)
        << log.dump();

    // The framed window now starts at y 30, so this tap is again 10 points below its top. The
    // saved entry makes it a restore, which uses the entry up.
    EXPECT_TRUE(guard->handleZoomTap({400, 40}));
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(7), (Rect{200, 150, 600, 400}));
    EXPECT_TRUE(guard->savedEntries().empty());
    EXPECT_EQ(log.countContaining(
                  "🖥 伪全屏：退出 ⇒ 还原到进入前的 (200,150) 600×400（com.example.editor）"),
              1u);
}

TEST_F(FullScreenGuardTest, TapsThatAreNotTakenOver) {
    app(kOwnPid, "com.lumaro.mac");
    app(50, "com.example.editor");
    app(60, "com.apple.dock");
    window(7, 50, {200, 150, 600, 400});
    window(8, 60, {0, 850, 1440, 50});
    window(9, kOwnPid, {1000, 600, 200, 200});
    EXPECT_FALSE(guard->handleZoomTap({1100, 700}));  // own window
    EXPECT_FALSE(guard->handleZoomTap({100, 870}));   // excluded
    EXPECT_FALSE(guard->handleZoomTap({50, 50}));     // nothing there
    // An overlay on another layer is passed over; the window under it decides.
    platform::SimWindowTable::Window overlay;
    overlay.id = 10;
    overlay.pid = 60;
    overlay.frame = {300, 140, 100, 100};
    overlay.layer = 3;
    table.addWindow(overlay);
    // The point is inside both the overlay, at x 300 to 400 and y 140 to 240, and the editor's
    // window. The overlay belongs to the excluded app, so a true result means that the editor's
    // window was judged.
    EXPECT_TRUE(guard->handleZoomTap({350, 160}));
}

TEST_F(FullScreenGuardTest, TheEnterGateSkipsWithinPointEightSecondsWithoutRenewing) {
    app(50, "com.example.editor");
    window(7, 50, {200, 150, 600, 400});
    const MacFullScreenGuard::Hit hit{7, 50, "com.example.editor", {7}, {200, 150, 600, 400}, {}};
    // A call that is let through starts the 0.8 seconds; a skipped one does not. The calls come at
    // 0, 0.5 and 0.9 seconds: had the skip at 0.5 renewed the gate, the one at 0.9 would be just
    // 0.4 later and skipped as well.
    EXPECT_FALSE(guard->shouldSkipDuplicateEnter(hit, "点绿键"));
    clock.advance(0.5);
    EXPECT_TRUE(guard->shouldSkipDuplicateEnter(hit, "点绿键"));
    clock.advance(0.4);
    EXPECT_FALSE(guard->shouldSkipDuplicateEnter(hit, "点绿键"));
    executor.runUntilIdle();
    EXPECT_EQ(log.countContaining("0.8 秒内已处理过同一窗口（w7） ⇒ 跳过重复触发（v3.108.318）"), 1u);
    // A step back of the wall clock changes nothing: the gate is on the monotonic clock.
    clock.setWallTime(clock.wallTime() - 3600);
    clock.advance(0.9);
    EXPECT_FALSE(guard->shouldSkipDuplicateEnter(hit, "点绿键"));
}

TEST_F(FullScreenGuardTest, AnAppIgnoringTheWriteGetsOnePressAfterPointFourFiveSeconds) {
    app(50, "com.example.editor");
    platform::SimWindowTable::Window w;
    w.id = 7;
    w.pid = 50;
    w.frame = {0, 0, 1440, 900};
    w.fullScreen = true;
    w.ignoresWrites = true;
    table.addWindow(w);
    table.scriptRead({7}, "AXFullScreenButton", 0, platform::AttributeValue{platform::AccessibleElement{0xB00}});
    std::vector<double> buttonReads;
    // The read hook serves as a probe here: it adds no delay and notes the virtual time at which
    // each button is looked up. Sleeps move the same clock, so the differences below measure the
    // guard's own waiting.
    table.setReadDelay([&](std::string_view attribute) {
        if (attribute == "AXFullScreenButton" || attribute == "AXZoomButton") buttonReads.push_back(clock.uptime());
    });
    const double start = clock.uptime();
    guard->enter({7, 50, "com.example.editor", {7}, {0, 0, 1440, 900}, {}}, "Space 切换", false);
    executor.runUntilIdle();
    const auto actions = table.actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AXPress"), 1);
    ASSERT_EQ(buttonReads.size(), 2u);  // the full-screen button failed, the zoom button is read
    // The lower bound is the wait that gives the app time to react to the write before a button is
    // pressed. The upper one leaves room for a poll step and still catches a second full wait.
    EXPECT_GE(buttonReads[0] - start, 0.45);
    EXPECT_LT(buttonReads[0] - start, 0.56);
    // Still registered as entered from native full screen, and placed twice.
    ASSERT_EQ(guard->savedEntries().size(), 1u);
    // The window was already full screen when it was entered, so the frame from before is unknown.
    // A later restore then uses the default window.
    EXPECT_TRUE(guard->savedEntries()[0].originUnknown);
    EXPECT_EQ(log.countContaining("第一摆被退出动画覆盖"), 1u);
}

TEST_F(FullScreenGuardTest, ANativeWindowLeavesFullScreenAndIsFramedWithARefresh) {
    app(50, "com.example.editor");
    window(7, 50, {0, 0, 1440, 900}, true);
    // Unlike the window above, this one obeys the attribute write, so the guard can leave full
    // screen and set the frame without touching a button. The refresh count is the notification
    // that the fixture listens for.
    guard->enter({7, 50, "com.example.editor", {7}, {0, 0, 1440, 900}, {}}, "Space 切换", false);
    executor.runUntilIdle();
    EXPECT_FALSE(table.window(7)->fullScreen);
    EXPECT_EQ(frameOf(7), (Rect{0, 30, 1440, 870}));
    EXPECT_EQ(refreshCount, 1);
    EXPECT_EQ(table.actions().size(), 0u);  // the write was enough: no button press
}

TEST_F(FullScreenGuardTest, EscapeOnTheKeyboardRestoresAndPostsNoKeyDown) {
    app(50, "com.example.editor");
    window(7, 50, {200, 150, 600, 400});
    table.setFrontmost(50);
    ASSERT_TRUE(guard->handleZoomTap({400, 160}));
    executor.runUntilIdle();
    platform::FixedModifierState flags;
    // The keyboard offers Escape to the guard through this callback; a true result means that the
    // key was used up and must not reach the app.
    auto keyboard = KeyboardController::make({clock, executor, keys, flags, settings, [] { return true; },
                                              [this] { return guard->handleEscape(); }, [] {}, [] {},
                                              [] { return std::vector<double>{}; }, false, false});
    executor.runUntilIdle();
    // 0x29 is Escape as a USB HID usage; the strokes posted to the system carry the macOS key
    // code, which is 53. The check below is on key-down strokes, so a lone key-up would not fail
    // it.
    keyboard->handle(0x29, true);
    executor.runUntilIdle();
    keyboard->handle(0x29, false);
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(7), (Rect{200, 150, 600, 400}));
    for (const auto& s : keys.strokes()) EXPECT_FALSE(s.keyCode == 53 && s.isDown);
    EXPECT_EQ(log.countContaining("🖥 伪全屏：iPad 键盘 Esc ⇒ 还原窗口（已消费这次 Esc）"), 1u);
    // Nothing left to restore: the next Escape is the app's.
    EXPECT_FALSE(guard->handleEscape());
}

TEST_F(FullScreenGuardTest, ASecondChangeASecondLaterIsThrottledAndBothRecheckSetsRun) {
    // A browser left in native full screen is logged once by every scan that runs.
    app(50, "com.google.Chrome", "Chrome");
    window(7, 50, {0, 0, 1440, 900}, true);
    // Each scan that runs logs the browser once and posts one refresh, so both counts tell how
    // many scans there were. Seven fits one scan at the first change and three rechecks after each
    // of the two; the second change, a second later, gets no immediate scan of its own.
    guard->onSystemChange("Space 切换");
    executor.runUntilIdle();
    executor.advance(1.0);
    guard->onSystemChange("Space 切换");
    executor.advance(3.0);
    EXPECT_EQ(
        log.countContaining("🖥 原生全屏：检测到「Chrome」已进入原生全屏（(0,0) 1440×900）"), 7u)
        << log.dump();
    EXPECT_EQ(refreshCount, 7);
    // The browser is reported and the capture refreshed, but its window is left in native full
    // screen, unlike the editor's in the next test.
    EXPECT_TRUE(table.window(7)->fullScreen);
}

TEST_F(FullScreenGuardTest, AWindowMadeFullScreenAfterTheChangeIsConvertedByTheLastRecheck) {
    app(50, "com.example.editor", "Editor");
    window(7, 50, {200, 150, 600, 400});
    // At this moment the window is an ordinary one, so the first scan finds nothing to convert. No
    // further change is announced later, which leaves the rechecks of this one as the way to
    // notice the new state.
    guard->onSystemChange("Space 切换");
    executor.advance(1.0);
    table.setReadDelay({});
    // Copied before the removal, so the window comes back with the same number and process and
    // differs just in frame and full-screen state.
    platform::SimWindowTable::Window w = *table.window(7);
    table.removeWindow(7);
    w.frame = {0, 0, 1440, 900};
    w.fullScreen = true;
    table.addWindow(w);
    executor.advance(1.5);
    EXPECT_FALSE(table.window(7)->fullScreen);
    EXPECT_EQ(frameOf(7), (Rect{0, 30, 1440, 870}));
    EXPECT_EQ(
        log.countContaining("🖥 伪全屏：Space 切换·复核 ⇒ 检测到「Editor」 已进入原生全屏"),
        1u)
        << log.dump();
}

TEST_F(FullScreenGuardTest, ForcedRescueFramesAndRaisesTheFrontAppsLargestWindow) {
    app(50, "com.example.editor", "Editor");
    window(7, 50, {100, 100, 300, 200});
    window(8, 50, {300, 200, 800, 500});
    window(9, 50, {50, 50, 90, 90});
    table.setFrontmost(50);
    // The front app has three windows; the one of 800 × 500 is chosen by area and the others keep
    // their frames.
    guard->forceRescue("Space 后原始像素近黑");
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(8), (Rect{0, 30, 1440, 870}));
    EXPECT_EQ(frameOf(7), (Rect{100, 100, 300, 200}));
    const auto actions = table.actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AXRaise"), 1);
    // A rescue saves no entry, so the window is not treated as framed by the user and Escape or
    // the green button has no earlier frame to go back to.
    EXPECT_TRUE(guard->savedEntries().empty());
    EXPECT_EQ(
        log.countContaining(
            "🖥 黑屏自愈（Space 后原始像素近黑）：把「Editor」的最大窗口拽回当前桌面（(0,30) 1440×870）"),
        1u)
        << log.dump();
}

TEST_F(FullScreenGuardTest, ClearingAnAppsStateIgnoresCase) {
    app(50, "com.example.editor");
    window(7, 50, {200, 150, 600, 400});
    ASSERT_TRUE(guard->handleZoomTap({400, 160}));
    executor.runUntilIdle();
    // With window number 0 the question is answered by the bundle id, in any case. The excluded
    // list differs: there the case must match exactly.
    EXPECT_TRUE(guard->isPseudoFullScreenWindow(0, std::string("COM.EXAMPLE.EDITOR")));
    guard->clearPseudoState("COM.Example.Editor");
    EXPECT_TRUE(guard->savedEntries().empty());
    // A resized display drops the entries at the next sweep.
    executor.advance(1.0);
    // The second that has passed is longer than the 0.8-second enter gate, so the same window can
    // be framed again.
    ASSERT_TRUE(guard->handleZoomTap({400, 160}));
    executor.advance(1.0);
    ASSERT_EQ(guard->savedEntries().size(), 1u);
    // The entry remembers a display of 1440 × 900. The window itself is still open and unmoved, so
    // the new size alone makes the entry stale.
    displays.set({{1, {0, 0, 1920, 1080}, true}});
    guard->clearStaleStates();
    EXPECT_TRUE(guard->savedEntries().empty());
}

}  // namespace
