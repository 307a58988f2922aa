/*
 * Pins the audio wire format byte for byte and the way a stream is cut back into frames. A frame
 * is a four-byte big-endian payload length, a type byte and the payload; the length leaves out the
 * five header bytes. Builders and parsers are checked against typed-out hex. The accumulator is
 * driven by a table of chunk lists, each row giving the frames expected over all its chunks and
 * the bytes left waiting at the end.
 */
#include <gtest/gtest.h>

#include "audio/wire/AudioWire.h"
#include "support/HexBytes.h"

namespace {

using AudioWire::Bytes;
using AudioWire::Frame;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A frame header typed by hand: length, type.
Bytes header(uint32_t length, uint8_t type) {
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length), type};
}

TEST(AudioWireTest, goldenFramesAreByteExact) {
    // The payload is six bytes: 48000 as 00 00 BB 80, then one byte each for 2 channels and 16
    // bits.
    EXPECT_EQ(AudioWire::frame(Frame::format, AudioWire::formatPayload(48000, 2, 16)),
              hexBytes("00 00 00 06 00 00 00 BB 80 02 10"));
    const Bytes emptyPcm = hexBytes("00 00 00 08 01 00 00 00 00 00 00 00 00");
    EXPECT_EQ(AudioWire::frame(Frame::pcm, AudioWire::pcmPayload(Bytes{}, 0)), emptyPcm);
    EXPECT_EQ(AudioWire::pcmFrame(nullptr, 0, 0), emptyPcm);
    // Length 0x0C is eight bytes of sequence number plus four of samples. The number goes out
    // big-endian, the sample bytes in the order given.
    EXPECT_EQ(AudioWire::pcmFrame(hexBytes("E9 03 17 FC").data(), 4, 0x0102030405060708ull),
              hexBytes("00 00 00 0C 01 01 02 03 04 05 06 07 08 E9 03 17 FC"));
}

TEST(AudioWireTest, parsersReadTheFirstBytesAndRefuseShortPayloads) {
    EXPECT_FALSE(AudioWire::parseFormatPayload(hexBytes("00 00 AC 44 01")));
    // 0x0000AC44 is 44100. The FF after the sixth byte is ignored, so a longer payload still
    // parses.
    EXPECT_EQ(AudioWire::parseFormatPayload(hexBytes("00 00 AC 44 01 10 FF")), (AudioWire::Format{44100, 1, 16}));
    EXPECT_FALSE(AudioWire::parsePCMPayload(hexBytes("00 00 00 00 00 00 00")));
    auto empty = AudioWire::parsePCMPayload(hexBytes("00 00 00 00 00 00 00 2A"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->seq, 42u);
    EXPECT_TRUE(empty->pcm.empty());
    // A payload that is a view into a larger buffer is read from its own first byte.
    const Bytes buffer = hexBytes("FF FF 00 00 00 00 00 00 00 07 01 02");
    auto view = AudioWire::parsePCMPayload(buffer.data() + 2, buffer.size() - 2);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->seq, 7u);
    EXPECT_EQ(view->pcm, hexBytes("01 02"));
    EXPECT_EQ(AudioWire::frameFromRaw(0), Frame::format);
    EXPECT_EQ(AudioWire::frameFromRaw(1), Frame::pcm);
    EXPECT_FALSE(AudioWire::frameFromRaw(2));
}

struct AccumulatorCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<AudioFrameAccumulator::Cut> expected;  // over all chunks
    size_t bufferedAfter;
};

// Length 10 is the eight sequence bytes plus two of samples; the accumulator hands out the payload
// with the sequence number still in front.
const Bytes pcmA = cat({header(10, 1), hexBytes("00 00 00 00 00 00 00 01 AA BB")});
const Bytes pcmB = cat({header(8, 1), hexBytes("00 00 00 00 00 00 00 02")});
const Bytes fmt = hexBytes("00 00 00 06 00 00 00 BB 80 02 10");

// An unknown type 7 is skipped by its length, so the frame behind it is still found. A length of
// 65537 is one past the limit and empties the buffer: the frame before it is returned, the two
// good ones behind it are lost.
std::vector<AccumulatorCase> accumulatorCases() {
    Bytes big = header(65536, 1);
    big.resize(5 + 65536, 0x5A);
    // A case's chunks and the frames cut from them stay on the lines they are written on.
    // clang-format off
    return {
        {"splitHeader", {Bytes(fmt.begin(), fmt.begin() + 4), Bytes(fmt.begin() + 4, fmt.end())},
         {{Frame::format, hexBytes("00 00 BB 80 02 10")}}, 0},
        {"threeFramesAndATail",
         {cat({fmt, pcmA, pcmB, Bytes(fmt.begin(), fmt.begin() + 3)})},
         {{Frame::format, hexBytes("00 00 BB 80 02 10")},
          {Frame::pcm, hexBytes("00 00 00 00 00 00 00 01 AA BB")},
          {Frame::pcm, hexBytes("00 00 00 00 00 00 00 02")}},
         3},
        {"type7Consumed", {cat({pcmA, header(2, 7), hexBytes("01 02"), pcmB})},
         {{Frame::pcm, hexBytes("00 00 00 00 00 00 00 01 AA BB")},
          {Frame::pcm, hexBytes("00 00 00 00 00 00 00 02")}},
         0},
        {"oversizedFlushesTheRest", {cat({pcmA, header(65537, 1), pcmB, pcmB})},
         {{Frame::pcm, hexBytes("00 00 00 00 00 00 00 01 AA BB")}}, 0},
        {"maxPayloadWaitsForAllBytes",
         {Bytes(big.begin(), big.end() - 1), Bytes(big.end() - 1, big.end())},
         {{Frame::pcm, Bytes(65536, 0x5A)}}, 0},
        {"emptyPcm", {header(0, 1)}, {{Frame::pcm, Bytes{}}}, 0},
    };
    // clang-format on
}

class AudioFrameAccumulatorTest : public ::testing::TestWithParam<AccumulatorCase> {};

TEST_P(AudioFrameAccumulatorTest, cutsFrames) {
    const auto& c = GetParam();
    AudioFrameAccumulator acc;
    std::vector<AudioFrameAccumulator::Cut> got;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        auto frames = acc.ingest(c.chunks[i]);
        // The 65,536-byte frame is not returned before its last byte.
        if (std::string(c.name) == "maxPayloadWaitsForAllBytes" && i == 0) {
            EXPECT_TRUE(frames.empty());
            // The five header bytes and 65,535 of the 65,536 payload bytes are waiting.
            EXPECT_EQ(acc.buffered(), 65540u);
        }
        got.insert(got.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(acc.buffered(), c.bufferedAfter);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, AudioFrameAccumulatorTest, ::testing::ValuesIn(accumulatorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFrameAccumulatorResetTest, aFrameBegunBeforeResetIsNeverReturned) {
    AudioFrameAccumulator acc;
    // Seven bytes are the whole header and two of the ten payload bytes, so the frame is begun but
    // not complete.
    EXPECT_TRUE(acc.ingest(Bytes(pcmA.begin(), pcmA.begin() + 7)).empty());
    acc.reset();
    EXPECT_EQ(acc.buffered(), 0u);
    // The rest of the old frame is read as a new header: its length is then far too big.
    auto frames = acc.ingest(cat({fmt}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, Frame::format);
    // Read as a length, FF FF FF FF is far above the limit; the header alone is enough to empty
    // the buffer, with no payload awaited.
    auto after = acc.ingest(hexBytes("FF FF FF FF 01"));
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(acc.buffered(), 0u);
}

}  // namespace
