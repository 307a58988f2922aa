// Following the desktop on recording capturers and a virtual clock: the 0.6 s debounce of the
// display notifications, the skip when the captured display is unchanged, the one follow-up of
// a rebuild in progress, the screen key and size, the Space re-checks, the capturers' errors,
// and that nothing revives a capture after the tablet's stop or the end.
#include <gtest/gtest.h>

#include "SessionHarness.h"
#include "StartedSessionTest.h"
#include "display/wire/DisplayFrameAccumulator.h"

namespace {

using platform::MemoryConnection;

// Every test starts from a started session on one 1440×900 display, but with no capture running
// until startMirror() or beginStreaming() is called. The tests change the display list and post
// notes by hand, so a note and the change it stands for are separate steps.
class DisplayChangesTest : public StartedSessionTest {
protected:
    void SetUp() override { startSession(); }
    // Runs the start to its end and then forgets the recorded calls, so counts made later in a
    // test leave out the first start of the capture.
    void startMirror() {
        session().beginStreaming(1440, 900, 60);
        h.executor.runUntilIdle();
        h.calls.clear();
    }
    void screenNote() { h.notifications.post(MacDisplaySession::screenParametersNote); }
    // Replaces the whole display list with display 1 at the given width. No note is posted here:
    // the session finds the new size only once a note or a direct call makes it look.
    void grow(double width) { h.displays.set({{1, {0, 0, width, 900}, true}}); }
    // The text given to count() needs no arguments, so this finds a restart of any size; the
    // longer form with size and rate narrows it to one.
    size_t rebuilds() { return h.calls.count("mirror restart"); }

    // The cursor connection's screen messages since the last call.
    std::vector<std::pair<int, int>> screens() {
        // Payloads that do not decode, and messages of other kinds, are passed over, so the result
        // holds the sizes alone, in the order they were sent.
        std::vector<std::pair<int, int>> out;
        for (const auto& frame : cursorFrames.ingest(cursorTablet->takeReceived())) {
            if (auto message = DisplayDownlink::decode(frame.payload)) {
                if (const auto* s = message->as<DisplayDownlink::Screen>()) out.emplace_back(s->width, s->height);
            }
        }
        return out;
    }
    // The closing screens() call empties the connection of whatever the attachment itself sent.
    // Without it a test that expects exactly one size could also find the greeting's.
    void attachCursor() {
        auto [mac, tablet] = MemoryConnection::makePair();
        cursorTablet = tablet;
        session().attachCursorChannel(mac);
        h.executor.runUntilIdle();
        screens();
    }

    std::shared_ptr<MemoryConnection> cursorTablet;
    DisplayFrameAccumulator cursorFrames{DisplayFrameAccumulator::macMaxPayload};
};

TEST_F(DisplayChangesTest, ABurstOfThreeNotesIsOneRebuildSixTenthsAfterTheLast) {
    startMirror();
    EXPECT_EQ(session().lastBuiltScreenKey(), "1-1440x900");
    grow(1920);
    const double t0 = h.clock.uptime();
    // The notes fall at t0, t0 + 0.2 and t0 + 0.4. Each one restarts the wait, so the rebuild is
    // due at t0 + 1.0: nothing at t0 + 0.99, one restart at t0 + 1.0.
    for (int i = 0; i < 3; ++i) {
        h.executor.advanceTo(t0 + 0.2 * i);
        screenNote();
        h.executor.runUntilIdle();
    }
    h.executor.advanceTo(t0 + 0.4 + 0.59);
    EXPECT_EQ(rebuilds(), 0u);
    h.executor.advanceTo(t0 + 0.4 + 0.6);
    h.executor.runUntilIdle();
    EXPECT_EQ(rebuilds(), 1u) << ::testing::PrintToString(h.calls.texts());
    // The restart keeps the tablet's 1440×900 at 60. The wider display changes the screen key, not
    // the size of the stream.
    EXPECT_EQ(h.calls.count("mirror restart 1440 900 60 -"), 1u);
    // Three notes are logged as 2 merged ones, since this line counts those beyond the first. The
    // skip line in the next test counts them all, and reads 1 for a single note.
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：屏幕配置真的变了 → 1-1920x900 （防抖合并了 2 条连续通知） → 重建采集"),
        1u)
        << h.log().dump();
    EXPECT_EQ(session().lastBuiltScreenKey(), "1-1920x900");
    EXPECT_FALSE(session().displayChangePending());
}

