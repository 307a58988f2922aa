/*
 * Drives one session after another from a requested size to the encoder, the capturer and the
 * input mapping, with recording neighbours and an executor that runs queued work on demand. A test
 * stores its settings first, since a start reads them, then calls beginStreaming and lets the
 * queue run before it reads the call log, the log lines and the session's state. Starts that must
 * not finish are covered too: a missing permission, no working encoder, a stop while the start is
 * queued and a virtual panel still changing its mode. The last test feeds a table of oversized
 * requests through a new harness each.
 */
#include <gtest/gtest.h>

#include "SessionHarness.h"
#include "display/session/ScreenCapturing.h"

namespace {

class MacDisplaySessionSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        built = h.build();
        built->session->start();
        h.executor.runUntilIdle();
        // Removes what the session's own start recorded, so that a test can compare the complete
        // list of calls.
        h.calls.clear();
    }
    MacDisplaySession& session() { return *built->session; }
    void start(uint16_t w, uint16_t hgt, uint8_t fps) {
        session().beginStreaming(w, hgt, fps);
        h.executor.runUntilIdle();
    }

    SessionHarness h;
    // Declared after the harness, so the session is destroyed before the neighbours it uses.
    std::unique_ptr<SessionHarness::Built> built;
};

TEST_F(MacDisplaySessionSetupTest, AMirrorStreamConfiguresTheEncoderAndStartsTheCapturerAtThePlan) {
    start(1366, 1024, 60);
    // The complete list fixes the order as well: the encoder is configured before the capturer can
    // deliver a frame. The bitrate is 1366 × 1024 × 60 × 0.05 = 4196352, below the cap of 8000000.
    EXPECT_EQ(h.calls.texts(),
              (std::vector<std::string>{"configure 1366 1024 60 4196352 h264", "fullScreen.active 0",
                                        "fullScreen.systemChange 开始推流", "mirror start 1366 1024 60 -"}));
    EXPECT_TRUE(session().isStreaming());
    EXPECT_TRUE(session().hasStartedStreaming());
    EXPECT_EQ(session().lastTarget(), (MacDisplaySession::Target{1366, 1024, 60}));
    EXPECT_EQ(session().activeCapBps(), 8'000'000);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：开始推流 1366×1024@60，码率 4 Mbps，编码 H.264，采集源 镜像（主屏）"),
        1u)
        << h.log().dump();

    // The same size again (after rounding to even) changes nothing and logs nothing.
    h.calls.clear();
    h.logs.clear();
    // 1367 × 1025 rounds down to 1366 × 1024, the running size. The lower frame rate does not
    // cause a rebuild by itself.
    start(1367, 1025, 30);
    EXPECT_TRUE(h.calls.texts().empty());
    EXPECT_TRUE(h.log().lines().empty()) << h.log().dump();

    // A new size stops the old stream and builds the new one.
    start(1024, 1366, 60);
    EXPECT_EQ(
        h.log().countStartingWith("🖥 显示器：iPad 报了新画面尺寸 1024×1366（上一段 1366×1024）"),
        1u);
    EXPECT_EQ(h.calls.count("mirror stop"), 1u);
    EXPECT_EQ(h.calls.count("configure 1024 1366 60"), 1u);
    EXPECT_EQ(h.calls.count("mirror start 1024 1366 60"), 1u);
}

TEST_F(MacDisplaySessionSetupTest, TheSizeAndTheQualityShapeTheCanvas) {
    DisplayQuality::set(h.settings, DisplayQuality::balanced);
    // Balanced scales both sides by 0.85: 1161.1 and 870.4 become the even 1160 × 870. A frame
    // rate of 0 is raised to 15, and the bitrate, which would be far lower at this size, is held
    // at 2000000.
    start(1366, 1024, 0);
    EXPECT_EQ(h.calls.count("configure 1160 870 15 2000000 h264"), 1u) << h.calls.texts()[0];
    // The requested target keeps the tablet's size before the quality scales it, but with the
    // corrected frame rate.
    EXPECT_EQ(session().requestedTarget(), (MacDisplaySession::Target{1366, 1024, 15}));
    EXPECT_EQ(session().currentQuality(), DisplayQuality::balanced);

    // Stopped first, so the next start is a fresh one and not a change of size.
    session().stopStreaming();
    h.calls.clear();
    DisplayQuality::set(h.settings, DisplayQuality::best);
    start(0, 1024, 120);  // unusable: the main display instead
    // One side of 0 makes the whole request unusable, so the other side is not kept either. The
    // rate of 120 is held to 60.
    EXPECT_EQ(h.calls.count("configure 1440 900 60"), 1u) << h.calls.texts()[0];
    EXPECT_EQ(h.log().count(
                  "🖥 显示器：iPad 报的尺寸无法用于编码（0×1024），改用 Mac 主屏 1440×900"),
              1u);
}

