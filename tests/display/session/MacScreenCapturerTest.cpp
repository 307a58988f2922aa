// The mirror capturer on the simulated screen-capture service: display cache, retries and
// their texts, stream settings, frame statuses and times, and starts overtaken by a stop.
#include <gtest/gtest.h>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacScreenCapturer.h"
#include "platform/Settings.h"
#include "platform/sim/SimScreenCapture.h"
#include "platform/sim/SimWifiInterfaceMonitor.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Format = platform::PixelBuffer::Format;

// Runs the mirror capturer against a simulated capture service, with a virtual executor and a test
// clock, so queued work happens only when a test drains it. A test asks for a start or stop, calls
// runUntilIdle, then compares what the service saw (streams, settings, number of listings) with
// what the callbacks collected in errors and frames. The permission backend and
// DisplayInputContext are process-wide state, so SetUp sets them up and TearDown puts them back; a
// test that left them changed would leak into the next one.
class MacScreenCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DisplayInputContext::resetForTesting();
        MacScreenCapturer::setPermissionBackend(permission);
        // Display 7 is both the main display and the first in the list, so a test that needs to
        // tell these two roles apart has to change one of them.
        capture.setDisplays({{7, {0, 0, 1920, 1080}}, {9, {1920, 0, 1280, 800}}}, 7);
        capturer = MacScreenCapturer::make({&capture, &executor, &clock, &settings});
        capturer->setOnError([this](std::string text) { errors.push_back(std::move(text)); });
        capturer->setOnFrame([this](PixelBufferPtr frame, double time) { frames.emplace_back(frame, time); });
    }
    void TearDown() override {
        // The callbacks set in SetUp point into this fixture, so its reference to the capturer is
        // dropped before the shared state is cleared.
        capturer.reset();
        MacScreenCapturer::setPermissionBackend(nullptr);
        DisplayInputContext::resetForTesting();
    }
    // Draining the executor also carries out a retry that the start queues, so on return the start
    // has either a running stream or its final error.
    void startAndSettle() {
        capturer->start(1280, 720, 30, std::nullopt);
        executor.runUntilIdle();
    }
    // Each call makes a new buffer, so comparing pointers tells whether a frame is the very one
    // that was emitted.
    PixelBufferPtr image() {
        return std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::make(4, 4, Format::yuv420FullRange));
    }

    // The order of these members matters: the executor and the log capture take references to the
    // clock, so it must be built before them and destroyed after them.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::MemorySettings settings;
    platform::SimScreenCapture capture;
    // Shared with the static backend, so a test that changes granted here changes the capturer's
    // next answer.
    std::shared_ptr<platform::SimScreenCapturePermission> permission =
        std::make_shared<platform::SimScreenCapturePermission>();
    std::shared_ptr<MacScreenCapturer> capturer;
    std::vector<std::string> errors;
    std::vector<std::pair<PixelBufferPtr, double>> frames;
};

