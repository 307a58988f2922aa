// The virtual display's capturer on the simulated capture service and a virtual clock: the
// wait for the display in the listing (its pauses, texts, the locked console, listing errors),
// stops and newer generations during a start, window captures and the frame statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacVirtualScreenCapturer.h"
#include "platform/Settings.h"
#include "platform/sim/SimScreenCapture.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Format = platform::PixelBuffer::Format;

// A virtual display whose answers the tests script: id is the display the capturer must look for,
// and exists is what ensureExists returns. Size adaptation reports an immediate match and no
// transition is ever left pending, so the tests deal with the wait for the listing and not with
// mode changes.
class ScriptedVirtualDisplay final : public VirtualDisplaySeam {
public:
    uint32_t displayID() const override { return id; }
    uint32_t serialNumberForLog() const override { return 1; }
    bool applyDisplaySize(DisplaySize) override { return false; }
    bool ensureExists() override {
        ++ensureCalls;
        return exists;
    }
    int64_t targetPixelWidth() const override { return 1920; }
    int64_t targetPixelHeight() const override { return 1080; }
    std::optional<StreamPlan::PixelSize> currentModePixels() const override { return std::nullopt; }
    AdaptTargetResult adaptTargetAsync(int64_t, int64_t, ReadyHandler) override {
        return AdaptTargetResult::alreadyMatched();
    }
    void cancelPendingTransitions() override {}

    // The same id as the second display listed in SetUp. A test sets it to 0 to get the failure
    // for a display without an ID.
    uint32_t id = 42;
    bool exists = true;
    int ensureCalls = 0;
};

// Runs the virtual display's capturer on simulated services and virtual time. A start looks for
// display 42 in the service's listing and, while it is absent, pauses and lists again; tests move
// the executor's time forward and check the listing count, the log lines, the wakes and the single
// error text that ends a wait. The environment's callbacks read fixture members when called, so a
// test can lock the console or change the front application in the middle of a wait.
class MacVirtualScreenCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DisplayInputContext::resetForTesting();
        // Display 42 lies to the right of the main one, starting at x 1920, so a window frame in
        // global coordinates differs from the same frame within the display.
        capture.setDisplays({{7, {0, 0, 1920, 1080}}, {42, {1920, 0, 1280, 800}}}, 7);
        make();
    }
    void TearDown() override {
        capturer.reset();
        DisplayInputContext::resetForTesting();
    }
    void make() {
        MacVirtualScreenCapturer::Environment env;
        env.capture = &capture;
        env.executor = &executor;
        env.clock = &clock;
        env.settings = &settings;
        // A window missing from the map yields nullopt, which is how a test presents a window that
        // has been closed.
        env.windowFrame = [this](uint32_t id) -> std::optional<platform::Rect> {
            if (auto it = windows.find(id); it != windows.end()) return it->second;
            return std::nullopt;
        };
        env.wake = [this](const std::string& reason, bool includeLocked) {
            wakes.push_back(reason);
            // Checked on every wake in every test of this fixture: the wait must not ask for a
            // locked console to be included.
            EXPECT_FALSE(includeLocked);
        };
        env.frontmostBundleID = [this] { return frontmost; };
        env.screenLocked = [this] { return locked; };
        env.encodePng = [](const platform::CursorImage& i) -> std::optional<std::vector<uint8_t>> {
            // Two bytes will do as image data, since the probe test looks at file names and not at
            // their contents.
            return std::vector<uint8_t>{uint8_t(i.pixelWidth), uint8_t(i.pixelHeight)};
        };
        env.diagnosticsEnabled = [] { return true; };
        capturer = MacVirtualScreenCapturer::make(env, display);
        capturer->setOnError([this](std::string text) { errors.push_back(std::move(text)); });
        capturer->setOnFrame([this](PixelBufferPtr frame, double time) { frames.emplace_back(frame, time); });
    }
    void startAndSettle(std::optional<uint32_t> window = std::nullopt) {
        capturer->start(1280, 800, 30, window);
        executor.runUntilIdle();
    }
    // Lists only the main display until the listing numbered `appearsAt`.
    void virtualAppearsAtListing(int appearsAt) {
        capture.setDisplays({{7, {0, 0, 1920, 1080}}}, 7);
        // The hook gets the number of the listing being made and changes the displays in time for
        // that same listing. With 3, listings 1 and 2 miss display 42 and the third finds it.
        // appearsAt is copied because the hook outlives this call.
        capture.onListing = [this, appearsAt](int n) {
            if (n == appearsAt) capture.setDisplays({{7, {0, 0, 1920, 1080}}, {42, {1920, 0, 1280, 800}}}, 7);
        };
    }
    // Counts lines and not occurrences: a line that holds the text twice still adds one.
    size_t linesWith(const std::string& part) {
        size_t n = 0;
        for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos;
        return n;
    }
    PixelBufferPtr image() {
        return std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::make(4, 4, Format::yuv420FullRange));
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::MemorySettings settings;
    platform::SimScreenCapture capture;
    std::shared_ptr<ScriptedVirtualDisplay> display = std::make_shared<ScriptedVirtualDisplay>();
    std::map<uint32_t, platform::Rect> windows;
    std::vector<std::string> wakes;
    std::optional<std::string> frontmost = std::string("org.example.editor");
    bool locked = false;
    std::shared_ptr<MacVirtualScreenCapturer> capturer;
    std::vector<std::string> errors;
    std::vector<std::pair<PixelBufferPtr, double>> frames;
};

