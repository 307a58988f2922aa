// The frame path of a session: the capture gate, the encode slot and worker, the paced send
// with its chunks and queue, and the keep-alive frame. Virtual clock and queues; a connection
// whose sends the test completes by hand and whose link it sets.
#include <gtest/gtest.h>

#include <atomic>

#include "SessionHarness.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "display/wire/DisplayFormatPayload.h"
#include "platform/sim/ScriptedVideoCompression.h"
#include "platform/sim/SimScreenCapture.h"

namespace {

using Channel = DisplayWire::Channel;

// Holds every message with its completion and finishes none by itself, so a test decides how long
// a frame stays in flight. It always reports itself ready, and receives nothing: control messages
// are handed straight to the session.
class ManualConnection final : public platform::StreamConnection {
public:
    struct Sent {
        platform::Bytes bytes;
        SendCompletion completion;
    };
    void setStateHandler(StateHandler) override {}
    void start(platform::QueuePtr) override {}
    void receive(size_t, size_t, ReceiveHandler) override {}
    void send(platform::Bytes data, SendCompletion completion) override {
        std::lock_guard lock(mutex_);
        // Entries are never removed. An index therefore keeps naming the same message, and count()
        // is the total handed over so far, not the number in flight.
        sent_.push_back({std::move(data), std::move(completion)});
    }
    void finishSending(SendCompletion) override {}
    void cancel() override {}
    platform::ConnectionState state() const override { return platform::ConnectionState::ready; }
    std::string remoteHost() const override { return "127.0.0.1"; }
    platform::LinkKind linkKind() const override {
        linkReads += 1;
        return link;
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    platform::Bytes bytes(size_t i) {
        std::lock_guard lock(mutex_);
        return sent_.at(i).bytes;
    }
    std::vector<size_t> sizes() {
        std::lock_guard lock(mutex_);
        std::vector<size_t> out;
        for (const auto& s : sent_) out.push_back(s.bytes.size());
        return out;
    }
    // Completes send `i` (once), outside the connection's lock.
    void complete(size_t i, std::error_code error = {}) {
        SendCompletion c;
        {
            std::lock_guard lock(mutex_);
            // Swapping in nullptr makes a second complete() of the same index do nothing, so no
            // frame can be acknowledged twice. An index that was never sent throws from at().
            c = std::exchange(sent_.at(i).completion, nullptr);
        }
        // The completion may send the next frame, which comes back into send() on this thread.
        // With the non-recursive mutex still held, that would deadlock.
        if (c) c(error);
    }

    platform::LinkKind link = platform::LinkKind::wiredEthernet;
    // Every classification of the link (each one costs an interface scan on a real socket).
    mutable std::atomic<int> linkReads{0};

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

// A video payload whose framed message is `framedLength` bytes.
DisplayWire::Bytes videoOfFramed(size_t framedLength) {
    // The length includes the header and must not be smaller than it, because the unsigned
    // subtraction would wrap to a huge size.
    return DisplayWire::Bytes(framedLength - DisplayWire::headerLength, 0x5A);
}

PixelBufferPtr picture(int w, int h) {
    return std::make_shared<platform::PixelBuffer>(
        platform::PixelBuffer::make(w, h, platform::PixelBuffer::Format::yuv420FullRange));
}

// Joins a real encoder over scripted compression to the hand-driven connection. The harness and
// the compression are declared before the session, so they are destroyed after it and outlive what
// it refers to.
class FramePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto env = h.environment();
        // Replaced before the session is made. The factory also keeps the encoder it returns,
        // which lets tests read or reconfigure it; until the session asks for one, the member is
        // null.
        env.makeEncoder = [this] {
            encoder =
                MacFrameEncoder::make(compression, h.clock, h.executor.makeSerialQueue("com.lumaro.test.invalidate"));
            return encoder;
        };
        connection = std::make_shared<ManualConnection>();
        session = MacDisplaySession::make(connection, h.virtualDisplay, false, env);
    }
    void TearDown() override {
        // Ends the session and runs the queued work while the harness still exists, so no task is
        // left to run against destroyed members.
        session->terminate("测试结束");
        h.executor.runUntilIdle();
    }
    // Goes straight to the send stage, past capture and encoder, so a test can set the queue depth
    // exactly.
    void sendVideo(size_t framedLength) { session->send(videoOfFramed(framedLength), Channel::video); }
    MacDisplaySession::FramePathCounters counters() { return session->framePathCounters(); }
    // A running 640×480 stream with its encoder configured.
    void startStream() {
        session->handleControl(DisplayControl::start(640, 480, 30));
        h.executor.runUntilIdle();
        ASSERT_EQ(encoder->configuredWidth(), 640);
    }

