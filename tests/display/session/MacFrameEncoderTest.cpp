// The frame encoder on libx264 and libx265 with synthetic pictures, and on the scripted
// backend for what a real codec cannot be made to do on demand.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "display/session/MacFrameEncoder.h"
#include "display/session/StreamPlan.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/sim/ScriptedVideoCompression.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DisplayVideoDecoder.h"

// libx265 keeps a few buffers of every encoder it opens past its close.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using Codec = DisplayWire::Codec;
using Format = platform::PixelBuffer::Format;

// What the callbacks saw, in order: "format" or "frame".
struct Outputs {
    // The callbacks run on whichever thread delivers the output, which need not be the test's own:
    // one test below encodes on a second thread.
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<DisplayFormatPayload::Decoded> formats;
    std::vector<DisplayWire::Bytes> frames;
    std::vector<uint64_t> times;
    // The callbacks keep a bare pointer to this object, so it must stay in place for as long as
    // the encoder can still deliver.
    void attach(FrameEncoding& encoder) {
        encoder.setOnFormatDescription(
            [this](Codec codec, DisplayWire::Bytes sps, DisplayWire::Bytes pps, std::optional<DisplayWire::Bytes> vps) {
                std::lock_guard lock(mutex);
                order.push_back("format");
                // A missing VPS is stored as empty bytes, which is how the tests tell H.264 from
                // HEVC. The encoder reports no capture mode, so mirror just fills the field.
                formats.push_back({codec, std::move(sps), std::move(pps), vps.value_or(DisplayWire::Bytes{}),
                                   DisplayWire::CaptureMode::mirror});
            });
        encoder.setOnEncodedFrame([this](DisplayWire::Bytes frame, uint64_t at) {
            std::lock_guard lock(mutex);
            order.push_back("frame");
            frames.push_back(std::move(frame));
            times.push_back(at);
        });
    }
};

// A picture with a gradient that moves a little each frame, so the codec sees motion but no
// scene cut.
PixelBufferPtr syntheticFrame(int w, int h, Format format, int index) {
    auto b = std::make_shared<platform::PixelBuffer>(platform::PixelBuffer::make(w, h, format));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The sum wraps at 256, and each step of index shifts the pattern by 2 levels.
            const auto v = static_cast<uint8_t>((x + y + index * 2) & 0xFF);
            if (format == Format::bgra) {
                // Rows are found by stride and not by width, because a buffer may pad its rows.
                uint8_t* p = &b->planes[0][static_cast<size_t>(y * b->strides[0] + x * 4)];
                // The bytes go in the order blue, green, red, alpha. Green runs against blue and
                // red follows x alone, so the picture has colour and not just grey levels.
                p[0] = v, p[1] = static_cast<uint8_t>(255 - v), p[2] = static_cast<uint8_t>(x & 0xFF), p[3] = 255;
            } else {
                b->planes[0][static_cast<size_t>(y * b->strides[0] + x)] = v;
            }
        }
    }
    // 128 is the neutral chroma value, so the two-plane pictures are grey and their content is in
    // the luma plane.
    if (format != Format::bgra) std::fill(b->planes[1].begin(), b->planes[1].end(), 128);
    return b;
}

// Looks through the units of a frame for an IDR slice, passing over parameter sets and other units
// that may come before it. A frame that does not split into length-prefixed units counts as no key
// frame.
bool isIdr(Codec codec, const DisplayWire::Bytes& frame) {
    const auto units = platform::splitLengthPrefixedUnits(frame);
    if (!units) return false;
    for (const auto unit : *units) {
        const int type = platform::ffmpeg::nalUnitType(
            codec == Codec::hevc ? platform::VideoCodec::hevc : platform::VideoCodec::h264, unit);
        // Type 5 is the IDR slice of H.264. HEVC has two IDR types, 19 and 20; its other random
        // access pictures, such as CRA, are not accepted here.
        if (codec == Codec::h264 && type == 5) return true;
        if (codec == Codec::hevc && (type == 19 || type == 20)) return true;
    }
    return false;
}