TEST_F(MacVirtualScreenCapturerTest, CapturesTheVirtualDisplayWholeAndPointsTheInputAtIt) {
    startAndSettle();
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    const auto stream = capture.runningStreams()[0];
    EXPECT_EQ(stream->display.id, 42u);
    EXPECT_EQ(stream->settings.width, 1280);
    EXPECT_EQ(stream->settings.height, 800);
    // No source rectangle means the whole display is captured; a window capture sets one.
    EXPECT_FALSE(stream->settings.sourceRect.has_value());
    EXPECT_TRUE(stream->settings.preservesAspectRatio);
    EXPECT_DOUBLE_EQ(stream->settings.minimumFrameInterval, 1.0 / 60);
    EXPECT_EQ(DisplayInputContext::displayID(), 42u);
    EXPECT_EQ(
        linesWith(
            "🖥 虚拟屏：采集已启动（display 42，1280×800@30｜请求节拍 1/60｜屏 0.00Hz｜像素 420f｜队列 6）"),
        1u);
    // A start while running does nothing.
    capturer->start(640, 480, 30, std::nullopt);
    executor.runUntilIdle();
    EXPECT_EQ(capture.streams().size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(MacVirtualScreenCapturerTest, TheDisplayFoundOnTheThirdListingStartsAfterTwoShortPauses) {
    virtualAppearsAtListing(3);
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // The first listing is made at once, without a pause before it.
    EXPECT_EQ(capture.enumerations(), 1);
    EXPECT_TRUE(capture.runningStreams().empty());
    // Each miss is followed by a pause of 0.08 s, so the listings fall at 0, 0.08 and 0.16 s.
    executor.advance(0.08);
    EXPECT_EQ(capture.enumerations(), 2);
    executor.advance(0.08);
    EXPECT_EQ(capture.enumerations(), 3);
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    // One diagnostic line at the first miss, no wake before 2 s.
    EXPECT_EQ(
        linesWith(
            "🖥 虚拟屏：等 display 42 进入可采集列表（第 1 轮，已等 0s）｜SCK 看到 1 块 [7]｜CG 活跃 0 块 []"
            "｜虚拟屏在活跃列表=false bounds=(0,0,0×0)｜前台 App=org.example.editor"),
        1u);
    // This shorter text would match the line of any attempt, so a count of 1 shows that the second
    // miss logged nothing.
    EXPECT_EQ(linesWith("进入可采集列表"), 1u);
    EXPECT_TRUE(wakes.empty());
}

TEST_F(MacVirtualScreenCapturerTest, TheWaitSlowsAfterFifteenAttemptsWakesFromTwoSecondsAndLogsEveryFifteen) {
    capture.setDisplays({{7, {0, 0, 1920, 1080}}}, 7);
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // Attempt 1 is at 0 s and fifteen pauses of 0.08 s put attempt 16 at 1.2 s. The extra
    // millisecond keeps rounding in the summed pauses from leaving the last one just short.
    executor.advance(15 * 0.08 + 0.001);
    EXPECT_EQ(capture.enumerations(), 16);
    executor.advance(1.0);
    EXPECT_EQ(capture.enumerations(), 16);  // 1.5 s after attempt 16
    // Time is now 2.701 s, just past attempt 17 at 1.2 + 1.5 = 2.7 s. It is the first attempt
    // later than two seconds, and so the first to wake the display.
    executor.advance(0.5);
    EXPECT_EQ(capture.enumerations(), 17);
    ASSERT_FALSE(wakes.empty());
    EXPECT_EQ(wakes.front(), "等虚拟屏进入采集列表第 17 轮");
    executor.advance(20);
    // The lines belong to attempts 1 and 16. Time has reached 22.701 s, and attempt 31, the next
    // one due to log, would come at 1.2 + 15 × 1.5 = 23.7 s.
    EXPECT_EQ(linesWith("进入可采集列表"), 2u);
}

// One way for the wait to run out: what is listed, what the console looks like, the nominal limit
// in seconds and the text expected at the end.
struct DeadlineCase {
    const char* name;
    std::vector<platform::CaptureDisplay> listed;
    std::optional<std::string> frontmost;
    bool lockState;
    double failsAfter;
    std::string text;
};

class VirtualCapturerDeadline : public MacVirtualScreenCapturerTest,
                                public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(VirtualCapturerDeadline, GivesUpWithItsText) {
    const auto& c = GetParam();
    capture.setDisplays(c.listed, 7);
    frontmost = c.frontmost;
    locked = c.lockState;
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // Attempts come 1.5 s apart, so the limit is noticed a little late: 120 s is seen at 121.2 s
    // and 600 s at 601.2 s. Looking 3 s before and 3 s after the limit allows for that and still
    // catches an early or missing end.
    executor.advance(c.failsAfter - 3);
    EXPECT_TRUE(errors.empty());
    executor.advance(6);
    executor.runUntilIdle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.text);
    EXPECT_FALSE(capturer->isRunning());
    // The run is released: a later start is accepted.
    const int before = capture.enumerations();
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // A start that was ignored as already running would make no listing and leave the count where
    // it was.
    EXPECT_GT(capture.enumerations(), before);
}

// An empty listing is reported as a sleeping Mac, while a listing that has other displays but not
// 42 names the missing display. The login window in front and the reported lock state each suffice
// alone to stretch the limit from 120 to 600 s.
INSTANTIATE_TEST_SUITE_P(
    Texts, VirtualCapturerDeadline,
    ::testing::Values(
        DeadlineCase{"Asleep", {}, std::string("org.example.editor"), false, 120, MacVirtualScreenCapturer::asleepText},
        DeadlineCase{"Missing",
                     {{7, {0, 0, 1920, 1080}}},
                     std::nullopt,
                     false,
                     120,
                     "Mac 端虚拟屏（display 42）没出现在可采集列表里 → 请重连一次"},
        DeadlineCase{"LoginWindow",
                     {},
                     std::string("com.apple.loginwindow"),
                     false,
                     600,
                     MacVirtualScreenCapturer::lockedTooLongText},
        DeadlineCase{"ScreenLockState", {}, std::nullopt, true, 600, MacVirtualScreenCapturer::lockedTooLongText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacVirtualScreenCapturerTest, ALockedConsoleExtendsTheWaitInStepsOf120Seconds) {
    capture.setDisplays({}, 7);
    locked = true;
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // Just past the attempt at 1.2 + 80 × 1.5 = 121.2 s, the first one after the 120 s limit.
    executor.advance(121.5);
    // The attempts run 1.2 s plus steps of 1.5 s in, so the deadline is seen at 121.2 s.
    EXPECT_EQ(
        linesWith(
            "🖥 虚拟屏：已等 121s 仍未出现在采集列表，但 Mac 处于锁屏状态 ⇒ 继续等待（硬顶 600s，解锁后自动恢复）"),
        1u);
    // Unlocked, the moved deadline (about 240 s) ends the wait with the asleep text.
    locked = false;
    // This brings the wait to 221.5 s, past the first limit but short of the moved one, so there
    // must be no error yet. The 25 s that follow reach 246.5 s and cross it.
    executor.advance(100);
    EXPECT_TRUE(errors.empty());
    executor.advance(25);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], MacVirtualScreenCapturer::asleepText);
}

TEST_F(MacVirtualScreenCapturerTest, FourListingErrorsAreToleratedTheFifthEndsTheWait) {
    // The fifth listing works and already contains display 42, so the start goes through after
    // four errors.
    capture.failNextListings({"e1", "e2", "e3", "e4"});
    startAndSettle();
    // One second is ample for the short pauses between the first few attempts.
    executor.advance(1);
    EXPECT_EQ(capture.runningStreams().size(), 1u);
    EXPECT_TRUE(errors.empty());
    // The diagnostic line of the first miss carries the listing error as well.
    EXPECT_EQ(linesWith("｜SCK 错误=e1"), 1u);

    capturer->stop();
    executor.runUntilIdle();
    // The four errors of the earlier start do not count against this one: it takes five of its own
    // to end the wait, and the text reported is that of the fifth.
    capture.failNextListings({"a", "b", "c", "d", "列表失败"});
    startAndSettle();
    executor.advance(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "虚拟屏采集失败：列表失败");
    EXPECT_FALSE(capturer->isRunning());
}

TEST_F(MacVirtualScreenCapturerTest, DisplayFailuresAreReportedAndReleaseTheRun) {
    // No stop is called between the failures in this test, so each start is accepted only if the
    // failure before it released the run.
    display->exists = false;
    startAndSettle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], MacVirtualScreenCapturer::createFailedText);
    display->exists = true;
    display->id = 0;
    startAndSettle();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], MacVirtualScreenCapturer::noIDText);
    display->id = 42;
    // A single failure is scripted, so a second attempt would succeed. The error shows that this
    // capturer reports a failed stream start at once, where the mirror capturer tries again.
    capture.failNextStarts({"boom"});
    startAndSettle();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2], "虚拟屏采集失败：boom");
    EXPECT_TRUE(capture.runningStreams().empty());
}