TEST_F(MacDisplaySessionSetupTest, MirrorFillCapturesTheCropAndMapsTheInputOntoIt) {
    DisplayMirrorFit::set(h.settings, DisplayMirrorFit::fill);
    start(2000, 1000, 60);
    // The request is 2:1 and the main display 1440 × 900, so the crop keeps the full width and
    // 1440 / 2 = 720 of the height, starting at (900 − 720) / 2 = 90.
    EXPECT_EQ(h.calls.count("mirror start 2000 1000 60 0 90 1440 720"), 1u)
        << ::testing::PrintToString(h.calls.texts());
    // The same crop as fractions of the display: 90 / 900 = 0.1 from the top and 720 / 900 = 0.8
    // high. Input has to use it too, or a touch would land beside what the tablet shows.
    const platform::Rect fill{0, 0.1, 1, 0.8};
    EXPECT_EQ(session().inputRectForSession(), fill);
    EXPECT_EQ(session().baseInputRect(), fill);  // kept once no window is captured
    EXPECT_EQ(DisplayInputContext::inputRect(), fill);
    EXPECT_EQ(session().reportedScreenSize(), (StreamPlan::PixelSize{1440, 720}));
    EXPECT_EQ(session().currentMirrorFit(), DisplayMirrorFit::fill);
}

TEST_F(MacDisplaySessionSetupTest, HevcFallsBackToH264Once) {
    // The tablet's hello has to say that it takes HEVC, otherwise the session would start with
    // H.264 and there would be nothing to fall back from.
    session().handleControl(DisplayControl::hello(true));
    h.encoders.back()->hevcWorks = false;
    h.calls.clear();
    start(1366, 1024, 60);
    // One attempt with each codec at the same size and bitrate.
    EXPECT_EQ(h.calls.count("configure 1366 1024 60 4196352 hevc"), 1u);
    EXPECT_EQ(h.calls.count("configure 1366 1024 60 4196352 h264"), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：本机 HEVC 编码不可用，回退 H.264（协商能力有误或硬件不支持）"),
        1u);
    EXPECT_EQ(h.log().countContaining("编码 H.264"), 1u);
    EXPECT_TRUE(session().isStreaming());
}

TEST_F(MacDisplaySessionSetupTest, NoEncoderSendsItsTextByTheSessionsRoute) {
    const std::string text =
        "Mac 端视频编码器起不来（目标 1366×1024@60）。请关掉 iPad 上的显示器页重开一次；若仍如此，退出并重启 Lumaro 再试。";
    for (const bool secondary : {false, true}) {
        SCOPED_TRACE(secondary);
        auto other = h.build(secondary);
        other->session->start();
        h.executor.runUntilIdle();
        // The newest encoder belongs to the session just built. No hello was sent, so H.264 is the
        // single codec tried.
        h.encoders.back()->h264Works = false;
        h.primaryStatus.clear();
        h.secondaryStatus.clear();
        h.calls.clear();
        other->session->beginStreaming(1366, 1024, 60);
        h.executor.runUntilIdle();
        // The text goes out on the session's own route and the other one stays empty, so a failure
        // on one tablet does not show on the other.
        EXPECT_EQ(secondary ? h.secondaryStatus : h.primaryStatus, std::vector<std::string>{text});
        EXPECT_TRUE((secondary ? h.primaryStatus : h.secondaryStatus).empty());
        EXPECT_FALSE(other->session->isStreaming());
        EXPECT_EQ(h.calls.count("mirror start"), 0u);
        EXPECT_EQ(h.log().count("🖥 显示器：" + text), 1u);
        // The line is expected exactly once in each round, so the first round's must be gone
        // before the second.
        h.logs.clear();
    }
}

TEST_F(MacDisplaySessionSetupTest, WithoutPermissionTheTabletGetsTheHintAndNothingStarts) {
    h.permission->granted = false;
    start(1366, 1024, 60);
    // The system is asked once, and the session stops there: no encoder is configured and no
    // capturer started.
    EXPECT_EQ(h.permission->requests, 1);
    EXPECT_EQ(h.primaryStatus, std::vector<std::string>{ScreenCapturePermission::deniedHint});
    EXPECT_TRUE(h.calls.texts().empty());
    EXPECT_FALSE(session().hasStartedStreaming());
}