struct RealCase {
    Codec codec;
    Format format;
};

// Runs the real codecs once for each pairing of codec and pixel format listed below. The virtual
// executor holds the encoder's teardown queue, so teardown runs when the test drains it.
class RealEncoderTest : public ::testing::TestWithParam<RealCase> {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
};

TEST_P(RealEncoderTest, ThirtyFramesGiveOneFormatFirstAKeyFrameAndLengthPrefixedUnits) {
    const auto [codec, format] = GetParam();
    auto encoder = MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(), clock,
                                         executor.makeSerialQueue(MacFrameEncoder::invalidationQueueLabel));
    Outputs out;
    out.attach(*encoder);
    // Before the first configure there is no session to encode with. The call must report that and
    // deliver nothing, or the counts further down would be off by one.
    EXPECT_EQ(encoder->encode(syntheticFrame(320, 240, format, 0), 0), FrameEncoding::invalidSession);
    ASSERT_TRUE(encoder->configure(320, 240, 30, 2'000'000, codec));
    EXPECT_EQ(encoder->configuredWidth(), 320);
    EXPECT_EQ(encoder->configuredHeight(), 240);
    for (int i = 0; i < 30; ++i) {
        if (i == 12) {
            // Two requests between two frames force one key frame.
            encoder->requestKeyFrame();
            encoder->requestKeyFrame();
        }
        ASSERT_EQ(encoder->encode(syntheticFrame(320, 240, format, i), i / 30.0), 0) << i;
    }
    // Nothing is drained between the last encode and these checks, so the output of each frame
    // must be out by the time its encode returns. An encoder that held frames back for lookahead
    // or reordering would come up short here.
    ASSERT_EQ(out.formats.size(), 1u);
    ASSERT_FALSE(out.order.empty());
    EXPECT_EQ(out.order.front(), "format");
    EXPECT_EQ(out.formats[0].codec, codec);
    // H.264 has no VPS, while HEVC cannot be decoded without one.
    EXPECT_EQ(out.formats[0].vps.empty(), codec == Codec::h264);
    ASSERT_EQ(out.frames.size(), 30u);
    std::vector<int> keys;
    for (size_t i = 0; i < out.frames.size(); ++i) {
        const auto units = platform::splitLengthPrefixedUnits(out.frames[i]);
        ASSERT_TRUE(units && !units->empty()) << "frame " << i;
        // The top bit of a unit's first byte is zero in both codecs. A wrong split into units
        // would be likely to show up here.
        for (const auto unit : *units) EXPECT_EQ(unit[0] & 0x80, 0) << "frame " << i;
        if (isIdr(codec, out.frames[i])) keys.push_back(static_cast<int>(i));
    }
    // Frame 0 is the session's own key frame and frame 12 the requested one. A third entry would
    // mean that the second request was kept for frame 13, or that the codec put in a key frame by
    // itself.
    EXPECT_EQ(keys, (std::vector<int>{0, 12}));
    const auto counted = encoder->drainFrameTypeBytes();
    EXPECT_EQ(counted.keyCount, 2);
    EXPECT_GT(counted.keyBytes, 0);
    EXPECT_GT(counted.deltaBytes, 0);
    // Draining hands over the counts and resets them, so a second call straight after finds none.
    EXPECT_EQ(encoder->drainFrameTypeBytes().keyCount, 0);
    // The time passed on is the clock's, in milliseconds, and not the presentation time given to
    // encode.
    EXPECT_EQ(out.times.front(), static_cast<uint64_t>(clock.absoluteTime() * 1000));

    // The stream decodes, and says BT.709 and the range of its input.
    DisplayVideoDecoder decoder;
    ASSERT_TRUE(decoder.setFormat(out.formats[0]));
    const auto picture = decoder.decodeLengthPrefixed(out.frames[0]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    EXPECT_TRUE(picture->bt709);
    // BGRA input is signalled as full range too; of the formats tried, just the video-range one is
    // not. A wrong flag would make a player show blacks and whites at the wrong levels.
    EXPECT_EQ(picture->fullRange, format != Format::yuv420VideoRange);

    // A new configuration delivers its format again, before its first frame, a key frame.
    ASSERT_TRUE(encoder->configure(320, 240, 30, 2'000'000, codec));
    ASSERT_EQ(encoder->encode(syntheticFrame(320, 240, format, 40), 2.0), 0);
    EXPECT_EQ(out.formats.size(), 2u);
    // The entry before the last one must be the format, since a receiver needs the new parameter
    // sets before it can decode the frame that follows.
    EXPECT_EQ(out.order[out.order.size() - 2], "format");
    EXPECT_TRUE(isIdr(codec, out.frames.back()));

    encoder->invalidate();
    // The refusal comes at once, although the teardown itself is still queued until the drain
    // below.
    EXPECT_EQ(encoder->encode(syntheticFrame(320, 240, format, 41), 3.0), FrameEncoding::invalidSession);
    EXPECT_EQ(encoder->configuredWidth(), 0);
    executor.runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealEncoderTest,
                         ::testing::Values(RealCase{Codec::h264, Format::yuv420FullRange},
                                           RealCase{Codec::h264, Format::bgra},
                                           RealCase{Codec::h264, Format::yuv420VideoRange},
                                           RealCase{Codec::hevc, Format::yuv420FullRange},
                                           RealCase{Codec::hevc, Format::bgra}),
                         [](const auto& info) {
                             // These become part of the test names, which gtest wants unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.codec == Codec::hevc ? "hevc_" : "h264_") +
                                    (info.param.format == Format::bgra              ? "bgra"
                                     : info.param.format == Format::yuv420FullRange ? "nv12full"
                                                                                    : "nv12video");
                         });

