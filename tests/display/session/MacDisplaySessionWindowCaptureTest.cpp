// The full-screen window capture of a virtual stream on recording neighbours and a virtual
// clock: the output size, the 4-pixel rule, the Space table, the switch back to the display,
// the letterbox mapping, the encoder's fall-back to the canvas, the one probe in flight and the
// guard's rescue.
#include <gtest/gtest.h>

#include "SessionHarness.h"

namespace {

using Window = MacVideoFullScreenModeSeam::Window;

// Runs a MacDisplaySession against the harness. Work queued on h.executor runs when a test drains
// or advances it, so a test can look at the state between a request and its effect. Results are
// read back as text entries in h.calls and h.log.
class WindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        built = h.build();
        built->session->start();
        h.executor.runUntilIdle();
        // A virtual display of 1366 × 1024 points at 2 pixels per point, right of the main one.
        h.displays.set({{1, {0, 0, 1440, 900}, true}, {7, {1440, 0, 1366, 1024}, false}});
        DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
        DisplaySize::set(h.settings, DisplaySize::native);
        h.virtualDisplay->id = 7;
        h.virtualDisplay->modePixels = StreamPlan::PixelSize{2732, 2048};
        // Late enough that the 10 s spacing of display rebuilds is no bar at first.
        h.executor.advance(20);
    }
    void TearDown() override {
        // Terminate first and then drain, so that what termination queues still finds the session
        // and the harness alive.
        built->session->terminate("测试结束");
        h.executor.runUntilIdle();
    }
    MacDisplaySession& session() { return *built->session; }
    // Brings up the virtual stream and then clears the recorded calls, so that later counts leave
    // out the setup's own. A failed ASSERT here returns from this helper and not from the test
    // that called it.
    void startVirtual() {
        session().beginStreaming(2732, 2048, 60);
        h.executor.runUntilIdle();
        ASSERT_EQ(session().lastTarget(), (MacDisplaySession::Target{2732, 2048, 60}));
        DisplayInputContext::setDisplayID(7);
        h.calls.clear();
    }
    // Sets what the full-screen seam will report, asks for one refresh and drains it. With nullopt
    // there is no full-screen window to capture.
    void probe(std::optional<Window> window) {
        h.fullScreen->window = window;
        session().refreshCaptureSourceIfNeeded();
        h.executor.runUntilIdle();
    }
    // Positions are in points of the whole desktop. The default x lies 50 points inside display 7,
    // whose left edge is at 1440.
    static Window window(double w, double hgt, double x = 1440 + 50, double y = 40) {
        return {42, "org.videolan.vlc", {x, y, w, hgt}};
    }
    // Matches the start of an entry, so it counts a restart whatever its size, frame rate and
    // window.
    size_t restarts() { return h.calls.count("virtual restart"); }

    // Declared before built, so it is destroyed after the session that uses it.
    SessionHarness h;
    std::unique_ptr<SessionHarness::Built> built;
};

TEST_F(WindowCaptureTest, TheOutputSizeFollowsTheWindowsShareOfTheDisplay) {
    startVirtual();
    EXPECT_EQ(session().captureOutputSize(2732, 2048), (MacDisplaySession::OutputSize{2732, 2048}));
    struct Row {
        double w, h;
        std::string restart;
    };
    // A restart entry reads width, height, frame rate, window. At 2 pixels per point 1200 × 800
    // becomes 2400 × 1600, and the smallest case, 1 × 1, becomes 2 × 2.
    for (const Row& r : {Row{1200, 800, "virtual restart 2400 1600 60 42"}, Row{1, 1, "virtual restart 2 2 60 43"}}) {
        h.calls.clear();
        auto win = window(r.w, r.h);
        // Another window number makes this row a change of source and not just a resize of window
        // 42.
        if (r.w == 1) win.windowID = 43;
        probe(win);
        EXPECT_EQ(h.calls.count(r.restart), 1u) << ::testing::PrintToString(h.calls.texts());
    }
}

