/*
 * Checks how a stream of bytes, cut anywhere, turns back into messages. Bytes go in through
 * ingest, which returns the messages completed by that call and keeps an unfinished frame buffered
 * for the next one. Two kinds of bad input are kept apart: a frame that fails to decode is dropped
 * and reading goes on, while a declared length above the cap shuts the accumulator for good. The
 * golden frames supply the streams, and feed plays them in pieces. The last tests cover changes of
 * the cap and calls from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "GoldenFrames.h"
#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace {

using golden::concat;
using golden::hex;
using M = LumaroMessage;

// Every golden frame once, in table order, back to back.
struct Stream {
    // The expected messages stand in the order of their frames, so the output of a whole run can
    // be compared as one vector.
    Bytes bytes;
    std::vector<LumaroMessage> messages;
};

Stream goldenStream() {
    Stream s;
    for (const auto& g : golden::frames()) {
        s.bytes.insert(s.bytes.end(), g.bytes.begin(), g.bytes.end());
        s.messages.push_back(g.message);
    }
    return s;
}

// Cuts are offsets into bytes, in rising order and no greater than its size, because cut - at is
// unsigned and would wrap otherwise. Cuts {3, 7} over 10 bytes give pieces of 3, 4 and 3. A cut at
// either end gives an empty piece, which ingest has to accept.
std::vector<LumaroMessage> feed(MessageAccumulator& acc, const Bytes& bytes, const std::vector<size_t>& cuts) {
    std::vector<LumaroMessage> out;
    size_t at = 0;
    for (size_t cut : cuts) {
        auto got = acc.ingest(std::span<const uint8_t>(bytes.data() + at, cut - at));
        out.insert(out.end(), got.begin(), got.end());
        at = cut;
    }
    auto rest = acc.ingest(std::span<const uint8_t>(bytes.data() + at, bytes.size() - at));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(MessageAccumulatorTest, OneBytePerCallYieldsOnTheLastByte) {
    const Bytes frame = golden::frames().front().bytes;
    MessageAccumulator acc;
    // Stops one byte short of the end, so each of these calls leaves the frame incomplete and must
    // return nothing.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(acc.ingest(std::span<const uint8_t>(&frame[i], 1)).empty()) << i;
    }
    const auto last = acc.ingest(std::span<const uint8_t>(&frame.back(), 1));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], golden::frames().front().message);
    EXPECT_EQ(acc.bufferedBytes(), 0u);
}

TEST(MessageAccumulatorTest, ThreeFramesAndAHalf) {
    const Bytes a = MessageCodec::encode(M::ping(1));
    const Bytes b = MessageCodec::encode(M::displayRequest());
    const Bytes c = MessageCodec::encode(M::pong(2));
    const Bytes d = MessageCodec::encode(M::displayStatus("half"));
    // The five bytes of d are its length field and kind byte, so the accumulator knows how much to
    // wait for but has none of the payload.
    Bytes chunk = concat({a, b, c, Bytes(d.begin(), d.begin() + 5)});
    MessageAccumulator acc;
    const auto got = acc.ingest(chunk);
    EXPECT_EQ(got, (std::vector<LumaroMessage>{M::ping(1), M::displayRequest(), M::pong(2)}));
    // The three finished frames have left the buffer and just the start of d remains.
    EXPECT_EQ(acc.bufferedBytes(), 5u);
    const auto rest = acc.ingest(Bytes(d.begin() + 5, d.end()));
    EXPECT_EQ(rest, (std::vector<LumaroMessage>{M::displayStatus("half")}));
}

TEST(MessageAccumulatorTest, UndecodableFramesAreDroppedAndTheNextOnesStillDecode) {
    const Bytes stream = concat({
        hex("00 00 00 05 10 00 00 00 01"),     // ping 1
        hex("00 00 00 01 22"),                 // kind 34: unassigned
        hex("00 00 00 00"),                    // N = 0
        hex("00 00 00 01 10"),                 // ping without its number
        hex("00 00 00 03 1F 07 09"),           // tile action 9
        hex("00 00 00 06 33 00 00 00 01 7B"),  // identity proof whose JSON is cut
        hex("00 00 00 05 11 00 00 00 02"),     // pong 2
    });
    MessageAccumulator acc;
    // Each bad frame still declares its true length, and that is what finds the start of the next
    // one. A length of 0 takes up its four length bytes and nothing more.
    EXPECT_EQ(acc.ingest(stream), (std::vector<LumaroMessage>{M::ping(1), M::pong(2)}));
    // Dropping a frame must not count as a refusal, which would close the link over a single bad
    // message.
    EXPECT_FALSE(acc.hasRefusedFrame());
}

TEST(MessageAccumulatorTest, StreamCutAtEverySplitPointReassembles) {
    const Stream s = goldenStream();
    // Both ends are included: a cut at 0 or at the full size makes one of the two pieces empty.
    for (size_t cut = 0; cut <= s.bytes.size(); ++cut) {
        MessageAccumulator acc;
        ASSERT_EQ(feed(acc, s.bytes, {cut}), s.messages) << "cut at " << cut;
        ASSERT_EQ(acc.bufferedBytes(), 0u);
    }
}

TEST(MessageAccumulatorTest, StreamCutAtRandomPointsReassembles) {
    Stream s = goldenStream();
    // Many frames: the golden stream several times over, with a large transfer chunk inside.
    TransferPacket chunk;
    chunk.op = TransferOp::fileChunk;
    chunk.id = "big";
    // Has to equal the body's size, because the codec rejects a file chunk whose body does not
    // match its packet.
    chunk.chunkBytes = 48 * 1024;
    const M big = M::transfer(chunk, Bytes(48 * 1024, 0xA5));
    const Bytes bigFrame = MessageCodec::encode(big);
    Stream many;
    // Two rounds put ordinary frames both before and after a large one, so leftovers from the
    // large frame would spoil what follows.
    for (int round = 0; round < 2; ++round) {
        many.bytes.insert(many.bytes.end(), s.bytes.begin(), s.bytes.end());
        many.messages.insert(many.messages.end(), s.messages.begin(), s.messages.end());
        many.bytes.insert(many.bytes.end(), bigFrame.begin(), bigFrame.end());
        many.messages.push_back(big);
    }
    // The fixed seed repeats the same cuts on each run with the same standard library, so a
    // failing trial can be replayed.
    std::mt19937 random(20240601);
    for (int trial = 0; trial < 60; ++trial) {
        // Odd trials cut pieces of 1 to 64 bytes, even ones up to 9000. Even at 9000 the frame
        // with the 48 KiB body is spread over at least six pieces.
        std::uniform_int_distribution<size_t> step(1, trial % 2 ? 64 : 9000);
        std::vector<size_t> cuts;
        // A step is at least 1, so the offsets rise and stay below the size, as feed requires.
        for (size_t at = step(random); at < many.bytes.size(); at += step(random)) cuts.push_back(at);
        MessageAccumulator acc;
        ASSERT_EQ(feed(acc, many.bytes, cuts), many.messages) << "trial " << trial;
    }
}

TEST(MessageAccumulatorTest, TruncatedGoldenFramesAreConsumedCleanly) {
    const Bytes after = hex("00 00 00 05 10 00 00 00 63");  // ping 99
    for (const auto& g : golden::frames()) {
        for (size_t length = 0; length < g.bytes.size(); ++length) {
            SCOPED_TRACE(g.name + " cut to " + std::to_string(length));
            // As received: the frame's own length field waits for bytes that never come.
            MessageAccumulator waiting;
            EXPECT_TRUE(waiting.ingest(std::span<const uint8_t>(g.bytes.data(), length)).empty());
            // Nothing may be thrown away while waiting, not even when fewer than the four length
            // bytes have come in.
            EXPECT_EQ(waiting.bufferedBytes(), length);
            // Rewriting the length field below needs all four of its bytes.
            if (length < 4) continue;
            // Re-framed to the cut: the frame decodes or is dropped, and the next one arrives.
            Bytes cut(g.bytes.begin(), g.bytes.begin() + static_cast<ptrdiff_t>(length));
            // The length counts what follows the field itself: a frame cut to 9 bytes gets 00 00
            // 00 05, and one cut to 4 becomes a frame of length 0.
            const size_t n = length - 4;
            cut[0] = static_cast<uint8_t>(n >> 24);
            cut[1] = static_cast<uint8_t>(n >> 16);
            cut[2] = static_cast<uint8_t>(n >> 8);
            cut[3] = static_cast<uint8_t>(n);
            MessageAccumulator acc;
            const auto got = acc.ingest(concat({cut, after}));
            ASSERT_FALSE(got.empty());
            EXPECT_LE(got.size(), 2u);
            EXPECT_EQ(got.back(), M::ping(99));
            // Some layouts tolerate a missing tail, so the cut frame may still decode. Its payload
            // can then differ from the golden one, but the kind byte was not touched.
            if (got.size() == 2) {
                EXPECT_EQ(got.front().kind(), g.message.kind());
            }
        }
    }
}

// Logging switched on for one test; its lines are collected instead of printed.
class LoggedAccumulatorTest : public testing::Test {
protected:
    // The sink captures this and writes to lines_, while the log itself is set for the whole
    // process.
    LoggedAccumulatorTest() {
        LumaroGestureLog::resetForTesting(
            {home_.path(), true, &clock_, &executor_, [this](std::string_view line) { lines_.emplace_back(line); }});
    }
    ~LoggedAccumulatorTest() override {
        // Log work still queued is run while lines_ exists and before the sink is replaced.
        executor_.runUntilIdle();
        LumaroGestureLog::resetForTesting({home_.path(), false, &clock_, &executor_, [](std::string_view) {}});
    }
    const std::vector<std::string>& lines() {
        // Lines reach the sink through the executor, so without this run a test would see none of
        // those still queued.
        executor_.runUntilIdle();
        return lines_;
    }

    TempHome home_;
    // Must stay ahead of executor_, which is built from it.
    platform::TestClock clock_;
    platform::VirtualExecutor executor_{clock_};
    std::vector<std::string> lines_;
};

TEST_F(LoggedAccumulatorTest, DroppedFramesAreSilentAndOnlyARefusalIsLogged) {
    // One round of junk is three frames of 5, 6 and 4 bytes, so 3000 frames are dropped below
    // without a line being logged.
    MessageAccumulator acc;
    // Unassigned kind, too short a payload, and N = 0, a thousand times over.
    const Bytes junk = hex("00 00 00 01 22 00 00 00 02 2B 00 00 00 00 00");
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(acc.ingest(junk).empty());
    // The streamed part is evaluated just on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(lines().empty()) << lines().front();
    // The link goes on: the next good frame still decodes.
    EXPECT_EQ(acc.ingest(hex("00 00 00 05 10 00 00 00 07")), (std::vector<LumaroMessage>{M::ping(7)}));

    // 0x7F000000 is 2130706432. Four length bytes are enough for the refusal, before any kind or
    // payload arrives.
    EXPECT_TRUE(acc.ingest(hex("7F 00 00 00")).empty());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[Lumaro][Gesture] [链路] 对端声明的帧长度 2130706432 超过上限，停止读取这条链路");
}

TEST(MessageAccumulatorTest, OversizedFrameIsRefusedAndReported) {
    MessageAccumulator acc;
    std::vector<uint64_t> reported;
    acc.setOversizeHandler([&](uint64_t n) { reported.push_back(n); });
    // 16 MiB exactly is allowed: it just waits.
    EXPECT_TRUE(acc.ingest(hex("01 00 00 00 10")).empty());
    EXPECT_FALSE(acc.hasRefusedFrame());

    MessageAccumulator refusing;
    refusing.setOversizeHandler([&](uint64_t n) { reported.push_back(n); });
    const Bytes stream = concat({hex("00 00 00 05 10 00 00 00 01"), hex("01 00 00 01 10 00 00")});
    // Frames completed ahead of the oversized one are still delivered by the same call.
    EXPECT_EQ(refusing.ingest(stream), (std::vector<LumaroMessage>{M::ping(1)}));
    EXPECT_TRUE(refusing.hasRefusedFrame());
    EXPECT_EQ(refusing.bufferedBytes(), 0u);
    // Refusal is final: a well-formed ping afterwards is ignored, since the position of the next
    // frame can no longer be known.
    EXPECT_TRUE(refusing.ingest(hex("00 00 00 05 10 00 00 00 02")).empty());
    // One report in all: the first accumulator sent none, and the refusing one did not repeat its
    // report on the later call. 01 00 00 01 is 16777217, one above the cap.
    EXPECT_EQ(reported, (std::vector<uint64_t>{16 * 1024 * 1024 + 1}));
}

TEST(MessageAccumulatorTest, LengthArithmeticDoesNotWrap) {
    // N + 4 would wrap to a tiny total in 32 bits.
    for (const Bytes& head : {hex("FF FF FF FF 10"), hex("FF FF FF FC 10 00 00 00 01")}) {
        MessageAccumulator acc(UINT64_MAX);  // clamped to the fixed cap
        EXPECT_EQ(acc.maxFrameLength(), MessageAccumulator::kMaxFrameLength);
        EXPECT_TRUE(acc.ingest(head).empty());
        EXPECT_TRUE(acc.hasRefusedFrame());
    }
}

TEST(MessageAccumulatorTest, OwnerCanLowerAndRestoreTheCap) {
    MessageAccumulator acc;
    acc.setMaxFrameLength(64 * 1024);
    // The frame declares 60,004 bytes: kind, string count, two length bytes and the text. That is
    // below the cap of 65,536.
    const Bytes fits = MessageCodec::encode(M::displayStatus(std::string(60'000, 'a')));
    EXPECT_EQ(acc.ingest(fits).size(), 1u);
    // A frame waiting in the buffer is measured against a cap lowered meanwhile.
    const Bytes big = MessageCodec::encode(M::appIcon("x", Bytes(70'000, 1)));
    acc.setMaxFrameLength(MessageAccumulator::kMaxFrameLength);
    // Declares 70,009 bytes, which the full cap lets wait in the buffer.
    EXPECT_TRUE(acc.ingest(std::span<const uint8_t>(big.data(), 100)).empty());
    acc.setMaxFrameLength(64 * 1024);
    // A single further byte is enough to have the waiting frame measured again, now against the
    // lower cap.
    EXPECT_TRUE(acc.ingest(std::span<const uint8_t>(big.data() + 100, 1)).empty());
    EXPECT_TRUE(acc.hasRefusedFrame());

    MessageAccumulator raised(64 * 1024);
    // A cap given at construction can be raised later, but not beyond the fixed maximum.
    raised.setMaxFrameLength(1ull << 40);
    EXPECT_EQ(raised.maxFrameLength(), MessageAccumulator::kMaxFrameLength);
    EXPECT_EQ(raised.ingest(big).size(), 1u);
}

TEST(MessageAccumulatorTest, ConcurrentCallersEachFrameDecodedOnce) {
    MessageAccumulator acc;
    std::atomic<int> total{0};
    auto worker = [&](uint32_t base) {
        for (uint32_t i = 0; i < 2000; ++i) {
            // Each call brings one whole frame, so if calls are kept apart the two threads get 2 x
            // 2000 messages in total. Bytes mixed within a frame would lower the count or leave
            // some in the buffer. The order between threads is not checked.
            total += static_cast<int>(acc.ingest(MessageCodec::encode(M::ping(base + i))).size());
        }
    };
    std::thread a(worker, 0), b(worker, 100000);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 4000);
    EXPECT_EQ(acc.bufferedBytes(), 0u);
}

// The owner lowers or raises the cap from the main queue while the link's thread decodes a large
// frame: the owner must not wait for that decode, or the main queue stalls for as long as it takes.
TEST(MessageAccumulatorTest, TheCapIsSetAndReadWhileAFrameDecodes) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the decode open until the test lets it go. Setting entered a second time would throw,
    // so this works for a single decoded frame.
    MessageAccumulator acc(MessageAccumulator::kMaxFrameLength, [&](std::span<const uint8_t> frame) {
        entered.set_value();
        released.wait();
        return MessageCodec::decode(frame);
    });
    auto decoding = std::async(std::launch::async, [&] { return acc.ingest(MessageCodec::encode(M::ping(3))); });
    // Without this wait the owner might finish before the decode has begun, and the test would
    // prove nothing.
    entered.get_future().wait();

    auto owner = std::async(std::launch::async, [&] {
        acc.setMaxFrameLength(64 * 1024);
        return std::pair(acc.maxFrameLength(), acc.hasRefusedFrame());
    });
    // Bounded only so that a regression fails instead of hanging: the decode goes on only once
    // the owner is done.
    const bool ownerDone = owner.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Comes before the ASSERT, which leaves the function on failure: the futures from std::async
    // wait for their threads when destroyed, and the decoder would then never be released.
    release.set_value();
    ASSERT_TRUE(ownerDone) << "setting the cap waited for the decode";
    EXPECT_EQ(owner.get(), std::pair(uint64_t{64 * 1024}, false));
    EXPECT_EQ(decoding.get(), (std::vector<LumaroMessage>{M::ping(3)}));
}

}  // namespace