TEST_F(MacVirtualScreenCapturerTest, AStopDuringTheWaitEndsItWithOneLineAndNoText) {
    virtualAppearsAtListing(4);
    capturer->start(1280, 800, 30, std::nullopt);
    executor.runUntilIdle();
    // The stop arrives during the pause after the first listing.
    capturer->stop();
    executor.advance(1);
    EXPECT_TRUE(capture.runningStreams().empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(linesWith("🖥 虚拟屏：等待采集列表期间收到停止/新代次替代 ⇒ 放弃本轮"), 1u);
    // The pause is not cut short: it ends with one more listing, and the stop is noticed after
    // that. The fourth listing, which would have found the display, is never made.
    EXPECT_EQ(capture.enumerations(), 2);
}

TEST_F(MacVirtualScreenCapturerTest, AStopWhileTheStreamStartsStopsThatStream) {
    // Stops the capturer from inside the service's start, when the stream exists but is not yet
    // bound.
    capture.duringStart = [this] { capturer->stop(); };
    startAndSettle();
    ASSERT_EQ(capture.streams().size(), 1u);
    EXPECT_TRUE(capture.runningStreams().empty());
    EXPECT_FALSE(capturer->hasStream());
    EXPECT_EQ(linesWith("🖥 虚拟屏：建流期间收到停止/新代次替代 ⇒ 收掉过期采集流"), 1u);
    // Without this the hook would stop the next stream too, and the case of a bound stream could
    // not be tested.
    capture.duringStart = nullptr;
    // A stop after the stream is bound stops it as well, and nothing revives it.
    startAndSettle();
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    capturer->stop();
    // Gives any delayed work time to show itself, since a leftover retry could bring a stream
    // back.
    executor.advance(5);
    EXPECT_TRUE(capture.runningStreams().empty());
}

TEST_F(MacVirtualScreenCapturerTest, RestartStopsTheOldStreamFirstAndStartsANewGeneration) {
    startAndSettle();
    const auto first = capture.runningStreams().at(0);
    capturer->restart(960, 600, 60, std::nullopt);
    executor.runUntilIdle();
    EXPECT_TRUE(first->isStopped());
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    EXPECT_EQ(capture.runningStreams()[0]->settings.width, 960);
    // The old stream's late sample is not this capture's.
    first->handler({true, 0, image(), 1.0, std::nullopt, 1});
    executor.runUntilIdle();
    EXPECT_TRUE(frames.empty());
}

// frame is what the lookup returns for window 9, with nullopt for a window that is gone;
// windowCapture says whether the window or the whole display is expected.
struct WindowCase {
    const char* name;
    std::optional<platform::Rect> frame;
    bool windowCapture;
};

class VirtualCapturerWindow : public MacVirtualScreenCapturerTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VirtualCapturerWindow, ReadsTheWindowsFrameOrFallsBackToTheWholeDisplay) {
    const auto& c = GetParam();
    if (c.frame) windows[9] = *c.frame;
    startAndSettle(9u);
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    const auto& s = capture.runningStreams()[0]->settings;
    // The aspect ratio setting follows the request and not the outcome: it is false even where the
    // capture falls back to the whole display.
    EXPECT_FALSE(s.preservesAspectRatio);
    EXPECT_EQ(capturer->isWindowCapture(), c.windowCapture);
    EXPECT_EQ(DisplayInputContext::displayID(), 42u);
    if (c.windowCapture) {
        ASSERT_TRUE(s.sourceRect.has_value());
        // The source rectangle is relative to the display: global x 2000 less the display's left
        // edge at 1920 gives 80.
        EXPECT_EQ(*s.sourceRect, (platform::Rect{80, 0, c.frame->width, c.frame->height}));
        EXPECT_EQ(linesWith("｜**采集源=窗口 #9**（视频全屏，整屏会黑）"), 1u);
    } else {
        EXPECT_FALSE(s.sourceRect.has_value());
        EXPECT_EQ(linesWith("🖥 虚拟屏：没找到全屏窗口 #9（可能刚关） ⇒ 退回整屏采集"), 1u);
    }
}