// Puts a scripted codec in place of the real one, so that a test can choose the samples, the
// status codes and the moment of delivery. Teardown waits on a virtual queue, which leaves room to
// act between the replacement of a session and its invalidation.
class ScriptedEncoderTest : public ::testing::Test {
protected:
    std::shared_ptr<MacFrameEncoder> make() {
        auto e = MacFrameEncoder::make(compression, clock, queue);
        out.attach(*e);
        return e;
    }
    PixelBufferPtr frame(int w = 64, int h = 48) { return syntheticFrame(w, h, Format::yuv420FullRange, 0); }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // Built from executor, which is built from clock, so these three must stay in this order.
    platform::QueuePtr queue = executor.makeSerialQueue(MacFrameEncoder::invalidationQueueLabel);
    platform::ScriptedVideoCompression compression;
    Outputs out;
};

TEST_F(ScriptedEncoderTest, ConfigurationAsksForRealTimeMainProfileAndTheRateLimits) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(1280, 720, 60, 8'000'000, Codec::hevc));
    auto s = compression.last()->settings;
    EXPECT_EQ(s.codec, platform::VideoCodec::hevc);
    EXPECT_EQ(s.expectedFrameRate, 60);
    EXPECT_EQ(s.averageBitRate, 8'000'000);
    // The limit is a quarter above the average rate, in bytes for one second: 8,000,000 / 8 × 1.25
    // = 1,250,000.
    EXPECT_EQ(s.dataRateLimitBytes, 1'250'000);
    EXPECT_EQ(s.dataRateLimitSeconds, 1.0);
    // Five seconds' worth of frames: 60 × 5 = 300.
    EXPECT_EQ(s.maxKeyFrameInterval, 300);
    // A frame rate of 0 would give an interval of 0, so the interval is held at 1 or more. The odd
    // bit rate comes to 312,500.16 bytes and tests the rounding.
    ASSERT_TRUE(encoder->configure(100, 100, 0, 2'000'001, Codec::h264));
    s = compression.last()->settings;
    EXPECT_EQ(s.maxKeyFrameInterval, 1);
    EXPECT_EQ(s.dataRateLimitBytes, 312'500);  // truncated
}

