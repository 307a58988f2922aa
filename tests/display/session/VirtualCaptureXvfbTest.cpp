// The virtual display's capturer on a private Xvfb: a RandR monitor laid over the right half of
// the screen is what the capturer finds in the listing and reads, alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacVirtualScreenCapturer.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/RequireServer.h"
#include "support/XDrawing.h"
#include "support/XvfbSuite.h"

namespace {

using lumaro::test::XDrawing;
using lumaro::test::XvfbServer;

// Stands in for the virtual display with fixed answers; the id is the one value a test changes.
// Its target of 640 × 960 matches the monitor the test lays out.
class MonitorDisplay final : public VirtualDisplaySeam {
public:
    uint32_t displayID() const override { return id; }
    uint32_t serialNumberForLog() const override { return 1; }
    bool applyDisplaySize(DisplaySize) override { return false; }
    bool ensureExists() override { return true; }
    int64_t targetPixelWidth() const override { return 640; }
    int64_t targetPixelHeight() const override { return 960; }
    std::optional<StreamPlan::PixelSize> currentModePixels() const override { return std::nullopt; }
    // Reports the size as already matched and never calls the ready handler, so there is no
    // transition to wait for or cancel.
    AdaptTargetResult adaptTargetAsync(int64_t, int64_t, ReadyHandler) override {
        return AdaptTargetResult::alreadyMatched();
    }
    void cancelPendingTransitions() override {}
    // Zero until the test has found the monitor. Atomic, so it can be read on a thread other than
    // the one that set it.
    std::atomic<uint32_t> id{0};
};

class VirtualCaptureXvfbTest : public lumaro::test::XvfbSuite {
protected:
    // The server is started once for the suite. Its screen is twice as wide as the monitor, so the
    // monitor covers exactly one half.
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        options.screen = "1280x960x24";
        startServer(options);
    }
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        // The capturer leaves its display id in this static context, as the test checks, so it is
        // cleared before and after.
        DisplayInputContext::resetForTesting();
    }
    void TearDown() override { DisplayInputContext::resetForTesting(); }
};

// Draws colour bars over the whole screen, declares the monitor, captures one picture and compares
// its colours with the bars of the right half. Reading the wrong half would show bars 0 to 3
// instead.
TEST_F(VirtualCaptureXvfbTest, AMonitorOverTheRightHalfIsCapturedAlone) {
    const auto name = server_->displayName();
    auto drawing = XDrawing::open(name);
    ASSERT_TRUE(drawing);
    const auto colours = lumaro::test::standardBarColours();
    drawing->colourBars(colours);
    // The geometry is width in pixels/millimetres x height in pixels/millimetres, then the offset:
    // 640 × 960 pixels starting at x = 640, y = 0. The closing "none" ties the monitor to no
    // output.
    const std::string command = "DISPLAY=" + name + " xrandr --setmonitor lumaro-right 640/169x960/254+640+0 none";
    ASSERT_EQ(std::system(command.c_str()), 0);

    auto& clock = platform::RealClock::shared();
    auto capture = platform::x11::X11ScreenCapture::open(clock, name);
    auto displays = platform::x11::X11Displays::open(clock, name);
    ASSERT_TRUE(capture && displays);
    auto display = std::make_shared<MonitorDisplay>();
    // The id is assigned by the listing, so the monitor is recognised by its size; the full 1280 ×
    // 960 screen cannot match. An id still 0 afterwards means it was not listed.
    for (const auto& d : displays->activeDisplays()) {
        if (d.bounds.width == 640 && d.bounds.height == 960) display->id = d.id;
    }
    ASSERT_NE(display->id.load(), 0u);

    platform::AsioExecutor executor{2};
    platform::MemorySettings settings;
    // The colour check reads four bytes per pixel from a single plane, so the format is fixed
    // before the capturer is made.
    settings.set("lm.pixfmt", "bgra");
    MacVirtualScreenCapturer::Environment env;
    env.capture = capture.get();
    env.executor = &executor;
    env.clock = &clock;
    env.settings = &settings;
    auto capturer = MacVirtualScreenCapturer::make(env, display);
    std::mutex mutex;
    std::condition_variable arrived;
    PixelBufferPtr picture;
    std::string error;
    // Both handlers are in place before start, so neither the first frame nor an early error is
    // missed. The first picture is kept and later frames do not replace it.
    capturer->setOnFrame([&](PixelBufferPtr frame, double) {
        std::lock_guard lock(mutex);
        if (!picture) picture = frame;
        arrived.notify_all();
    });
    capturer->setOnError([&](std::string text) {
        std::lock_guard lock(mutex);
        error = text;
        arrived.notify_all();
    });
    capturer->start(640, 960, 30, std::nullopt);
    {
        std::unique_lock lock(mutex);
        // An error ends the wait as well as a frame does, so a failed start shows its text at once
        // instead of using up the ten seconds.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return picture || !error.empty(); }));
        ASSERT_TRUE(picture) << error;
    }
    capturer->stop();
    EXPECT_EQ(DisplayInputContext::displayID(), display->id.load());
    ASSERT_EQ(picture->format, platform::PixelBuffer::Format::bgra);
    ASSERT_EQ(picture->width, 640);
    ASSERT_EQ(picture->height, 960);
    // The right half holds bars 4 to 7, 160 pixels each.
    for (int bar = 0; bar < 4; ++bar) {
        // Samples the middle of each bar, away from the edges: x = 80, 240, 400 and 560. On the
        // whole screen the first is 640 + 80 = 720, which lies in bar 4 (640 to 799).
        const int x = bar * 160 + 80, y = 480;
        const uint8_t* px = picture->planes[0].data() + y * picture->strides[0] + x * 4;
        const auto& want = colours[4 + bar];
        // BGRA stores blue first, so red is byte 2 and blue byte 0, while the expected colours are
        // in red, green, blue order. A difference of up to 8 per channel is accepted.
        EXPECT_NEAR(px[2], want[0], 8) << "bar " << bar;
        EXPECT_NEAR(px[1], want[1], 8) << "bar " << bar;
        EXPECT_NEAR(px[0], want[2], 8) << "bar " << bar;
    }
}

}  // namespace