    SessionHarness h;
    platform::ScriptedVideoCompression compression;
    std::shared_ptr<MacFrameEncoder> encoder;
    std::shared_ptr<ManualConnection> connection;
    std::shared_ptr<MacDisplaySession> session;
};

TEST_F(FramePathTest, CaptureGateSkipsFromABacklogOfFiveUnlessFourTenthsOfASecondPassed) {
    // Two frames in flight and two waiting: depth 4.
    for (int i = 0; i < 4; ++i) sendVideo(100);
    ASSERT_EQ(counters().framesInFlight, 2);
    session->submitCapturedFrame(picture(64, 48), 0);
    session->submitCapturedFrame(picture(64, 48), 0);
    EXPECT_EQ(counters().skippedAtSource, 0);  // depth 4 admits
    sendVideo(100);                            // depth 5
    session->submitCapturedFrame(picture(64, 48), 0);
    EXPECT_EQ(counters().skippedAtSource, 1);
    // The last admitted frame went in at the starting time. At 0.39 s the gate still skips;
    // another 0.02 s makes 0.41 s, past the 0.4 s limit, and a frame passes although the depth is
    // still 5.
    h.clock.advance(0.39);
    session->submitCapturedFrame(picture(64, 48), 0);
    EXPECT_EQ(counters().skippedAtSource, 2);
    h.clock.advance(0.02);
    session->submitCapturedFrame(picture(64, 48), 0);
    EXPECT_EQ(counters().skippedAtSource, 2);  // one frame in every 0.4 s gets through
}

TEST_F(FramePathTest, TheLinkIsClassifiedOncePerConnectionNotPerFrame) {
    connection->link = platform::LinkKind::wifi;
    for (int i = 0; i < 30; ++i) {
        sendVideo(100);
        // Completing the newest send each time keeps the queue empty, so all 30 frames really
        // reach the connection and each has to know its link.
        connection->complete(connection->count() - 1);
    }
    EXPECT_EQ(session->transportLabel(), "Wi-Fi");
    EXPECT_EQ(connection->linkReads.load(), 1);
    // Told that the path changed, it classifies once more and the frames follow the new link.
    connection->link = platform::LinkKind::wiredEthernet;
    session->notePathChanged();
    EXPECT_EQ(session->transportLabel(), "有线");
    EXPECT_EQ(connection->linkReads.load(), 2);
}

TEST_F(FramePathTest, AnEncodedFrameGoesOutAsTheFramedVideoMessageWholeAndInChunks) {
    DisplayWire::Bytes avcc(30'000);
    // Changing byte values make a lost or shifted byte visible, and the eight different bytes of
    // the timestamp do the same for its byte order.
    for (size_t i = 0; i < avcc.size(); ++i) avcc[i] = static_cast<uint8_t>(i * 5 + 1);
    const uint64_t at = 0x0102030405060708ull;
    const auto expected = DisplayWire::frame(Channel::video, DisplayWire::videoPayload(avcc, static_cast<int64_t>(at)));
    session->sendVideo(avcc, at);
    ASSERT_EQ(connection->count(), 1u);
    EXPECT_EQ(connection->bytes(0), expected);
    // Over Wi-Fi the same message is cut in chunks of 16,384 bytes across head and units.
    connection->link = platform::LinkKind::wifi;
    session->notePathChanged();
    session->sendVideo(avcc, at);
    // The message is the 30,000 bytes plus its headers, which needs two chunks: one full 16,384
    // and a shorter rest. Both are within the limit of three in flight, so no completion is
    // needed.
    ASSERT_EQ(connection->count(), 3u);
    DisplayWire::Bytes joined = connection->bytes(1);
    EXPECT_EQ(joined.size(), 16'384u);
    const auto second = connection->bytes(2);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
}

TEST_F(FramePathTest, TwoEnqueuesBeforeTheWorkerRunsEncodeOnlyTheSecond) {
    startStream();
    session->enqueueForEncoding(picture(640, 480), 1.0);
    // The worker has not run yet, so this picture replaces the one in the slot. Time 2.0 in the
    // encoded frame shows that the newer picture won and the older was never encoded.
    session->enqueueForEncoding(picture(640, 480), 2.0);
    h.executor.runUntilIdle();
    const auto frames = compression.last()->frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].presentationTime, 2.0);
}

TEST_F(FramePathTest, AFrameOfANewSizeReconfiguresTheEncoderWithAKeyFrame) {
    startStream();
    const size_t before = compression.sessions().size();
    // The size differs from the configured 640×480, so the worker opens a new compression session
    // before encoding. Its first frame has to be a key frame, since the tablet cannot predict it
    // from pictures of the old size.
    session->enqueueForEncoding(picture(200, 100), 1.0);
    h.executor.runUntilIdle();
    ASSERT_EQ(compression.sessions().size(), before + 1);
    const auto s = compression.last();
    EXPECT_EQ(s->settings.width, 200);
    EXPECT_EQ(s->settings.height, 100);
    EXPECT_EQ(s->settings.averageBitRate, 2'000'000);  // raised to the floor
    EXPECT_EQ(s->settings.expectedFrameRate, 30);
    ASSERT_EQ(s->frames.size(), 1u);
    EXPECT_TRUE(s->frames[0].forceKeyFrame);
    EXPECT_EQ(
        h.log().countContaining(
            "🖥 编码器自愈：采集帧真实尺寸 200×100 与编码器不一致 ⇒ 已即时对齐并补关键帧"),
        1u);
    // A 1×1 frame is no size to follow.
    session->enqueueForEncoding(picture(1, 1), 2.0);
    // The session count stays at before + 1: the 1×1 frame neither reconfigures the encoder nor
    // undoes the 200×100 setting.
    h.executor.runUntilIdle();
    EXPECT_EQ(compression.sessions().size(), before + 1);
}

TEST_F(FramePathTest, OverACableTwoFramesFlyAndACompletionSendsTheNextWaitingOne) {
    // Sizes 100, 101 and 102 tell the frames apart: the third send is the 102-byte one that
    // waited. The sent counters go up at hand-over, giving 3 frames and 100 + 101 + 102 = 303
    // bytes, while the latency has one sample from the one completion.
    for (int i = 0; i < 3; ++i) sendVideo(100 + i);
    EXPECT_EQ(connection->count(), 2u);
    EXPECT_EQ(counters().videoPending, 1u);
    connection->complete(0);
    ASSERT_EQ(connection->count(), 3u);
    EXPECT_EQ(connection->bytes(2).size(), 102u);
    EXPECT_EQ(counters().framesInFlight, 2);
    EXPECT_EQ(counters().sent, 3);
    EXPECT_EQ(counters().sentBytes, 303);
    EXPECT_EQ(counters().maxFrameBytes, 102);
    EXPECT_EQ(counters().ackLatencySamples, 1u);
}

TEST_F(FramePathTest, TheFortySixthWaitingFrameIsDroppedAndAsksForAtMostOneKeyFramePerSecond) {
    // Two frames fly and 45 wait, which is the queue's limit, so these 47 are all kept. The next
    // one is dropped.
    for (int i = 0; i < 2 + 45; ++i) sendVideo(100);
    EXPECT_EQ(counters().videoPending, 45u);
    EXPECT_EQ(counters().dropped, 0);
    sendVideo(100);
    EXPECT_EQ(counters().videoPending, 45u);
    EXPECT_EQ(counters().dropped, 1);
    EXPECT_EQ(counters().keyFrameRequests, 1);
    // The second drop comes 0.9 s after the first key-frame request and is counted without a new
    // request. The third comes at 1.0 s, when asking is allowed again.
    h.clock.advance(0.9);
    sendVideo(100);
    EXPECT_EQ(counters().dropped, 2);
    EXPECT_EQ(counters().keyFrameRequests, 1);
    h.clock.advance(0.1);
    sendVideo(100);
    EXPECT_EQ(counters().dropped, 3);
    EXPECT_EQ(counters().keyFrameRequests, 2);
    EXPECT_EQ(connection->count(), 2u);
}

TEST_F(FramePathTest, OverWifiWithLatestFrameOnlyAnOverflowKeepsJustTheNewFrame) {
    connection->link = platform::LinkKind::wifi;
    h.settings.setBool("lm.latestFrameOnly", true);
    sendVideo(100);  // handed over in one chunk
    EXPECT_EQ(connection->count(), 1u);
    for (int i = 0; i < 45; ++i) sendVideo(100);  // the chunk budget is not spent: these go too
    // Three chunks in flight: the rest wait.
    EXPECT_EQ(counters().chunksInFlight, 3);
    EXPECT_EQ(counters().videoPending, 43u);
    sendVideo(100), sendVideo(100);
    ASSERT_EQ(counters().videoPending, 45u);
    sendVideo(777);
    EXPECT_EQ(counters().videoPending, 1u);
    EXPECT_EQ(counters().dropped, 2);
    EXPECT_EQ(counters().keyFrameRequests, 1);
    EXPECT_EQ(h.log().countContaining(
                  "🖥 发送队列：触到硬顶 ⇒ 丢旧帧只留最新（lm.latestFrameOnly，v3.108.205）"),
              1u);
}

// The whole message length, header included, and the chunk sizes expected in order. The sizes must
// add up to that length.
struct ChunkCase {
    size_t framed;
    std::vector<size_t> chunks;
};

class ChunkSizeTest : public FramePathTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkSizeTest, AWifiFrameGoesInChunksWithAtMostThreeInFlight) {
    connection->link = platform::LinkKind::wifi;
    sendVideo(GetParam().framed);
    EXPECT_EQ(connection->count(), std::min<size_t>(3, GetParam().chunks.size()));
    // Each completion lets the next chunk go, so send i already exists when its turn comes:
    // finishing chunk 0 of eight hands over chunk 3, and so on to the last.
    for (size_t i = 0; i < GetParam().chunks.size(); ++i) {
        EXPECT_LE(counters().chunksInFlight, 3);
        connection->complete(i);
    }
    EXPECT_EQ(connection->sizes(), GetParam().chunks);
    // The pieces put back together are the framed message.
    platform::Bytes joined;
    for (size_t i = 0; i < connection->count(); ++i) {
        const auto b = connection->bytes(i);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_EQ(joined, DisplayWire::frame(Channel::video, videoOfFramed(GetParam().framed)));
    // A frame is counted once, however many chunks carried it: one latency sample and one sent
    // frame.
    EXPECT_EQ(counters().ackLatencySamples, 1u);
    EXPECT_EQ(counters().sent, 1);
}

// The chunk size drops at 98,304 bytes: 8 × 12,288. One byte less still uses the larger chunks, 5
// × 16,384 = 81,920 and a last one of 16,383. The two short cases cover a message of exactly one
// chunk and one far below it.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSizeTest,
                         ::testing::Values(ChunkCase{98'304, std::vector<size_t>(8, 12'288)},
                                           ChunkCase{98'303, {16'384, 16'384, 16'384, 16'384, 16'384, 16'383}},
                                           ChunkCase{16'384, {16'384}}, ChunkCase{100, {100}}));