TEST_F(ScriptedEncoderTest, FailedCreationLeavesTheEncoderUnconfigured) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    // Refuses HEVC alone, so the H.264 session above is made normally and the encoder has
    // something to lose when the next call fails.
    compression.fails = [](const platform::CompressionSettings& s) { return s.codec == platform::VideoCodec::hevc; };
    EXPECT_FALSE(encoder->configure(64, 48, 30, 2'000'000, Codec::hevc));
    // A failed configure does not bring the earlier session back. The encoder reports no size and
    // refuses frames until a later configure succeeds.
    EXPECT_EQ(encoder->configuredWidth(), 0);
    EXPECT_EQ(encoder->encode(frame(), 0), FrameEncoding::invalidSession);
    executor.runUntilIdle();
    // The replaced session must still be torn down, or the failure would leak it.
    EXPECT_TRUE(compression.sessions()[0]->invalidated);
}

TEST_F(ScriptedEncoderTest, LateOutputOfAReplacedSessionChangesNothing) {
    auto encoder = make();
    // Samples now stay with the scripted session until the test calls deliver, which lets an
    // answer arrive after its session was replaced.
    compression.holdOutput = true;
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    ASSERT_EQ(encoder->encode(frame(), 0), 0);
    const auto old = compression.last();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 3'000'000, Codec::h264));
    // The old session answers after it was replaced, before its teardown ran.
    old->deliver(platform::ScriptedVideoCompression::defaultSample(*old, old->frames[0]));
    EXPECT_TRUE(out.order.empty());
    // The late sample must stay out of the byte counts as well, since they would otherwise mix two
    // configurations.
    const auto counted = encoder->drainFrameTypeBytes();
    EXPECT_EQ(counted.keyCount + counted.keyBytes + counted.deltaBytes, 0);
    executor.runUntilIdle();
    EXPECT_TRUE(old->invalidated);
    EXPECT_FALSE(compression.last()->invalidated);
    // The current session's output still arrives, format first.
    const auto now = compression.last();
    ASSERT_EQ(encoder->encode(frame(), 1), 0);
    now->deliver(platform::ScriptedVideoCompression::defaultSample(*now, now->frames[0]));
    EXPECT_EQ(out.order, (std::vector<std::string>{"format", "frame"}));
    // The new session starts with a forced key frame, because its stream cannot refer to pictures
    // of the old one.
    EXPECT_TRUE(now->frames[0].forceKeyFrame);
}