// The width decides: a frame 100 wide is taken even at a height of 80, while one 99 wide is
// refused although it is 800 high.
INSTANTIATE_TEST_SUITE_P(Windows, VirtualCapturerWindow,
                         ::testing::Values(WindowCase{"Found", platform::Rect{2000, 0, 1200, 800}, true},
                                           WindowCase{"Exactly100", platform::Rect{2000, 0, 100, 80}, true},
                                           WindowCase{"Narrow", platform::Rect{2000, 0, 99, 800}, false},
                                           WindowCase{"Gone", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacVirtualScreenCapturerTest, CountsFrameStatusesAndDeliversPictures) {
    startAndSettle();
    // The clock does not move in this test, so one reading serves for both times checked below.
    const double at = clock.uptime();
    const auto stream = capture.runningStreams().at(0);
    stream->emitFrame(image(), 1.0, 0);
    stream->emitFrame(nullptr, 1.1, 1);
    stream->emitFrame(image(), 1.2, 5);
    stream->emit({false, std::nullopt, nullptr, 1.3, std::nullopt, 1});
    executor.runUntilIdle();
    const auto status = capturer->drainFrameStatus();
    EXPECT_EQ(status.complete, 1);
    EXPECT_EQ(status.idle, 1);
    EXPECT_EQ(status.other, 1);
    // Delivery depends on the picture and not on the status: the sample with status 5 counts as
    // other and is still handed on, while the idle one has nothing to deliver.
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_DOUBLE_EQ(capturer->lastContentTime(), at);
    EXPECT_DOUBLE_EQ(capturer->lastCallbackTime(), at);
    EXPECT_EQ(capturer->drainFrameStatus().complete, 0);
}

TEST_F(MacVirtualScreenCapturerTest, AWindowFrameIsCroppedToItsContentAndTheFirstCompleteOneIsKept) {
    windows[5] = platform::Rect{1920 + 100, 50, 960, 540};
    startAndSettle(5);
    ASSERT_TRUE(capturer->isWindowCapture());
    const auto stream = capture.runningStreams().at(0);
    // Twice the window's 960×540 on each side, which matches the scale factor of 2 given with the
    // samples.
    auto bgra = std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::make(1920, 1080, Format::bgra));
    // Black margins above and below; the content is white.
    for (int64_t y = 56; y < 56 + 1024; ++y) {
        // Whitens rows 56 to 1079, at four bytes a pixel. Rows are found by the stride, which may
        // be wider than the picture, and the rows left untouched above are the margin that
        // cropping has to remove.
        std::fill_n(bgra->planes[0].begin() + y * bgra->strides[0], 1920 * 4, uint8_t(255));
    }
    platform::ScreenSample idle{true, 1, bgra, 1.0, std::nullopt, 1};
    // Given in unscaled units: times the factor of 2, (0, 28, 960×512) becomes the buffer area (0,
    // 56, 1920×1024).
    idle.contentRect = platform::Rect{0, 28, 960, 512};
    idle.scaleFactor = 2;
    stream->emit(idle);
    executor.runUntilIdle();
    // An idle frame is delivered but must not use up the probe, which is kept for the first
    // complete one.
    EXPECT_EQ(linesWith("🖥 首帧探针"), 0u);
    auto sample = idle;
    sample.status = 0;
    stream->emit(sample);
    // The same complete sample goes out twice, so the counts of 1 below show that the probe is
    // written once and not for every frame.
    stream->emit(sample);
    executor.runUntilIdle();
    ASSERT_EQ(frames.size(), 3u);
    const auto& out = *frames.back().first;
    // Cropping produces a new buffer and leaves the captured one as it was.
    EXPECT_NE(frames.back().first, bgra);
    EXPECT_EQ(out.format, Format::bgra);
    EXPECT_EQ(out.width, 1920);
    // The content now fills the picture: its top row is white.
    EXPECT_EQ(out.planes[0][0], 255);
    // Logged once, though three samples carried the same content rectangle.
    EXPECT_EQ(
        linesWith(
            "🖥 单窗内容区修正：缓冲 1920×1080｜SCK contentRect=(0,28,960×512) scale=2.00 ⇒ 裁切铺满 (0,56,1920×1024) 消除黑边"),
        1u)
        << logs.dump();
    EXPECT_EQ(linesWith("🖥 首帧探针：输出帧 1920×1080（probe-"), 1u);
    size_t probes = 0;
    // The probe is written under the log capture's own home directory, and its name ends with the
    // id of the captured window, here 5.
    for (const auto& e : std::filesystem::directory_iterator(logs.home() / "Library/Logs/Lumaro")) {
        const auto name = e.path().filename().string();
        probes += name.starts_with("probe-") && name.ends_with("-win5.png");
    }
    EXPECT_EQ(probes, 1u);
    // Without a content rectangle the buffer goes on as it came.
    platform::ScreenSample plain{true, 0, bgra, 2.0, std::nullopt, 1};
    stream->emit(plain);
    executor.runUntilIdle();
    EXPECT_EQ(frames.back().first, bgra);
}

}  // namespace
