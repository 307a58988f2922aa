// The first picture end to end: colour bars drawn on a private Xvfb are captured by the mirror
// capturer, encoded with libx264 or libx265, sent by the session on a real loopback connection,
// and decoded by the tablet-side test peer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LoopbackSessionListener.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "support/DisplaySessionFakes.h"
#include "support/DisplayTestPeer.h"
#include "support/RequireServer.h"
#include "support/XDrawing.h"
#include "support/XvfbSuite.h"

// libx265 keeps a few buffers of every encoder it opens past its close.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using lumaro::test::XDrawing;
using lumaro::test::XvfbServer;
using Colours = std::vector<std::array<uint8_t, 3>>;

// Runs the mirror path on real parts: an X server, the capture, the session with its encoder, a
// loopback connection and a decoding peer. A test draws bars on the server, connects a tablet,
// sends hello and then start, and judges the pictures that come back by their colours. The server
// serves the whole suite, while the drawing, the capture objects and the listener are made anew
// for each test. Time and threads are real here, so the waits are upper limits and the tests
// cannot count on exact frame numbers.
class MirrorStreamXvfbTest : public lumaro::test::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        // The same 4:3 shape as the 640×480 stream requested below, so the bars are halved evenly
        // in both directions.
        options.screen = "1280x960x24";
        startServer(options);
    }

    void SetUp() override {
        // Has to come first, since the next line already dereferences the server.
        LUMARO_REQUIRE_SERVER(server_, reason_);
        const auto name = server_->displayName();
        drawing = XDrawing::open(name);
        ASSERT_TRUE(drawing);
        capture = platform::x11::X11ScreenCapture::open(platform::RealClock::shared(), name);
        displays = platform::x11::X11Displays::open(platform::RealClock::shared(), name);
        ASSERT_TRUE(capture && displays);
        MacScreenCapturer::setPermissionBackend(std::make_shared<platform::x11::X11ScreenCapturePermission>(name));
        DisplayInputContext::resetForTesting();
        DisplayInputContext::setMainDisplayLookup([] { return 1u; });
        // The sessions read this settings object, so capture mode and quality are written before
        // the listener can accept a connection.
        DisplayCaptureMode::set(settings, DisplayCaptureMode::mirror);
        DisplayQuality::set(settings, DisplayQuality::best);

        // The listener calls this to build the session for a connection, so each tablet gets a
        // session with an environment of its own.
        ASSERT_TRUE(sessions.start(stack, *listenQueue, [this](platform::StreamConnectionPtr connection) {
            return MacDisplaySession::make(connection, std::make_shared<RecordingVirtualDisplay>(calls), false,
                                           environment());
        }));
    }
    void TearDown() override {
        // Sessions hold raw pointers to the fixture's members and use the permission backend, so
        // they must stop before either goes away.
        sessions.stop();
        MacScreenCapturer::setPermissionBackend(nullptr);
        DisplayInputContext::resetForTesting();
    }

    MacDisplaySession::Environment environment() {
        MacDisplaySession::Environment env;
        env.clock = &platform::RealClock::shared();
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &notifications;
        env.displays = displays.get();
        env.reconfiguration = &registry;
        env.permission = std::make_shared<MirrorCapturePermission>();
        // Fetched once and copied into the factory below, so that the encoders one session makes
        // share a single invalidation queue.
        auto invalidation = MacFrameEncoder::sharedInvalidationQueue(executor);
        env.makeEncoder = [invalidation] {
            return MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(),
                                         platform::RealClock::shared(), invalidation);
        };
        env.makeCapturer = [this] {
            return MacScreenCapturer::make({capture.get(), &executor, &platform::RealClock::shared(), &settings});
        };
        env.sendToPrimaryOnly = [](const LumaroMessage&) {};
        env.sendToSecondary = [](const LumaroMessage&) {};
        return env;
    }

    std::unique_ptr<DisplayTestPeer> connectTablet() { return sessions.connectTablet(); }

    // Every bar's mean colour within `tolerance` levels, away from the edges.
    static ::testing::AssertionResult showsBars(const DisplayVideoDecoder::Picture& picture, const Colours& colours,
                                                double tolerance = 10) {
        const int n = static_cast<int>(colours.size());
        for (int i = 0; i < n; ++i) {
            // Multiplying before dividing makes each bar begin exactly where the last one ended,
            // and the final bar end at the picture's width, even when the width is not a multiple
            // of the count.
            const int x0 = picture.width * i / n, x1 = picture.width * (i + 1) / n;
            // A fifth of the bar is left out on each side, because scaling and subsampled chroma
            // blend neighbouring colours there. With eight bars in 640 pixels, bar 1 spans 80 to
            // 160 and is averaged from 96 to 144.
            const int margin = (x1 - x0) / 5;
            const auto m =
                picture.mean(x0 + margin, picture.height / 10, x1 - x0 - 2 * margin, picture.height * 8 / 10);
            for (int c = 0; c < 3; ++c) {
                // Conversion to YUV and lossy coding shift the levels a little, so an exact match
                // cannot be asked for.
                if (std::abs(m[c] - colours[i][c]) > tolerance) {
                    return ::testing::AssertionFailure()
                           << "bar " << i << " channel " << c << ": mean " << m[c] << ", drawn " << int(colours[i][c]);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The assertions that end a test early need a void function and return only from here; the two
    // tests that call this do nothing afterwards.
    void streamsTheBars(bool hevc) {
        drawing->colourBars(lumaro::test::standardBarColours());
        auto tablet = connectTablet();
        ASSERT_TRUE(tablet);
        // Hello comes before start because it tells the session whether the tablet decodes HEVC,
        // which settles the codec of the stream.
        ASSERT_TRUE(tablet->send(DisplayControl::hello(hevc)));
        ASSERT_TRUE(tablet->send(DisplayControl::start(640, 480, 30)));
        const auto first = tablet->receivePicture(10);
        ASSERT_TRUE(first) << "no picture decoded";
        ASSERT_TRUE(tablet->lastFormat);
        EXPECT_EQ(tablet->formatsSeen, 1);
        EXPECT_EQ(tablet->undecodedFrames, 0);
        const auto& format = *tablet->lastFormat;
        EXPECT_EQ(format.codec, hevc ? DisplayWire::Codec::hevc : DisplayWire::Codec::h264);
        EXPECT_FALSE(format.sps.empty());
        EXPECT_FALSE(format.pps.empty());
        // Only HEVC has a video parameter set, so it must be present for that codec and empty for
        // H.264.
        EXPECT_EQ(format.vps.empty(), !hevc);
        EXPECT_EQ(format.captureMode, DisplayWire::CaptureMode::mirror);
        // A decoder can begin only at a key frame, so the first picture decoded has to be one.
        EXPECT_TRUE(first->keyFrame);
        EXPECT_EQ(first->width, 640);
        EXPECT_EQ(first->height, 480);
        EXPECT_TRUE(showsBars(*first, lumaro::test::standardBarColours()));

        // Redrawn bars reach a following picture.
        drawing->colourBars(lumaro::test::shiftedBarColours());
        bool seen = false;
        // Pictures captured before the redraw may still be on their way, so old bars are no
        // failure yet; the new ones must show up within 60 pictures.
        for (int i = 0; i < 60 && !seen; ++i) {
            const auto next = tablet->receivePicture(5);
            ASSERT_TRUE(next) << "the stream stopped";
            seen = showsBars(*next, lumaro::test::shiftedBarColours());
        }
        EXPECT_TRUE(seen);
        // New content alone must not make the session announce the format again.
        EXPECT_EQ(tablet->formatsSeen, 1);

        // A still screen is not captured again, yet the stream goes on: the kept frame is
        // encoded again and decodes to the same bars.
        const auto still = tablet->receivePicture(5);
        ASSERT_TRUE(still) << "a still screen stopped the stream";
        EXPECT_TRUE(showsBars(*still, lumaro::test::shiftedBarColours()));
        EXPECT_EQ(tablet->undecodedFrames, 0);
    }

    std::unique_ptr<XDrawing> drawing;
    std::shared_ptr<platform::x11::X11ScreenCapture> capture;
    std::shared_ptr<platform::x11::X11Displays> displays;
    platform::AsioExecutor executor{3};
    platform::AsioNetworkStack stack;
    platform::QueuePtr listenQueue = executor.makeSerialQueue("com.lumaro.test.display.listen");
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::NoDisplayReconfiguration reconfiguration;
    platform::DisplayReconfigurationRegistry registry{reconfiguration, notifications};
    SessionCallLog calls;
    // Declared last and so destroyed first, while the executor, settings and registry its sessions
    // refer to still exist.
    LoopbackSessionListener sessions;
};

TEST_F(MirrorStreamXvfbTest, H264PictureOfTheBarsAndThenOfTheRedrawnBars) { streamsTheBars(false); }

TEST_F(MirrorStreamXvfbTest, HevcWhenTheTabletSaysItDecodesIt) { streamsTheBars(true); }

}  // namespace

namespace {

// A request past the encoder's limits still gets a stream: the tablet decodes pictures of the
// held size. (Unheld, the encoder refused the first and the second was hundreds of MiB.)
TEST_F(MirrorStreamXvfbTest, AnOversizedRequestStreamsAtTheHeldSize) {
    struct Row {
        uint16_t w, h;
        int expectedW, expectedH;
    };
    // 65535 is the largest value the 16-bit fields hold. Each side is held by itself, without
    // keeping the shape: 65535 drops to 8192, and 3 goes down to the even 2.
    const Row rows[] = {{3, 65535, 2, 8192}, {65535, 3, 8192, 2}};
    drawing->colourBars(lumaro::test::standardBarColours());
    for (const auto& row : rows) {
        // Names the row in any failure message, since both go through the same assertions.
        SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h);
        auto tablet = connectTablet();
        ASSERT_TRUE(tablet);
        ASSERT_TRUE(tablet->send(DisplayControl::hello(true)));
        ASSERT_TRUE(tablet->send(DisplayControl::start(row.w, row.h, 60)));
        const auto first = tablet->receivePicture(10);
        ASSERT_TRUE(first) << "no picture decoded";
        EXPECT_EQ(first->width, row.expectedW);
        EXPECT_EQ(first->height, row.expectedH);
        // Ends this connection before the next row opens its own.
        tablet->close();
    }
}

}  // namespace