TEST_F(ScriptedEncoderTest, TeardownWaitsForAnEncodeInProgress) {
    // A real worker thread is needed here. On the virtual executor the teardown could not run
    // while another thread is held inside encode.
    platform::AsioExecutor real{1};
    auto encoder =
        MacFrameEncoder::make(compression, clock, real.makeSerialQueue(MacFrameEncoder::invalidationQueueLabel));
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    const auto session = compression.last();
    std::promise<void> entered, release;
    // A shared future can be copied, so the hook below can hold its own handle to it.
    auto releaseFuture = release.get_future().share();
    session->duringEncode = [&entered, releaseFuture] {
        entered.set_value();
        releaseFuture.wait();
    };
    std::thread encoding([&] { encoder->encode(frame(), 0); });
    // Past this line the other thread is surely inside the codec, so invalidate meets an encode in
    // progress and does not merely race with its start.
    entered.get_future().wait();
    encoder->invalidate();  // returns at once; the teardown waits on its queue
    // Gives the teardown time to run if it were not waiting. Without the pause the check below
    // could pass just because the queue had not started yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(session->invalidated);
    release.set_value();
    encoding.join();
    // The teardown runs on the worker thread some time after the encode returns, so its result is
    // polled for, up to 500 × 2 ms = 1 s.
    for (int i = 0; i < 500 && !session->invalidated; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(session->invalidated);
}

TEST_F(ScriptedEncoderTest, LengthPrefixedOutputPassesUnchangedAndStartCodesConvert) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    // A unit of 300 bytes: its length field holds 00 00 01 2C.
    DisplayWire::Bytes prefixed = {0, 0, 1, 0x2C};
    for (int i = 0; i < 300; ++i) prefixed.push_back(static_cast<uint8_t>(i == 0 ? 0x41 : i % 7));
    // One stray byte, a four-byte start code with a unit of 2 bytes, then a three-byte start code
    // with a unit of 3. Both lengths of start code have to be recognised.
    const DisplayWire::Bytes startCoded = {0xAA, 0, 0, 0, 1, 0x65, 0x11, 0, 0, 1, 0x41, 0x22, 0x33};
    std::vector<platform::CompressedSample> script;
    {
        platform::CompressedSample a;
        a.data = prefixed;
        a.form = platform::NalForm::lengthPrefixed;
        a.notSync = true;
        // A pair of parameter sets, SPS and PPS, is what H.264 needs for its format.
        a.parameterSets = std::vector<std::vector<uint8_t>>{{0x67}, {0x68}};
        script.push_back(a);
        platform::CompressedSample b;
        b.data = startCoded;
        b.form = platform::NalForm::startCodes;
        script.push_back(b);  // no attachments: a key frame
    }
    size_t next = 0;
    compression.produce = [&](const auto&, const auto&) { return script[next++]; };
    ASSERT_EQ(encoder->encode(frame(), 0), 0);
    ASSERT_EQ(encoder->encode(frame(), 1), 0);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0], prefixed);
    // Each start code has become a four-byte length, 2 and then 3, and the stray byte ahead of the
    // first start code is gone.
    EXPECT_EQ(out.frames[1], (DisplayWire::Bytes{0, 0, 0, 2, 0x65, 0x11, 0, 0, 0, 3, 0x41, 0x22, 0x33}));
    const auto counted = encoder->drainFrameTypeBytes();
    // The four bytes of the length field count too: 4 + 300 = 304.
    EXPECT_EQ(counted.deltaBytes, 304);
    EXPECT_EQ(counted.keyCount, 1);
    // Both units go to the key frame's total: 4 + 2 + 4 + 3 = 13.
    EXPECT_EQ(counted.keyBytes, 13);
}

TEST_F(ScriptedEncoderTest, FormatWaitsForASampleWithEnoughParameterSets) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    int n = 0;
    compression.produce = [&](const auto& state, const auto& f) {
        auto s = platform::ScriptedVideoCompression::defaultSample(state, f);
        // Cuts down the first sample's sets alone. Later samples keep the scripted codec's default
        // ones, whose SPS is checked at the end.
        if (n++ == 0) s.parameterSets = std::vector<std::vector<uint8_t>>{{0x67}};  // SPS alone
        return s;
    };
    ASSERT_EQ(encoder->encode(frame(), 0), 0);
    // The frame is passed on even though its format is not known yet; the encoder neither holds it
    // back nor drops it.
    EXPECT_EQ(out.order, std::vector<std::string>{"frame"});
    ASSERT_EQ(encoder->encode(frame(), 1), 0);
    ASSERT_EQ(encoder->encode(frame(), 2), 0);
    // The second sample completes the format, which goes out just ahead of that sample's frame.
    // The third brings the sets again, and they are not announced twice.
    EXPECT_EQ(out.order, (std::vector<std::string>{"frame", "format", "frame", "frame"}));
    EXPECT_EQ(out.formats[0].sps, (DisplayWire::Bytes{0x67, 0x4d}));
    EXPECT_TRUE(out.formats[0].vps.empty());
}

TEST_F(ScriptedEncoderTest, FailedAndEmptySamplesAreDroppedQuietly) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::hevc));
    // Three different reasons to drop a sample: an error status, data that is not ready, and data
    // of length zero. The first two carry bytes, so it is the status or the flag that has to stop
    // them.
    std::vector<platform::CompressedSample> script(3);
    script[0].status = -1;
    script[0].data = DisplayWire::Bytes{0, 0, 0, 1, 0x26};
    script[1].dataReady = false;
    script[1].data = DisplayWire::Bytes{0, 0, 0, 1, 0x26};
    script[2].data = DisplayWire::Bytes{};
    size_t next = 0;
    compression.produce = [&](const auto&, const auto&) { return script[next++]; };
    // The encode calls still return 0, because the codec accepted the pictures. The failure comes
    // with the output and does not reach the caller.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder->encode(frame(), i), 0);
    EXPECT_TRUE(out.order.empty());
    const auto counted = encoder->drainFrameTypeBytes();
    EXPECT_EQ(counted.keyCount + counted.keyBytes + counted.deltaBytes, 0);
}

