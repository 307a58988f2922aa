// The X11 screen capture under a private Xvfb with drawn colour bars: the display list, frames
// scaled and converted into the stream's layout, idle samples while nothing changes, a redraw
// reaching the next frame, a region, and the permission check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/Eventually.h"
#include "support/RequireServer.h"
#include "support/XDrawing.h"
#include "support/XvfbSuite.h"

namespace {

using lumaro::test::XDrawing;
using lumaro::test::XvfbServer;
using platform::PixelBuffer;

class X11ScreenCaptureTest : public lumaro::test::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        options.screen = "640x480x24";
        startServer(options);
    }
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        drawing = XDrawing::open(server_->displayName());
        ASSERT_TRUE(drawing);
        capture = platform::x11::X11ScreenCapture::open(platform::RealClock::shared(), server_->displayName());
        ASSERT_TRUE(capture);
    }
    void TearDown() override {
        if (stream) stream->stop();
    }

    void startStream(platform::ScreenStreamSettings settings) {
        const auto content = capture->shareableContent();
        ASSERT_EQ(content.displays.size(), 1u);
        std::string error;
        stream = capture->startStream(
            content.displays[0], settings, queue,
            [this](const platform::ScreenSample& s) {
                std::lock_guard lock(mutex);
                samples.push_back(s);
                changed.notify_all();
            },
            &error);
        ASSERT_TRUE(stream) << error;
    }
    // The next sample after `from` that carries an image.
    std::optional<platform::ScreenSample> nextImage(size_t& from, double seconds = 5) {
        std::unique_lock lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (; from < samples.size(); ++from) {
                if (samples[from].image) return samples[from++];
            }
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }
    static std::array<double, 3> meanBgr(const PixelBuffer& b, int x0, int y0, int w, int h) {
        std::array<double, 3> sum{0, 0, 0};
        int n = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const uint8_t* p = &b.planes[0][static_cast<size_t>(y * b.strides[0] + x * 4)];
                for (int c = 0; c < 3; ++c) sum[c] += p[c];
                ++n;
            }
        }
        for (auto& s : sum) s /= n;
        return sum;
    }
    void expectBars(const PixelBuffer& b, const std::vector<std::array<uint8_t, 3>>& colours) {
        const int n = static_cast<int>(colours.size());
        for (int i = 0; i < n; ++i) {
            const int x0 = static_cast<int>(b.width) * i / n + 3;
            const int w = static_cast<int>(b.width) / n - 6;
            const auto m = meanBgr(b, x0, 4, w, static_cast<int>(b.height) - 8);
            EXPECT_NEAR(m[2], colours[i][0], 3) << "bar " << i;
            EXPECT_NEAR(m[1], colours[i][1], 3) << "bar " << i;
            EXPECT_NEAR(m[0], colours[i][2], 3) << "bar " << i;
        }
    }

    std::unique_ptr<XDrawing> drawing;
    std::shared_ptr<platform::x11::X11ScreenCapture> capture;
    platform::AsioExecutor executor{1};
    platform::QueuePtr queue = executor.makeSerialQueue("com.lumaro.test.capture");
    std::shared_ptr<platform::ScreenStream> stream;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::ScreenSample> samples;
};

TEST_F(X11ScreenCaptureTest, TheScreenIsOneDisplayAtTheOrigin) {
    const auto content = capture->shareableContent();
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].bounds, (platform::Rect{0, 0, 640, 480}));
    EXPECT_EQ(capture->mainDisplayID(), content.displays[0].id);
    EXPECT_EQ(capture->displayPixelSize(content.displays[0].id), (std::pair<int64_t, int64_t>{640, 480}));
    EXPECT_FALSE(capture->displayPixelSize(99));
}

TEST_F(X11ScreenCaptureTest, BarsArriveScaledThenIdleAndARedrawReachesTheNextFrame) {
    drawing->colourBars(lumaro::test::standardBarColours());
    platform::ScreenStreamSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.pixelFormat = PixelBuffer::Format::bgra;
    settings.minimumFrameInterval = 1.0 / 60;
    startStream(settings);
    size_t at = 0;
    auto first = nextImage(at);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 0);
    EXPECT_EQ(first->image->width, 320);
    EXPECT_EQ(first->image->height, 240);
    EXPECT_EQ(first->image->format, PixelBuffer::Format::bgra);
    expectBars(*first->image, lumaro::test::standardBarColours());
    // Nothing changes: idle samples without an image follow.
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] {
            for (size_t i = at; i < samples.size(); ++i) {
                if (samples[i].status == 1) return true;
            }
            return false;
        }));
        for (size_t i = at; i < samples.size(); ++i) {
            if (samples[i].status == 1) EXPECT_FALSE(samples[i].image);
        }
    }
    drawing->colourBars(lumaro::test::shiftedBarColours());
    auto second = nextImage(at);
    ASSERT_TRUE(second);
    expectBars(*second->image, lumaro::test::shiftedBarColours());
    stream->stop();
    size_t count = 0;
    {
        std::lock_guard lock(mutex);
        count = samples.size();
    }
    // No sample once stop returned (queued ones are dropped).
    queue->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples.size(), count);
}

