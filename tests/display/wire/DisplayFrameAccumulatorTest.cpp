/*
 * Checks the reader that cuts an incoming byte stream into frames tagged with a channel. Each
 * frame is a four-byte big-endian payload length, a channel byte and the payload. A call to ingest
 * returns the frames that are now complete and keeps the unfinished rest for the next call. A
 * length above the cap is reported to the discard callback and empties the buffer, which the later
 * tests follow through split reads, reset and a lowered cap.
 */
#include <gtest/gtest.h>

#include "display/wire/DisplayFrameAccumulator.h"
#include "support/HexBytes.h"

namespace {

using DisplayWire::Bytes;
using DisplayWire::Channel;
using Frame = DisplayFrameAccumulator::Frame;

Bytes joined(std::initializer_list<const char*> parts) {
    Bytes out;
    for (const char* part : parts) {
        const auto bytes = hexBytes(part);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A format frame, a control frame, an empty cursor frame and a video frame.
const Bytes kStream =
    joined({"00000003 01 AABBCC", "00000001 02 02", "00000000 03", "0000000A 00 0000000000000001 6588"});
// The length covers the payload alone, not the five header bytes: 0000000A is 10, the eight
// leading bytes plus 6588.
const std::vector<Frame> kFrames = {
    {Channel::format, hexBytes("AABBCC")},
    {Channel::control, hexBytes("02")},
    {Channel::cursor, {}},
    {Channel::video, hexBytes("0000000000000001 6588")},
};

// The callback made here holds a pointer to this object, so a Recorded must outlive its
// accumulator and stay in place. The tests declare it first, so it is destroyed last.
struct Recorded {
    std::vector<uint64_t> discards;
    DisplayFrameAccumulator make(uint64_t cap = DisplayWire::maxPayload) {
        return DisplayFrameAccumulator(cap, [this](uint64_t n) { discards.push_back(n); });
    }
};

TEST(DisplayFrameAccumulatorTest, OneBlockAndByteByByteYieldTheSameFrames) {
    DisplayFrameAccumulator whole;
    EXPECT_EQ(whole.ingest(kStream), kFrames);
    EXPECT_EQ(whole.bufferedBytes(), 0u);

    DisplayFrameAccumulator bytewise;
    std::vector<Frame> got;
    for (uint8_t b : kStream) {
        // The span points at the loop variable, so whatever ingest keeps between calls has to be
        // its own copy.
        auto frames = bytewise.ingest(std::span(&b, 1));
        got.insert(got.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(got, kFrames);
}

TEST(DisplayFrameAccumulatorTest, HalfAFrameWaitsForTheRest) {
    DisplayFrameAccumulator acc;
    // The third frame is 5 + 9 = 14 bytes long and only 8 of them are here. The next call brings
    // 4, still too few, and the last 2 complete it.
    const auto first = joined({"00000001 02 02", "00000001 02 0F", "00000009 02 03 3F00"});
    EXPECT_EQ(acc.ingest(first),
              (std::vector<Frame>{{Channel::control, hexBytes("02")}, {Channel::control, hexBytes("0F")}}));
    EXPECT_EQ(acc.bufferedBytes(), 8u);
    EXPECT_TRUE(acc.ingest(hexBytes("0000 3F00")).empty());
    EXPECT_EQ(acc.ingest(hexBytes("0000")), (std::vector<Frame>{{Channel::control, hexBytes("03 3F000000 3F000000")}}));
    EXPECT_EQ(acc.bufferedBytes(), 0u);
}

TEST(DisplayFrameAccumulatorTest, AnUnknownChannelCostsOnlyItsFrame) {
    DisplayFrameAccumulator acc;
    // Channels 04 and FF are unknown, but their lengths are still used to step over them, so the
    // frame behind is found.
    const auto stream = joined({"00000001 02 02", "00000002 04 AAAA", "00000000 FF", "00000001 02 1A"});
    EXPECT_EQ(acc.ingest(stream),
              (std::vector<Frame>{{Channel::control, hexBytes("02")}, {Channel::control, hexBytes("1A")}}));
}

TEST(DisplayFrameAccumulatorTest, TheLargestPayloadIsAwaitedAndOneMoreEmptiesTheBuffer) {
    Recorded r;
    auto acc = r.make();
    // 00800000 is 8,388,608, exactly the cap, so the frame is awaited: five header bytes and two
    // of payload stay buffered.
    EXPECT_TRUE(acc.ingest(hexBytes("00800000 00 0102")).empty());
    EXPECT_EQ(acc.bufferedBytes(), 7u);
    EXPECT_TRUE(r.discards.empty());

    acc.reset();
    EXPECT_EQ(acc.bufferedBytes(), 0u);
    // The frames cut before the bad length are still given; everything after it is gone.
    const auto stream = joined({"00000001 02 02", "00800001 00", "00000001 02 0F"});
    EXPECT_EQ(acc.ingest(stream), (std::vector<Frame>{{Channel::control, hexBytes("02")}}));
    EXPECT_EQ(acc.bufferedBytes(), 0u);
    EXPECT_EQ(r.discards, std::vector<uint64_t>{0x800001});
    // What comes next is read as a new frame.
    EXPECT_EQ(acc.ingest(hexBytes("00000001 02 0A")), (std::vector<Frame>{{Channel::control, hexBytes("0A")}}));

    // A length arriving over several reads is judged once its header is complete.
    EXPECT_TRUE(acc.ingest(hexBytes("FFFF")).empty());
    EXPECT_TRUE(acc.ingest(hexBytes("FFFF")).empty());
    EXPECT_TRUE(acc.ingest(hexBytes("02")).empty());
    EXPECT_EQ(r.discards, (std::vector<uint64_t>{0x800001, 0xFFFFFFFF}));
    EXPECT_EQ(acc.bufferedBytes(), 0u);
}

TEST(DisplayFrameAccumulatorTest, AnOwnersLowerCapDiscardsEarlier) {
    Recorded r;
    auto acc = r.make(DisplayFrameAccumulator::macMaxPayload);
    EXPECT_EQ(acc.maxPayload(), 65'536u);
    // 00010000 is 65,536, equal to this cap and so still awaited; 00010001 below is one more and
    // is discarded.
    EXPECT_TRUE(acc.ingest(hexBytes("00010000 02")).empty());
    EXPECT_TRUE(r.discards.empty());
    acc.reset();
    EXPECT_TRUE(acc.ingest(hexBytes("00010001 02")).empty());
    EXPECT_EQ(r.discards, std::vector<uint64_t>{65'537});
    // A cap can only lower the limit.
    EXPECT_EQ(DisplayFrameAccumulator(UINT64_MAX).maxPayload(), DisplayWire::maxPayload);
}

}  // namespace