TEST_F(MacDisplaySessionSetupTest, AStopBeforeTheCaptureStartLeavesNoCapturerRunning) {
    session().beginStreaming(1366, 1024, 60);  // the start task is queued, not run
    // Takes effect before the queued start runs, which then has to notice that it is no longer
    // wanted.
    session().handleControl(DisplayControl::stop());
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror start"), 0u);
    EXPECT_FALSE(h.capturer().running.load());
    EXPECT_EQ(h.log().count("🖥 显示器：已停止推流"), 1u);
    // Tells that a stream was once requested and accepted, not that one is running, so the stop
    // leaves it set.
    EXPECT_TRUE(session().hasStartedStreaming());

    // The end overtakes a queued start the same way.
    session().beginStreaming(1366, 1024, 60);
    session().stop("结束");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror start"), 0u);
}

TEST_F(MacDisplaySessionSetupTest, AVirtualStreamWaitsForItsPanelAndDropsAStaleCallback) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    DisplaySize::set(h.settings, DisplaySize::native);
    auto& vd = *h.virtualDisplay;
    vd.id = 7;
    // One pending answer for each of the two starts below.
    vd.nextResults = {VirtualDisplaySeam::AdaptTargetResult::pendingTransition(),
                      VirtualDisplaySeam::AdaptTargetResult::pendingTransition()};
    start(2000, 1500, 60);
    EXPECT_FALSE(session().isStreaming());
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：虚拟屏正在异步切换至 2000×1500 ⇒ 暂缓起流，待面板落地后自动按同向推流"),
        1u);
    start(1500, 2000, 60);  // turned again before the panel landed
    // Asserted, because the handlers are called by index below.
    ASSERT_EQ(vd.readyHandlers.size(), 2u);

    // The first request's panel lands after a newer request was made. Starting from it would
    // stream in the old direction, so it is dropped before the encoder is touched.
    vd.readyHandlers[0](2000, 1500, 0);
    EXPECT_EQ(h.log().count("🖥 显示器：丢弃过期异步改屏回调 2000×1500（已有更新请求）"), 1u);
    EXPECT_EQ(h.calls.count("configure"), 0u);

    // The current request's panel lands: this first virtual stream starts although the
    // session never streamed virtual before.
    vd.modePixels = StreamPlan::PixelSize{1500, 2000};
    vd.readyHandlers[1](1500, 2000, 0);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.log().count("🖥 显示器：虚拟屏异步换向完成 ⇒ 按 1500×2000 启动同向推流"), 1u);
    EXPECT_EQ(h.calls.count("virtual start 1500 2000 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(session().currentCaptureMode(), DisplayCaptureMode::virtual_);
    EXPECT_EQ(session().inputRectForSession(), StreamPlan::unitRect);
}

TEST_F(MacDisplaySessionSetupTest, AVirtualStreamAlignsToThePanelAndMapsTheVisibleBand) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    DisplaySize::set(h.settings, DisplaySize::native);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    // The panel is 4:3 and the request 5:3, so the canvas becomes the panel's 2000 × 1500, of
    // which the tablet shows a centred band 1200 high.
    start(2000, 1200, 60);
    EXPECT_EQ(h.calls.count("virtual start 2000 1500 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    const auto band = session().inputRectForSession();
    EXPECT_DOUBLE_EQ(band.x, 0);
    // (1500 − 1200) / 2 / 1500 = 0.1, and the height below is 1200 / 1500 = 0.8.
    EXPECT_DOUBLE_EQ(band.y, 0.1);
    EXPECT_DOUBLE_EQ(band.width, 1);
    EXPECT_DOUBLE_EQ(band.height, 0.8);
    EXPECT_EQ(
        h.log().countStartingWith(
            "🖥 显示器：拓展屏画布按虚拟屏像素比例对齐 2000×1200 → 2000×1500（虚拟屏像素比例 1.3333）"),
        1u)
        << h.log().dump();
}

TEST_F(MacDisplaySessionSetupTest, AVirtualSessionHoldsItsDisplayFromItsFirstStreamToItsEnd) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
    h.virtualDisplay->id = 7;
    h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
    start(2000, 1500, 60);
    start(1500, 2000, 60);  // a rebuild of the same session holds nothing more
    EXPECT_EQ(h.virtualDisplay->streamsBegun.load(), 1);
    EXPECT_EQ(h.virtualDisplay->streamsEnded.load(), 0);
    session().stop("结束");
    // A second end must not release the display again, or the count of streams would no longer
    // match the begun ones.
    session().stop("结束");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.virtualDisplay->streamsBegun.load(), 1);
    EXPECT_EQ(h.virtualDisplay->streamsEnded.load(), 1);
}