TEST_F(FramePathTest, ASendErrorEmptiesTheWaitingQueueAndLaterFramesStillGo) {
    // Two go out and three wait. The failed send clears those three and frees one of the two
    // places, so nothing else is sent until the new frame below, which goes at once.
    for (int i = 0; i < 5; ++i) sendVideo(100);
    EXPECT_EQ(counters().videoPending, 3u);
    connection->complete(0, std::make_error_code(std::errc::connection_reset));
    EXPECT_EQ(counters().videoPending, 0u);
    EXPECT_EQ(counters().framesInFlight, 1);
    EXPECT_EQ(connection->count(), 2u);
    sendVideo(100);
    EXPECT_EQ(connection->count(), 3u);
}

TEST_F(FramePathTest, AChunkSendErrorEmptiesTheQueueAndTheUnsentChunks) {
    connection->link = platform::LinkKind::wifi;
    sendVideo(98'304);
    sendVideo(200);
    // Eight chunks of 12,288 less the three handed over leave five, and the 200-byte frame waits
    // behind them. The error clears both lists, but the two other chunks remain in flight until
    // their own completions arrive.
    EXPECT_EQ(counters().sendingChunks, 5u);
    EXPECT_EQ(counters().videoPending, 1u);
    connection->complete(0, std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(counters().sendingChunks, 0u);
    EXPECT_EQ(counters().videoPending, 0u);
    EXPECT_EQ(counters().chunksInFlight, 2);
    EXPECT_EQ(connection->count(), 3u);
}

TEST_F(FramePathTest, AFormatMessageWaitsForTheChunkedFrameAndThenGoesFirst) {
    connection->link = platform::LinkKind::wifi;
    sendVideo(98'304);  // 8 chunks, 3 handed over
    sendVideo(300);     // waits
    const DisplayWire::Bytes format = {0, 1, 2, 3};
    session->send(format, Channel::format);
    EXPECT_EQ(connection->count(), 3u);  // not between the chunks
    // Five completions release chunks 3 to 7. With the first three that makes eight sends, indexes
    // 0 to 7, so the format message is send 8. Put between chunks, it would break the video
    // message apart in the byte stream.
    for (size_t i = 0; i < 5; ++i) connection->complete(i);
    // All eight chunks handed over, then the format at once, before the waiting frame.
    ASSERT_EQ(connection->count(), 9u);
    EXPECT_EQ(connection->bytes(8), DisplayWire::frame(Channel::format, format));
    // With the last three chunks done, the frame that waited goes as send 9, after the format it
    // may depend on.
    for (size_t i = 5; i < 8; ++i) connection->complete(i);
    ASSERT_EQ(connection->count(), 10u);
    EXPECT_EQ(connection->bytes(9).size(), 300u);
    // Between frames a format goes at once.
    connection->complete(9);
    session->send(format, Channel::format);
    EXPECT_EQ(connection->count(), 11u);
}

TEST_F(FramePathTest, AStaticScreenGetsAKeepAliveEveryEightTenthsOfASecond) {
    startStream();
    session->submitCapturedFrame(picture(640, 480), 1.0);
    h.executor.runUntilIdle();
    const auto s = compression.last();
    ASSERT_EQ(s->frames.size(), 1u);
    const double t0 = h.clock.uptime();
    // The limit is 0.8 s since the last frame, so 0.79 s sends nothing and 0.81 s does. The time
    // is passed in, so the clock itself need not move.
    session->maybeSendKeepaliveFrame(t0 + 0.79);
    h.executor.runUntilIdle();
    EXPECT_EQ(s->frames.size(), 1u);
    session->maybeSendKeepaliveFrame(t0 + 0.81);
    h.executor.runUntilIdle();
    ASSERT_EQ(s->frames.size(), 2u);
    EXPECT_EQ(s->frames[1].width, 640);
    EXPECT_EQ(counters().keepalivesSent, 1);
    EXPECT_EQ(h.log().countContaining(
                  "🖥 显示器：静止保活帧已发 1 次（距上一帧 0.8s ≥ 0.8s 且无新内容 ⇒ "
                  "复用最近一帧真画面再编码一次；目的是让 iPad 端 10s 判死窗口永不触发，"
                  "治「不动时黑一下」）"),
              1u);
    // Now the wait counts from the keep-alive at 0.81 s: 1.6 is only 0.79 s later and is refused,
    // while 1.62 is 0.81 s later and goes out.
    session->maybeSendKeepaliveFrame(t0 + 1.6);
    session->maybeSendKeepaliveFrame(t0 + 1.62);
    h.executor.runUntilIdle();
    EXPECT_EQ(s->frames.size(), 3u);
    EXPECT_EQ(counters().keepalivesSent, 2);
    // A deep send queue holds the keep-alive back.
    for (int i = 0; i < 7; ++i) sendVideo(100);
    // 1.38 s have passed since the last keep-alive, so time alone would allow one. Only the
    // waiting frames hold it back.
    session->maybeSendKeepaliveFrame(t0 + 3.0);
    h.executor.runUntilIdle();
    EXPECT_EQ(s->frames.size(), 3u);
}

TEST_F(FramePathTest, AKeptFrameOfAnotherSizeThanTheEncoderIsDiscarded) {
    startStream();
    session->submitCapturedFrame(picture(640, 480), 1.0);
    h.executor.runUntilIdle();
    // A rebuild gives the encoder another size; the kept frame belongs to the old stream.
    ASSERT_TRUE(encoder->configure(800, 600, 30, 4'000'000, DisplayWire::Codec::h264));
    const auto s = compression.last();
    session->maybeSendKeepaliveFrame(h.clock.uptime() + 1);
    h.executor.runUntilIdle();
    EXPECT_TRUE(s->frames.empty());
    // Back at the kept frame's own size it would fit again. That nothing is encoded proves the
    // mismatch threw the frame away instead of merely passing over it.
    ASSERT_TRUE(encoder->configure(640, 480, 30, 4'000'000, DisplayWire::Codec::h264));
    session->maybeSendKeepaliveFrame(h.clock.uptime() + 2);
    h.executor.runUntilIdle();
    EXPECT_TRUE(compression.last()->frames.empty());  // gone, not kept for later
}

TEST_F(FramePathTest, AKeepAliveFollowsTheEncodersSizeNotTheTargets) {
    startStream();
    // A captured window of its own size: the worker follows it.
    session->submitCapturedFrame(picture(500, 400), 1.0);
    h.executor.runUntilIdle();
    // The stream's target is still 640×480 while the encoder has followed the window to 500×400.
    // Comparing the kept frame with the target would discard it and leave a still window without
    // keep-alives.
    ASSERT_EQ(encoder->configuredWidth(), 500);
    const auto s = compression.last();
    session->maybeSendKeepaliveFrame(h.clock.uptime() + 1);
    h.executor.runUntilIdle();
    ASSERT_EQ(s->frames.size(), 2u);
    EXPECT_EQ(s->frames[1].width, 500);
}

// Runs the whole path with the real capturer and encoder over simulated platform parts: a control
// message starts the capture, one emitted picture passes through the encoder, and two messages
// arrive at the connection.
TEST(FramePathWiringTest, ACapturedFrameReachesTheConnectionAsFormatThenVideo) {
    SessionHarness h;
    platform::ScriptedVideoCompression compression;
    platform::SimScreenCapture capture;
    capture.setDisplays({{1, {0, 0, 1440, 900}}}, 1);
    auto env = h.environment();
    env.makeEncoder = [&] {
        return MacFrameEncoder::make(compression, h.clock, h.executor.makeSerialQueue("com.lumaro.test.invalidate"));
    };
    env.makeCapturer = [&]() -> std::shared_ptr<ScreenCapturing> {
        return MacScreenCapturer::make({&capture, &h.executor, &h.clock, &h.settings});
    };
    auto connection = std::make_shared<ManualConnection>();
    auto session = MacDisplaySession::make(connection, h.virtualDisplay, false, env);
    session->handleControl(DisplayControl::start(640, 480, 30));
    h.executor.runUntilIdle();
    ASSERT_EQ(capture.runningStreams().size(), 1u);
    const auto stream = capture.runningStreams()[0];
    // The capture stream is opened at the size the tablet asked for, not at the display's
    // 1440×900.
    EXPECT_EQ(stream->settings.width, 640);
    EXPECT_EQ(stream->settings.height, 480);
    stream->emitFrame(picture(640, 480), 1.0);
    h.executor.runUntilIdle();
    ASSERT_EQ(connection->count(), 2u);
    const auto format = connection->bytes(0);
    ASSERT_GT(format.size(), DisplayWire::headerLength);
    // Byte 4 of a framed message is its channel. The format has to come first, because the tablet
    // needs its codec and parameters to decode the video that follows.
    EXPECT_EQ(format[4], static_cast<uint8_t>(Channel::format));
    const auto decoded =
        DisplayFormatPayload::decode(std::span<const uint8_t>(format).subspan(DisplayWire::headerLength));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->codec, DisplayWire::Codec::h264);
    EXPECT_EQ(connection->bytes(1)[4], static_cast<uint8_t>(Channel::video));
    ASSERT_EQ(compression.last()->frames.size(), 1u);
    EXPECT_TRUE(compression.last()->frames[0].forceKeyFrame);
    // There is no fixture to do this here. The factories refer to local variables, so the session
    // is ended and its queued work run before those go out of scope.
    session->terminate("测试结束");
    h.executor.runUntilIdle();
    EXPECT_TRUE(capture.runningStreams().empty());
}

TEST_F(FramePathTest, NothingIsSentAfterTheEnd) {
    session->terminate("测试结束");
    // Both channels are tried, since a format message takes another way through the send code than
    // video and needs its own check for the end.
    sendVideo(100);
    session->send({1}, Channel::format);
    EXPECT_EQ(connection->count(), 0u);
}

}  // namespace