TEST_F(DisplayChangesTest, AReconfigurationOfAnUnchangedDisplayIsSkippedAndTheCaptureRuns) {
    startMirror();
    // The callback names display 5, while the captured display 1 keeps its size. The decision
    // therefore rests on comparing the screen key 1-1440x900 with the one last built, not on which
    // display reported a change.
    h.reconfiguration.reconfigure(5, platform::DisplayReconfiguration::setModeFlag);
    h.executor.advance(1);
    EXPECT_EQ(rebuilds(), 0u);
    EXPECT_EQ(h.calls.count("mirror stop"), 0u);
    EXPECT_EQ(
        h.log().count("🖥 显示器：CG 重配置回调（display=5 flags=8） ⇒ 走既有防抖 + 指纹判重"),
        1u)
        << h.log().dump();
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：收到屏幕配置通知，但采集目标未变（1-1440x900，合并 1 条）→ 跳过重建，画面不断流"),
        1u);
    // The full-screen side hears of the change even though the rebuild is skipped, so the skip
    // must not return before that call.
    EXPECT_EQ(h.calls.count("fullScreen.systemChange 显示配置变化"), 1u);
}

TEST_F(DisplayChangesTest, ANoteDuringARebuildIsLookedAtOnceMoreWhenItEnds) {
    startMirror();
    grow(1920);
    screenNote();
    h.executor.runUntilIdle();
    // While the first rebuild's restart runs, the display changes again and a debounce fires.
    h.capturer().duringRestart = [this] {
        // This runs inside the restart, so the second call enters performDisplayChangeRebuild()
        // while the first is still in it. It may only leave a mark there; the look at the 2560
        // width comes when the first rebuild winds up.
        grow(2560);
        session().performDisplayChangeRebuild();
    };
    h.executor.advance(0.6);
    h.executor.runUntilIdle();
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：屏幕配置通知（上一轮重建进行中，已合并 1 条）→ 收尾时再审"),
        1u)
        << h.log().dump();
    // The follow-up merged no notes, so the part about merging is empty and two blanks stand
    // before the last arrow.
    EXPECT_EQ(h.log().count("🖥 显示器：屏幕配置真的变了 → 1-2560x900  → 重建采集"), 1u);
    EXPECT_EQ(rebuilds(), 2u);
    // Two seconds cover several debounce periods: the follow-up ends the chain and does not arm
    // another rebuild.
    h.executor.advance(2);
    EXPECT_EQ(rebuilds(), 2u);
    EXPECT_EQ(session().lastBuiltScreenKey(), "1-2560x900");
}

TEST_F(DisplayChangesTest, TheScreenKeyAndTheReportedSize) {
    // The key is the display's id, then its width and height. It changes when either the captured
    // display or its size does, which is what the rebuild decision compares.
    EXPECT_EQ(session().currentScreenKey(), "1-1440x900");
    // A virtual capture without a virtual display's id keys the main display.
    h.displays.set({{1, {0, 0, 2560, 1600}, true}, {3, {2560, 0, 2732, 2048}, false}});
    EXPECT_EQ(session().currentScreenKey(), "1-2560x1600");

    struct Row {
        double width, height;
        std::pair<int, int> sent;
    };
    attachCursor();
    // Sizes are brought to even numbers within 2 to 65534. So 1 is raised to 2, 70000 is cut to
    // 65534, the largest even number that fits in 16 bits, and 1921×1081 is rounded down to
    // 1920×1080.
    for (const Row& r : {Row{1, 70000, {2, 65534}}, Row{1921, 1081, {1920, 1080}}}) {
        h.displays.set({{1, {0, 0, r.width, r.height}, true}});
        session().sendCurrentScreenSize();
        h.executor.runUntilIdle();
        EXPECT_EQ(screens(), (std::vector<std::pair<int, int>>{r.sent})) << r.width;
    }
}

TEST_F(DisplayChangesTest, ARebuildSendsTheNewScreenOnTheCursorConnection) {
    startMirror();
    // Attached before the display grows, and emptied by attachCursor(), so the single size
    // expected below can only come from the rebuild.
    attachCursor();
    grow(1920);
    screenNote();
    h.executor.advance(0.6);
    h.executor.runUntilIdle();
    EXPECT_EQ(screens(), (std::vector<std::pair<int, int>>{{1920, 900}}));
}

TEST_F(DisplayChangesTest, ASpaceChangeWhileNotStreamingChangesNothing) {
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    // Three seconds is longer than the debounce and the re-checks of a streaming session, so a
    // timer armed by mistake would have fired by now. A spaceSwitchAt() of 0 means that no switch
    // was stamped.
    h.executor.advance(3);
    EXPECT_EQ(session().spaceSwitchAt(), 0);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：Space 已切换"), 0u);
    EXPECT_EQ(h.calls.count("fullScreen"), 0u);
}