TEST_F(MacDisplaySessionSetupTest, AMirrorSessionNeverHoldsTheVirtualDisplay) {
    DisplayCaptureMode::set(h.settings, DisplayCaptureMode::mirror);
    start(1366, 1024, 60);
    // The end must not release a hold that was never taken, so both counts stay at 0.
    session().stop("结束");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.virtualDisplay->streamsBegun.load(), 0);
    EXPECT_EQ(h.virtualDisplay->streamsEnded.load(), 0);
}

}  // namespace

namespace {

// Requests past the encoders' limits are held to them, aspect kept, before anything uses them;
// a canvas aligned to a panel of another shape never passes them either.
TEST(MacDisplaySessionSizeLimitTest, TheEncoderIsNeverAskedForMoreThanItTakes) {
    // One request with the configuration it must lead to. The panel is set for rows that need a
    // virtual display already in some mode.
    struct Row {
        bool extended;
        uint16_t w, h;
        uint8_t fps;
        std::optional<StreamPlan::PixelSize> panel;  // the virtual display's current mode
        std::string configure;
        std::string held;  // the log line's sizes, empty when the request is taken as it is
    };
    // The long side is held to 8192 and the area to 8192 × 4352 = 35651584 pixels; 5970 × 5970 is
    // the largest even square within it. For 8194 × 100 the factor 8192 / 8194 gives a height of
    // 99.97, cut to the even 98. A side that would shrink to nothing stays at 2. Rounding 4353 to
    // 4352 is not reported as a held request.
    const Row rows[] = {
        {false, 65535, 65535, 30, {}, "configure 5970 5970 30 8000000 h264", "65535×65535），按 5970×5970"},
        {false, 3, 65535, 60, {}, "configure 2 8192 60 2000000 h264", "3×65535），按 2×8192"},
        {false, 65535, 3, 60, {}, "configure 8192 2 60 2000000 h264", "65535×3），按 8192×2"},
        {false, 8194, 100, 30, {}, "configure 8192 98 30 2000000 h264", "8194×100），按 8192×98"},
        {false, 8192, 4353, 30, {}, "configure 8192 4352 30 8000000 h264", ""},
        // The display size takes the held request: 2985 points, made even, doubled.
        {true, 65535, 65535, 30, {}, "configure 5968 5968 30 8000000 h264", "65535×65535），按 5970×5970"},
        // A landscape request on a panel that is nearly square: aligned, the canvas would be
        // 8192 × 8190.
        {true, 8192, 3000, 30, StreamPlan::PixelSize{2050, 2048}, "configure 8192 3000 30 8000000 h264", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h << (row.extended ? " extended" : " mirrored"));
        // A new harness for each row, so that calls and log lines of earlier rows cannot satisfy a
        // later one.
        SessionHarness h;
        DisplayCaptureMode::set(h.settings, row.extended ? DisplayCaptureMode::virtual_ : DisplayCaptureMode::mirror);
        DisplaySize::set(h.settings, DisplaySize::native);
        if (row.panel) {
            h.virtualDisplay->id = 7;
            h.virtualDisplay->modePixels = row.panel;
        }
        auto built = h.build();
        built->session->start();
        h.executor.runUntilIdle();
        h.calls.clear();
        built->session->beginStreaming(row.w, row.h, row.fps);
        h.executor.runUntilIdle();
        EXPECT_EQ(h.calls.count(row.configure), 1u) << ::testing::PrintToString(h.calls.texts());
        EXPECT_TRUE(built->session->isStreaming());
        // Counted by the beginning of the line, so a row that expects no such line fails whatever
        // sizes it names.
        const auto lines = h.log().countStartingWith("🖥 显示器：iPad 报的尺寸超出编码上限（");
        if (row.held.empty()) {
            EXPECT_EQ(lines, 0u) << h.log().dump();
        } else {
            // The line names the held request, not the final canvas: the extended row logs 5970 ×
            // 5970 while the encoder gets 5968 × 5968.
            EXPECT_EQ(h.log().count("🖥 显示器：iPad 报的尺寸超出编码上限（" + row.held + " 推流"), 1u)
                << h.log().dump();
        }
    }
}

}  // namespace