TEST_F(WindowCaptureTest, TwoPointsOfGrowthOnlyRemapAndThreeRebuild) {
    startVirtual();
    probe(window(1200, 800));
    ASSERT_EQ(session().captureWindowID(), 42u);
    ASSERT_EQ(h.encoder().configuredWidth(), 2400);
    EXPECT_TRUE(h.fullScreen->isActive());
    h.calls.clear();
    // Moved: a new input rectangle only.
    probe(window(1200, 800, 1440 + 60));
    EXPECT_EQ(restarts(), 0u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：全屏窗口 frame 变为 (1500.0, 40.0, 1200.0, 800.0) ⇒ 只重算 inputRect，不重建采集流（v3.108.290）"),
        1u)
        << h.log().dump();
    // Two points wider: 4 pixels, still no restart.
    probe(window(1202, 800, 1440 + 60));
    EXPECT_EQ(restarts(), 0u);
    // Three points wider: 6 pixels, the encoder and the capture follow.
    probe(window(1203, 800, 1440 + 60));
    // The growth is measured from the configured 2400, not from the last frame seen. 2406 is 6
    // pixels above 2400 but just 2 above the 2404 of the step before, which would have stayed
    // within the limit.
    EXPECT_EQ(h.calls.count("configure 2406 1600 60"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(h.calls.count("virtual restart 2406 1600 60 42"), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：全屏窗口 frame 稳定为 (1500.0, 40.0, 1203.0, 800.0) ⇒ 同步重配输出 2406×1600 消除动画中间帧黑边"),
        1u);
}

TEST_F(WindowCaptureTest, APlainDesktopsDisplayStreamIsRebuiltOnceInTenSeconds) {
    startVirtual();
    const double t0 = h.clock.uptime();
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    h.executor.advanceTo(t0 + 3);
    // The dash in place of a window number means that the whole display is captured.
    EXPECT_EQ(h.calls.count("virtual restart 2732 2048 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：Space 切换后重建采集流（老流绑在旧的 Space 上，跟不过去，v3.108.271）"),
        1u);
    h.executor.advanceTo(t0 + 5);
    // This second switch comes at most 5 s after the first rebuild, well inside the 10 s spacing,
    // so the count below stays at one.
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    h.executor.advanceTo(t0 + 8);
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(WindowCaptureTest, WithAPlayerInFrontTheEarlyRechecksKeepAndTheWindowIsTakenOnceItExists) {
    startVirtual();
    h.frontmost = platform::RunningApplication{100, std::string("org.videolan.vlc"), "VLC", true};
    // The app in front counts as showing video while its window cannot be found yet. That makes
    // the early rechecks wait for it instead of rebuilding the display stream.
    h.fullScreen->videoScenes.insert("org.videolan.vlc");
    const double t0 = h.clock.uptime();
    h.notifications.post(MacDisplaySession::activeSpaceNote);
    h.executor.advanceTo(t0 + 0.7);
    EXPECT_EQ(restarts(), 0u);
    // The window turns up between two rechecks. No second notification is posted, so the restart
    // seen by 1.3 s comes from a recheck that the first one scheduled.
    h.fullScreen->window = window(1200, 800);
    h.executor.advanceTo(t0 + 1.3);
    EXPECT_EQ(h.calls.count("virtual restart 2400 1600 60 42"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：Space 切换后改采**全屏窗口**（#42 state ⇒ 输出 2400×1600、inputRect 按窗口位置补偿）"),
        1u)
        << h.log().dump();
}

TEST_F(WindowCaptureTest, AWindowLeavingFullScreenFallsBackToTheDisplay) {
    startVirtual();
    h.frontmost = platform::RunningApplication{100, std::string("org.videolan.vlc"), "VLC", true};
    probe(window(1200, 800));
    // Makes sure that the window's offset really changed the mapping. Otherwise the later
    // comparison with the base rectangle would pass without any fall-back.
    ASSERT_NE(session().inputRectForSession(), session().baseInputRect());
    h.calls.clear();
    probe(std::nullopt);
    EXPECT_EQ(session().captureWindowID(), std::nullopt);
    EXPECT_EQ(session().inputRectForSession(), session().baseInputRect());
    EXPECT_FALSE(h.fullScreen->isActive());
    EXPECT_EQ(h.calls.count("fullScreen.ended org.videolan.vlc"), 1u);
    // The source and the size go back together: no window, and the full canvas of 2732 × 2048
    // instead of the window's 2400 × 1600.
    EXPECT_EQ(h.calls.count("virtual restart 2732 2048 60 -"), 1u);
    EXPECT_EQ(h.log().count("🖥 显示器：采集源看门狗发现该换源（当前=#42 ⇒ 目标=整屏）"),
              1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：Space 切换后重建采集流（老流绑在旧的 Space 上，跟不过去，v3.108.271） ⇒ 已退回整屏采集"),
        1u);
}

TEST_F(WindowCaptureTest, LetterboxExtendsTheHeightToTheDisplaysAspectAroundTheWindow) {
    startVirtual();
    h.settings.set(MacDisplaySession::letterboxKey, true);
    // The rectangle is in fractions of the display. The window starts at the display's left edge,
    // so x is 0, and its width is 1600 / 1366, about 1.17. At the display's aspect 1600 points of
    // width need about 1199 of height, again about 1.17. The centre stays at (62 + 450) / 1024 =
    // 0.5, which puts y near -0.09: values below 0 and above 1 are expected here.
    probe(window(1600, 900, 1440, 62));
    const auto r = session().inputRectForSession();
    EXPECT_DOUBLE_EQ(r.x, 0);
    EXPECT_DOUBLE_EQ(r.width, 1600.0 / 1366);
    EXPECT_NEAR(r.height, 1600.0 / (1366.0 / 1024) / 1024, 1e-9);
    EXPECT_NEAR(r.y + r.height / 2, (62 + 450) / 1024.0, 1e-9);
    EXPECT_GE(h.log().count("🖥 映射补偿：letterbox 模式已启用（lm.windowCaptureLetterbox）"), 1u);
}

TEST_F(WindowCaptureTest, AnEncoderThatCannotTakeTheWindowsSizeRestartsAtTheCanvas) {
    startVirtual();
    // With both codecs failing, no change of codec can rescue the window's size. The restart below
    // keeps window 42 as its source and changes just the output size.
    h.encoder().hevcWorks = h.encoder().h264Works = false;
    probe(window(1200, 800));
    EXPECT_EQ(h.calls.count("virtual restart 2732 2048 60 42"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(
        h.log().count(
            "🖥 编码器：2400×1600 起不来 ⇒ 退回画布 2732×2048（画面会略变形，但不黑屏）"),
        1u);
}

TEST_F(WindowCaptureTest, ASecondTickWhileAProbeIsQueuedDoesNothing) {
    startVirtual();
    const int before = h.fullScreen->probes.load();  // the stream setup's own
    session().refreshCaptureSourceIfNeeded();
    // The first request is still queued, since nothing has drained the executor, so this one must
    // not add a second probe.
    session().refreshCaptureSourceIfNeeded();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.fullScreen->probes.load(), before + 1);
    // Once the probe has run, the next request is taken again. A mark left set would stop the
    // refreshes for good.
    session().refreshCaptureSourceIfNeeded();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.fullScreen->probes.load(), before + 2);
}

TEST_F(WindowCaptureTest, TheGuardTakesANonVideoAppOutOfNativeFullScreen) {
    startVirtual();
    // The guard has no window to go by in this test. It acts on the hidden menu bar together with
    // the app in front.
    h.applier->menuBarHidden = true;
    h.frontmost = platform::RunningApplication{100, std::string("com.example.editor"), "Editor", true};
    h.fullScreen->whitelisted.insert("com.example.editor");
    probe(std::nullopt);
    EXPECT_EQ(h.calls.count("fullScreen.systemChange 全屏看门狗兜底"), 1u);
    // A browser is left alone.
    h.fullScreen->browsers.insert("com.example.editor");
    probe(std::nullopt);
    // The calls were not cleared in between, so a count still at one means that the second probe
    // added nothing.
    EXPECT_EQ(h.calls.count("fullScreen.systemChange 全屏看门狗兜底"), 1u);
}

TEST_F(WindowCaptureTest, AMirrorStreamOnlyKeepsTheVideoModeInStep) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::mirror);
    session().beginStreaming(1440, 900, 60);
    h.executor.runUntilIdle();
    h.calls.clear();
    // A full-screen window is on offer, yet in mirror mode the refresh neither looks for it nor
    // restarts a capture.
    probe(window(1200, 800));
    EXPECT_EQ(h.calls.count("fullScreen.syncMirror"), 1u);
    EXPECT_EQ(h.fullScreen->probes.load(), 1);  // the stream setup's only
    EXPECT_EQ(restarts(), 0u);
}

}  // namespace