TEST_F(ScriptedEncoderTest, AKeyFrameRequestIsConsumedEvenByAFailedEncode) {
    auto encoder = make();
    ASSERT_TRUE(encoder->configure(64, 48, 30, 2'000'000, Codec::h264));
    ASSERT_EQ(encoder->encode(frame(), 0), 0);  // the configuration's own key frame
    encoder->requestKeyFrame();
    compression.encodeStatus = -12902;
    // The codec's status reaches the caller unchanged.
    EXPECT_EQ(encoder->encode(frame(), 1), -12902);
    compression.encodeStatus = 0;
    ASSERT_EQ(encoder->encode(frame(), 2), 0);
    const auto& frames = compression.last()->frames;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].forceKeyFrame);
    EXPECT_TRUE(frames[1].forceKeyFrame);
    // The request was used up when the failed frame was submitted and is not put back. A caller
    // that still needs a key frame has to ask again.
    EXPECT_FALSE(frames[2].forceKeyFrame);
}

}  // namespace

namespace {

// The sizes a held request can come to at its extremes are ones the real encoders take, and the
// tablet decodes a picture of that size; the unheld request is one they refuse. (libx265 takes
// no picture narrower than 16; the session falls back to H.264 for those.)
TEST(RealEncoderLimitsTest, HeldExtremeSizesEncodeAndDecodeAtTheirSize) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    struct Row {
        uint16_t w, h;
        Codec codec;
    };
    // Covers a narrow, a tall and a moderately oversized request. 8194 × 100 is wide enough to be
    // refused by both codecs, so it is tried on each.
    const Row rows[] = {
        {3, 65535, Codec::h264}, {65535, 3, Codec::h264}, {8194, 100, Codec::h264}, {8194, 100, Codec::hevc}};
    for (const auto& row : rows) {
        {
            const Codec codec = row.codec;
            // Follows the path of a request: it is first held to what can be encoded and then
            // rounded to even sides, which 4:2:0 chroma needs.
            const auto held = StreamPlan::encodableRequest(row.w, row.h);
            const auto w = static_cast<int32_t>(StreamPlan::even(held.width));
            const auto h = static_cast<int32_t>(StreamPlan::even(held.height));
            SCOPED_TRACE(::testing::Message() << (codec == Codec::hevc ? "hevc " : "h264 ") << w << "x" << h);
            auto encoder = MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(), clock,
                                                 executor.makeSerialQueue(MacFrameEncoder::invalidationQueueLabel));
            // Shows that holding the size is necessary. The same encoder is then configured with
            // the held size, so a refusal must not leave it unusable.
            EXPECT_FALSE(encoder->configure(StreamPlan::even(row.w), StreamPlan::even(row.h), 30, 2'000'000, codec));
            Outputs out;
            out.attach(*encoder);
            ASSERT_TRUE(encoder->configure(w, h, 30, 2'000'000, codec));
            ASSERT_EQ(encoder->encode(syntheticFrame(w, h, Format::yuv420FullRange, 0), 0), 0);
            // The outputs were moved into out, so the decoding below does not need the encoder any
            // more.
            encoder->invalidate();
            executor.runUntilIdle();
            ASSERT_EQ(out.formats.size(), 1u);
            ASSERT_FALSE(out.frames.empty());
            DisplayVideoDecoder decoder;
            ASSERT_TRUE(decoder.setFormat(out.formats[0]));
            const auto picture = decoder.decodeLengthPrefixed(out.frames[0]);
            ASSERT_TRUE(picture);
            // Codecs pad a picture to whole blocks, so a match here means that the stream also
            // carries the cropping back to the configured size.
            EXPECT_EQ(picture->width, w);
            EXPECT_EQ(picture->height, h);
        }
    }
}

}  // namespace