TEST_F(X11ScreenCaptureTest, ARegionInFullRange420HasTheBarsLuma) {
    // White on the left half, black on the right.
    drawing->fill({{0, 0, 320, 480, {255, 255, 255}}, {320, 0, 320, 480, {0, 0, 0}}});
    platform::ScreenStreamSettings settings;
    settings.width = 200;
    settings.height = 100;
    settings.sourceRect = platform::Rect{220, 100, 200, 100};  // 100 white, 100 black
    settings.pixelFormat = PixelBuffer::Format::yuv420FullRange;
    startStream(settings);
    size_t at = 0;
    auto frame = nextImage(at);
    ASSERT_TRUE(frame);
    const auto& b = *frame->image;
    ASSERT_EQ(b.planes.size(), 2u);
    const auto luma = [&](int x, int y) { return b.planes[0][static_cast<size_t>(y * b.strides[0] + x)]; };
    EXPECT_GE(luma(40, 50), 250);
    EXPECT_LE(luma(160, 50), 5);
    const auto chroma = b.planes[1][static_cast<size_t>(25 * b.strides[1] + 20)];
    EXPECT_NEAR(chroma, 128, 2);
}

TEST_F(X11ScreenCaptureTest, AnotherAspectRatioIsFittedBetweenBlackBars) {
    drawing->fill({{0, 0, 640, 480, {255, 255, 255}}});
    platform::ScreenStreamSettings settings;
    settings.width = 320;
    settings.height = 320;  // the 4:3 screen fills 320×240, 40 rows of black above and below
    settings.pixelFormat = PixelBuffer::Format::yuv420VideoRange;
    startStream(settings);
    size_t at = 0;
    auto frame = nextImage(at);
    ASSERT_TRUE(frame);
    const auto& b = *frame->image;
    const auto luma = [&](int x, int y) { return b.planes[0][static_cast<size_t>(y * b.strides[0] + x)]; };
    EXPECT_EQ(luma(160, 10), 16);
    EXPECT_EQ(luma(160, 310), 16);
    EXPECT_GE(luma(160, 42), 233);
    EXPECT_GE(luma(160, 277), 233);
    EXPECT_NEAR(b.planes[1][static_cast<size_t>(5 * b.strides[1] + 100)], 128, 1);
}

// The server's damage reports drive the capture: a change inside the region gives a frame, a
// still screen or a change outside the region gives none (only idle samples).
TEST_F(X11ScreenCaptureTest, OnlyDamageInsideTheRegionGivesAFrame) {
    drawing->fill({{0, 0, 640, 480, {30, 30, 30}}});
    platform::ScreenStreamSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.sourceRect = platform::Rect{0, 0, 320, 240};
    settings.pixelFormat = PixelBuffer::Format::yuv420FullRange;
    settings.minimumFrameInterval = 1.0 / 120;
    startStream(settings);
    size_t at = 0;
    ASSERT_TRUE(nextImage(at));  // the stream opens with a picture
    const auto imagesAndIdles = [&](size_t from) {
        std::lock_guard lock(mutex);
        std::pair<int, int> n{0, 0};
        for (size_t i = from; i < samples.size(); ++i) (samples[i].image ? n.first : n.second) += 1;
        return n;
    };
    // Two idle samples after `from`: the capture loop has read the server's reports since then
    // and gone round once more without a frame to take.
    const auto twoIdlesSince = [&](size_t from) {
        return lumaro::test::eventually([&] { return imagesAndIdles(from).second >= 2; }, 5);
    };
    // A still screen: no frame at all, yet the stream shows it is alive.
    size_t mark = 0;
    {
        std::lock_guard lock(mutex);
        mark = samples.size();
    }
    twoIdlesSince(mark);
    auto still = imagesAndIdles(mark);
    EXPECT_EQ(still.first, 0);
    EXPECT_GE(still.second, 1);
    // Drawn outside the region: still no frame.
    {
        std::lock_guard lock(mutex);
        mark = samples.size();
    }
    drawing->fill({{400, 300, 100, 100, {200, 10, 10}}});
    twoIdlesSince(mark);
    EXPECT_EQ(imagesAndIdles(mark).first, 0);
    // Drawn inside: one frame with the new content, then quiet again.
    {
        std::lock_guard lock(mutex);
        mark = samples.size();
        at = mark;
    }
    drawing->fill({{0, 0, 320, 240, {255, 255, 255}}});
    auto frame = nextImage(at);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->status, 0);
    EXPECT_GE(frame->image->planes[0][static_cast<size_t>(120 * frame->image->strides[0] + 160)], 250);
    twoIdlesSince(at);
    EXPECT_LE(imagesAndIdles(mark).first, 2);  // the fill may land in two grabs, never more
}

TEST_F(X11ScreenCaptureTest, PermissionIsWhetherTheScreenCanBeRead) {
    EXPECT_TRUE(platform::x11::X11ScreenCapturePermission(server_->displayName()).isGranted());
    EXPECT_FALSE(platform::x11::X11ScreenCapturePermission(":65000").isGranted());
}

}  // namespace