TEST_F(DisplayChangesTest, ASpaceChangeStampsTheQuickTierAndRechecksTheSourceFourTimes) {
    startMirror();
    const double t0 = h.clock.uptime();
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    h.executor.runUntilIdle();
    EXPECT_EQ(session().spaceSwitchAt(), t0);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：Space 已切换（原生全屏进出 / 换桌面） ⇒ 进入 3s 快速恢复档（停摆阈值 1.5s，绕过长退避）"),
        1u);
    EXPECT_EQ(h.calls.count("fullScreen.systemChange Space 切换"), 1u);
    // A mirror stream's re-checks only keep the video mode's state in step; the 0.8 s source
    // timer does the same, so count the re-checks against a timer-free window.
    h.calls.clear();
    // Both looks, at 0.25 s and 0.65 s, come before the 0.8 s source timer. Each adds one
    // syncMirror call, so the totals of 1 and 2 belong to the re-checks alone.
    h.executor.advanceTo(t0 + 0.25);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("fullScreen.syncMirror"), 1u);
    h.executor.advanceTo(t0 + 0.65);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("fullScreen.syncMirror"), 2u);
}

TEST_F(DisplayChangesTest, TheEndCancelsThePendingDebounceAndTheRechecks) {
    startMirror();
    grow(1920);
    screenNote();
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    h.executor.runUntilIdle();
    // Shows that a debounce is really waiting; otherwise the checks after the end would pass with
    // nothing to cancel.
    EXPECT_TRUE(session().displayChangePending());
    session().terminate("结束");
    h.calls.clear();
    h.executor.advance(5);
    EXPECT_FALSE(session().displayChangePending());
    EXPECT_EQ(rebuilds(), 0u);
    EXPECT_EQ(h.calls.count("mirror start"), 0u);
    EXPECT_EQ(h.calls.count("fullScreen.syncMirror"), 0u);
}

TEST_F(DisplayChangesTest, AfterTheTabletsStopADebouncedRebuildLeavesTheCaptureStopped) {
    startMirror();
    // The display really grows, so the unchanged-key skip cannot explain the missing rebuild. What
    // holds it back when the debounce fires is that the tablet has stopped the stream.
    grow(1920);
    screenNote();
    h.executor.runUntilIdle();
    session().stopStreaming();
    h.calls.clear();
    h.executor.advance(1);
    EXPECT_EQ(rebuilds(), 0u);
    EXPECT_EQ(h.calls.count("mirror start"), 0u);
}

TEST_F(DisplayChangesTest, AMirrorErrorWhileLockedSendsNothingAndKeepsTheConnection) {
    startMirror();
    // Locked before the error is reported, so the error is judged in the locked state: the stream
    // ends, the tablet gets no status text, and no restart is tried during the next three seconds.
    h.screenLock->setLocked(true);
    h.capturer().onError("采集失败");
    h.executor.advance(3);
    EXPECT_TRUE(h.primaryStatus.empty());
    EXPECT_FALSE(session().isStreaming());
    EXPECT_FALSE(session().isTerminating());
    EXPECT_EQ(h.calls.count("mirror restart"), 0u);
}

TEST_F(DisplayChangesTest, AVirtualErrorContinuesFromTheMirrorAtTheSameCanvas) {
    // The mode and size are set before beginStreaming(), although the session already runs from
    // SetUp(). The virtual display's 2000×1500 mode equals the requested size, so the first key is
    // 7-2000x1500.
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    DisplaySize::set(h.settings, DisplaySize::native);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    h.displays.set({{1, {0, 0, 1440, 900}, true}, {7, {1440, 0, 2000, 1500}, false}});
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    EXPECT_EQ(session().lastBuiltScreenKey(), "7-2000x1500");
    h.calls.clear();
    h.virtualCapturer().onError("虚拟屏采集失败：掉了");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.primaryStatus, (std::vector<std::string>{"虚拟屏采集失败：掉了"}));
    // The fallback keeps the 2000×1500 canvas the tablet is already showing, while the screen key
    // goes back to the main display, 1-1440x900. Canvas and captured display are separate values
    // here.
    EXPECT_EQ(h.calls.count("mirror start 2000 1500 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_TRUE(session().isStreaming());
    EXPECT_EQ(session().currentCaptureMode(), DisplayCaptureMode::mirror);
    EXPECT_EQ(session().lastBuiltScreenKey(), "1-1440x900");
    EXPECT_EQ(h.log().count("🖥 虚拟屏：回退镜像模式继续推流（2000×1500@60）"), 1u);
}

}  // namespace