TEST_F(MacScreenCapturerTest, StartCapturesTheMainDisplayAndPointsTheInputAtIt) {
    startAndSettle();
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    const auto stream = capture.runningStreams()[0];
    EXPECT_EQ(stream->display.id, 7u);
    EXPECT_EQ(stream->settings.width, 1280);
    EXPECT_EQ(stream->settings.height, 720);
    EXPECT_EQ(stream->settings.queueDepth, 6);
    EXPECT_FALSE(stream->settings.showsCursor);
    EXPECT_EQ(DisplayInputContext::displayID(), 7u);
    EXPECT_TRUE(capturer->hasStream());
    // A start while running does nothing.
    capturer->start(640, 480, 30, std::nullopt);
    executor.runUntilIdle();
    // streams() also counts stopped streams, so 1 means that the second start did not even create
    // one.
    EXPECT_EQ(capture.streams().size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(MacScreenCapturerTest, WithoutTheMainDisplayListedTheFirstDisplayIsCaptured) {
    // Id 3 matches neither 7 nor 9, so the choice falls to the first entry of the listing.
    capture.setMainDisplay(3);
    startAndSettle();
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    EXPECT_EQ(capture.runningStreams()[0]->display.id, 7u);
}

// One row: the requested size, rate and stored pixel format, then the expected result. An empty
// pixfmt leaves the settings key unset.
struct SettingsCase {
    int64_t w, h, fps;
    std::optional<std::string> pixfmt;
    int64_t expectW, expectH;
    double interval;
    Format format;
};

class StreamSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(StreamSettingsTest, SizeIntervalAndPixelFormat) {
    const auto c = GetParam();
    platform::MemorySettings settings;
    if (c.pixfmt) settings.setString(MacScreenCapturer::pixelFormatKey, *c.pixfmt);
    // streamSettings is static and takes all it needs as arguments, so no capturer or executor is
    // involved.
    const auto s = MacScreenCapturer::streamSettings(c.w, c.h, c.fps, platform::Rect{1, 2, 3, 4}, settings);
    EXPECT_EQ(s.width, c.expectW);
    EXPECT_EQ(s.height, c.expectH);
    EXPECT_DOUBLE_EQ(s.minimumFrameInterval, c.interval);
    EXPECT_EQ(s.pixelFormat, c.format);
    EXPECT_EQ(s.sourceRect, (platform::Rect{1, 2, 3, 4}));
}

// The interval is one over twice the requested rate, with the doubled rate held between 1 and 120:
// 30 gives 1/60, 90 doubles to 180 and is held at 1/120, and 0 or -5 gives 1.0. A side below 2
// becomes 2. The format name is matched by exact case, so "BGRA" falls back to full-range 4:2:0
// just as the unknown "yuv" does.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSettingsTest,
    ::testing::Values(SettingsCase{1280, 720, 30, std::nullopt, 1280, 720, 1.0 / 60, Format::yuv420FullRange},
                      SettingsCase{1, 0, 60, "bgra", 2, 2, 1.0 / 120, Format::bgra},
                      SettingsCase{640, 480, 0, "BGRA", 640, 480, 1.0, Format::yuv420FullRange},
                      SettingsCase{640, 480, -5, "420v", 640, 480, 1.0, Format::yuv420VideoRange},
                      SettingsCase{640, 480, 90, "420f", 640, 480, 1.0 / 120, Format::yuv420FullRange},
                      SettingsCase{640, 480, 1, "yuv", 640, 480, 0.5, Format::yuv420FullRange}));

TEST_F(MacScreenCapturerTest, OneFailedStartIsRetriedSilentlyWithAFreshListing) {
    startAndSettle();
    capturer->stop();
    executor.runUntilIdle();
    // The first start and stop filled the display cache, so the failing start below begins from
    // the cached display.
    ASSERT_EQ(capture.enumerations(), 1);
    capture.failNextStarts({"流起不来"});
    startAndSettle();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(capture.runningStreams().size(), 1u);
    EXPECT_EQ(capture.enumerations(), 2);  // the cache went with the failure
    EXPECT_EQ(
        logs.countContaining(
            "🖥 采集：建流失败（流起不来） → 丢弃屏幕句柄缓存，重新枚举后重试一次"),
        1u);
    EXPECT_TRUE(capturer->isRunning());
}

struct TwoFailuresCase {
    bool granted;
    std::string text;
};

class TwoFailuresTest : public MacScreenCapturerTest, public ::testing::WithParamInterface<TwoFailuresCase> {};

TEST_P(TwoFailuresTest, TwoFailedStartsGiveExactlyOneMessage) {
    permission->granted = GetParam().granted;
    // Two scripted failures use up the first attempt and its single retry. With permission granted
    // the message quotes the second failure; without it the permission hint takes the place of the
    // failure text.
    capture.failNextStarts({"第一次", "第二次"});
    startAndSettle();
    EXPECT_EQ(errors, std::vector<std::string>{GetParam().text});
    EXPECT_FALSE(capturer->isRunning());
    EXPECT_TRUE(capture.runningStreams().empty());
    // Not running any more: a new start is taken.
    startAndSettle();
    // Both scripted failures are spent by now, so this start succeeds, provided the failed one
    // cleared the running state.
    EXPECT_EQ(capture.runningStreams().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Permission, TwoFailuresTest,
    ::testing::Values(TwoFailuresCase{true, "屏幕采集失败：第二次"},
                      TwoFailuresCase{
                          false, "需要在 Mac 上给 Lumaro 开放「屏幕录制」权限（系统设置 → 隐私与安全性 → 屏幕录制）"}));

TEST_F(MacScreenCapturerTest, AListingErrorTwiceIsReportedOnceAndNoDisplayAtAllSaysSo) {
    capture.setListingError("内容取不到");
    startAndSettle();
    EXPECT_EQ(errors, std::vector<std::string>{"屏幕采集失败：内容取不到"});
    errors.clear();
    // An empty listing gets a text of its own, without the prefix that a failed listing carries.
    capture.setDisplays({}, 0);
    startAndSettle();
    EXPECT_EQ(errors, std::vector<std::string>{"Mac 上没有可采集的屏幕"});
    EXPECT_FALSE(capturer->isRunning());
}

TEST_F(MacScreenCapturerTest, TheCachedDisplayIsReusedUntilItsSizeOrMainRoleChanges) {
    // The stop is needed between rounds, because a start while running is ignored and would never
    // reach the cache.
    const auto cycle = [&] {
        startAndSettle();
        capturer->stop();
        executor.runUntilIdle();
    };
    cycle();
    cycle();
    EXPECT_EQ(capture.enumerations(), 1);
    EXPECT_EQ(logs.countContaining(
                  "🖥 采集：复用缓存的屏幕句柄（displayID 7，跳过全系统窗口枚举）"),
              1u);
    capture.setPixelSize(7, 2560, 1440);  // a resolution change
    cycle();
    EXPECT_EQ(capture.enumerations(), 2);
    // The refreshed entry is cached in turn: the count stays at 2 when nothing has changed since.
    cycle();
    EXPECT_EQ(capture.enumerations(), 2);
    capture.setMainDisplay(9);  // another display became the main one
    cycle();
    EXPECT_EQ(capture.enumerations(), 3);
    EXPECT_EQ(capture.streams().back()->display.id, 9u);
}

TEST_F(MacScreenCapturerTest, StatusesAreCountedAndEveryImageIsHandedOn) {
    startAndSettle();
    EXPECT_EQ(capturer->lastCallbackTime(), 0);
    EXPECT_EQ(capturer->lastContentTime(), 0);
    const auto stream = capture.runningStreams().at(0);
    const auto img = image();
    stream->emitFrame(img, 1.5, 0);
    executor.runUntilIdle();
    const double first = clock.uptime();
    EXPECT_EQ(capturer->lastContentTime(), first);
    // Moves the clock between the complete frame and the later ones, so that the callback time and
    // the content time can be told apart.
    clock.advance(1);
    stream->emitFrame(nullptr, 2.0, 1);             // idle, no image
    stream->emitFrame(image(), 2.5, std::nullopt);  // no status: other, still handed on
    stream->emitFrame(nullptr, 3.0, 4);
    // An invalid sample joins none of the counts. The 2 under other below come from the sample
    // without a status and the one with status 4.
    platform::ScreenSample invalid;
    invalid.valid = false;
    stream->emit(invalid);
    executor.runUntilIdle();
    EXPECT_EQ(capturer->lastCallbackTime(), first + 1);
    // Only the complete frame moved the content time; the image without a status was handed on but
    // left it alone.
    EXPECT_EQ(capturer->lastContentTime(), first);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, img);  // by reference, unchanged
    EXPECT_EQ(frames[0].second, 1.5);
    EXPECT_EQ(frames[1].second, 2.5);
    const auto status = capturer->drainFrameStatus();
    EXPECT_EQ(status.complete, 1);
    EXPECT_EQ(status.idle, 1);
    EXPECT_EQ(status.other, 2);
    // Draining resets the counts, so each call covers the samples since the one before.
    const auto again = capturer->drainFrameStatus();
    EXPECT_EQ(again.complete + again.idle + again.other, 0);
    // A new start begins the times afresh.
    capturer->stop();
    startAndSettle();
    EXPECT_EQ(capturer->lastCallbackTime(), 0);
}

TEST_F(MacScreenCapturerTest, AStopBeforeTheStartRunsLeavesNoStream) {
    capturer->start(1280, 720, 30, std::nullopt);
    // The start is still queued here, as the executor has not run since.
    capturer->stop();
    executor.runUntilIdle();
    EXPECT_TRUE(capture.runningStreams().empty());
    EXPECT_FALSE(capturer->hasStream());
    EXPECT_TRUE(errors.empty());
}

TEST_F(MacScreenCapturerTest, AStopWhileTheStreamComesUpAbandonsIt) {
    // The hook runs inside the service's start, so the stop lands when the stream exists but the
    // capturer has not yet taken it over.
    capture.duringStart = [this] { capturer->stop(); };
    startAndSettle();
    capture.duringStart = nullptr;
    ASSERT_EQ(capture.streams().size(), 1u);
    EXPECT_TRUE(capture.runningStreams().empty());
    EXPECT_FALSE(capturer->hasStream());
    EXPECT_FALSE(capturer->isRunning());
    EXPECT_TRUE(errors.empty());
    // Its late samples are not this capture's.
    capture.streams()[0]->handler(platform::ScreenSample{true, 0, image(), 1, std::nullopt, 1});
    EXPECT_TRUE(frames.empty());
}

TEST_F(MacScreenCapturerTest, RestartStopsTheOldStreamFirstAndDropsItsSamples) {
    startAndSettle();
    const auto old = capture.runningStreams().at(0);
    capturer->restart(640, 480, 60, platform::Rect{10, 10, 100, 100});
    executor.runUntilIdle();
    EXPECT_TRUE(old->isStopped());
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    const auto now = capture.runningStreams()[0];
    EXPECT_EQ(now->settings.width, 640);
    EXPECT_EQ(now->settings.sourceRect, (platform::Rect{10, 10, 100, 100}));
    // Calls the handler directly on a stream that is already stopped, so it is the capturer that
    // has to refuse the sample.
    old->handler(platform::ScreenSample{true, 0, image(), 1, std::nullopt, 1});
    EXPECT_TRUE(frames.empty());
    now->emitFrame(image(), 2, 0);
    executor.runUntilIdle();
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(MacScreenCapturerTest, PermissionStaticsAskTheBackend) {
    permission->granted = false;
    EXPECT_FALSE(MacScreenCapturer::hasScreenCapturePermission());
    // Asking whether permission is held must not count as a request for it.
    EXPECT_EQ(permission->requests, 0);
    EXPECT_FALSE(MacScreenCapturer::requestScreenCapturePermission());
    EXPECT_EQ(permission->requests, 1);
    permission->granted = true;
    EXPECT_TRUE(MacScreenCapturer::requestScreenCapturePermission());
    EXPECT_EQ(permission->requests, 1);  // granted: no request
    EXPECT_STREQ(MacScreenCapturer::screenCaptureDeniedHint,
                 "Mac 端尚未授权「屏幕录制」：请打开 系统设置 → 隐私与安全性 → 屏幕录制，勾选 Lumaro，"
                 "然后退出并重启 Lumaro 再点一次连接（macOS 通常要重启 App 才生效）。");
}

}  // namespace
