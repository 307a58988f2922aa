/*
 * Checks the byte layouts beneath the display messages: one-byte enum values, the frame header,
 * the video and format payloads, and the big-endian readers. Golden payloads are compared in both
 * directions, then cut short or given lengths that do not fit. The payload decoders answer such
 * input with an empty optional. The plain readers return 0 past the end instead, so a caller has
 * to check the size itself to tell that from a real zero.
 */
#include <gtest/gtest.h>

#include "display/wire/DisplayFormatPayload.h"
#include "display/wire/DisplayWire.h"
#include "support/HexBytes.h"

namespace {

using DisplayWire::Bytes;
using DisplayWire::CaptureMode;
using DisplayWire::Channel;
using DisplayWire::Codec;

TEST(DisplayWireTest, OneByteValues) {
    EXPECT_EQ(platform::fromRaw<CaptureMode>(0), CaptureMode::mirror);
    EXPECT_EQ(platform::fromRaw<CaptureMode>(1), CaptureMode::virtual_);
    EXPECT_EQ(platform::fromRaw<CaptureMode>(2), std::nullopt);
    // The format decoder tests below expect this same mode when the mode byte is absent or
    // unknown.
    EXPECT_EQ(DisplayWire::missing, CaptureMode::mirror);
    EXPECT_EQ(platform::fromRaw<Channel>(3), Channel::cursor);
    EXPECT_EQ(platform::fromRaw<Channel>(4), std::nullopt);
    EXPECT_EQ(platform::fromRaw<Codec>(1), Codec::hevc);
    EXPECT_EQ(platform::fromRaw<Codec>(2), std::nullopt);
    EXPECT_EQ(DisplayWire::maxPayload, 8'388'608u);
}

TEST(DisplayWireTest, FrameIsBigEndianLengthThenChannelThenPayload) {
    EXPECT_EQ(DisplayWire::frame(Channel::control, hexBytes("02")), hexBytes("00000001 02 02"));
    EXPECT_EQ(DisplayWire::frame(Channel::cursor, {}), hexBytes("00000000 03"));
    // 0x010203 is 66,051 bytes, chosen here so that the length bytes differ and a wrong byte order
    // shows. The parentheses mean a count and a fill value, not a list of two elements.
    Bytes big(0x01'02'03, 0xAB);
    const auto framed = DisplayWire::frame(Channel::video, big);
    ASSERT_EQ(framed.size(), 5u + big.size());
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 5), hexBytes("00010203 00"));
    EXPECT_EQ(framed.back(), 0xAB);
}

TEST(DisplayWireTest, VideoPayloadCarriesTheEncodeTimeThenThePicture) {
    const auto avcc = hexBytes("00000002 6588");
    // The first eight bytes are the time. The 00000002 after them belongs to the picture data and
    // is passed through untouched.
    const auto golden = hexBytes("00000192 3456789A 00000002 6588");
    EXPECT_EQ(DisplayWire::videoPayload(avcc, 0x0000'0192'3456'789A), golden);
    const auto parsed = DisplayWire::parseVideoPayload(golden);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->encodedAtMs, 0x0000'0192'3456'789Aull);
    EXPECT_EQ(parsed->avcc, avcc);

    // A time before 2001 goes out as 0.
    EXPECT_EQ(DisplayWire::videoPayload(avcc, -5), hexBytes("0000000000000000 00000002 6588"));

    // Seven bytes cannot hold the time and are refused; exactly eight, below, are a valid payload
    // with an empty picture.
    EXPECT_EQ(DisplayWire::parseVideoPayload(hexBytes("00000000 000000")), std::nullopt);
    const auto bare = DisplayWire::parseVideoPayload(hexBytes("FFFFFFFF FFFFFFFF"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->encodedAtMs, 0xFFFF'FFFF'FFFF'FFFFull);
    EXPECT_TRUE(bare->avcc.empty());
}

// A 20-byte SPS and a 4-byte PPS, H.264, mirror: 38 bytes.
const char* kH264Format =
    "00"
    " 00000014 6764002A ACD94078 0227E5C0 44000003 00040000"
    " 00000004 68EE3C80"
    " 00000000"
    " 00";
// HEVC with its VPS, of the virtual display.
const char* kHevcFormat = "01 00000003 420101 00000002 4401 00000004 40010C01 01";

TEST(DisplayFormatPayloadTest, GoldenPayloadsEncodeAndDecode) {
    const auto h264 = hexBytes(kH264Format);
    // 1 codec byte, 4 + 20 for the SPS, 4 + 4 for the PPS, 4 for the empty VPS length and 1 mode
    // byte.
    ASSERT_EQ(h264.size(), 38u);
    // The SPS begins at 5, after the codec byte and its own four-byte length, and ends at 25.
    const auto sps = Bytes(h264.begin() + 5, h264.begin() + 25);
    const auto pps = hexBytes("68EE3C80");
    EXPECT_EQ(DisplayFormatPayload::encode(Codec::h264, sps, pps), h264);
    const Bytes empty;
    // Leaving the VPS out and passing an empty one must give the same bytes, a zero length in both
    // cases.
    EXPECT_EQ(DisplayFormatPayload::encode(Codec::h264, sps, pps, std::span<const uint8_t>(empty)), h264);
    EXPECT_EQ(DisplayFormatPayload::decode(h264),
              (DisplayFormatPayload::Decoded{Codec::h264, sps, pps, {}, CaptureMode::mirror}));

    const auto hevc = hexBytes(kHevcFormat);
    // The sets go out as SPS, PPS, VPS, so the VPS comes last even for HEVC.
    const DisplayFormatPayload::Decoded expected{Codec::hevc, hexBytes("420101"), hexBytes("4401"),
                                                 hexBytes("40010C01"), CaptureMode::virtual_};
    EXPECT_EQ(DisplayFormatPayload::encode(Codec::hevc, expected.sps, expected.pps,
                                           std::span<const uint8_t>(expected.vps), CaptureMode::virtual_),
              hevc);
    EXPECT_EQ(DisplayFormatPayload::decode(hevc), expected);
}

TEST(DisplayFormatPayloadTest, DecoderEdges) {
    struct Row {
        const char* name;
        const char* hex;
        bool decodes;
        CaptureMode mode = CaptureMode::mirror;
    };
    // The smallest payload is 13 bytes: the codec and three zero lengths, with the mode byte
    // optional. In the PPS row nine bytes are claimed with five left. FFFFFFF0 would be -16 if
    // read as signed and could then slip under an upper bound, so lengths have to be compared
    // unsigned.
    const Row rows[] = {
        {"12 bytes", "00 00000000 00000000 000000", false},
        {"13 bytes, empty sets, no mode byte", "00 00000000 00000000 00000000", true},
        {"codec 2", "02 00000000 00000000 00000000 01", false},
        {"SPS past the end", "00 00000005 AABB 00000000 00000000", false},
        {"SPS length FFFFFFF0", "00 FFFFFFF0 00000000 00000000 00", false},
        {"PPS past the end", "00 00000001 AA 00000009 00000000 00", false},
        {"PPS length FFFFFFF0", "00 00000001 AA FFFFFFF0 00000000 00", false},
        {"VPS past the end", "01 00000001 AA 00000001 BB 00000004 CC", false},
        {"VPS length FFFFFFF0", "01 00000001 AA 00000001 BB FFFFFFF0 CC", false},
        {"ends inside the VPS length", "00 00000001 AA 00000001 BB 000000", false},
        {"mode byte absent", "00 00000001 AA 00000001 BB 00000000", true},
        {"mode byte 1", "00 00000001 AA 00000001 BB 00000000 01", true, CaptureMode::virtual_},
        {"mode byte 2 reads as mirror", "00 00000001 AA 00000001 BB 00000000 02", true},
        {"bytes after the mode ignored", "00 00000001 AA 00000001 BB 00000000 01 FF", true, CaptureMode::virtual_},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = DisplayFormatPayload::decode(hexBytes(row.hex));
        // A mismatch here ends the whole test, so the rows after it are not run.
        ASSERT_EQ(decoded.has_value(), row.decodes);
        if (decoded) EXPECT_EQ(decoded->captureMode, row.mode);
    }
}

TEST(DisplayWireTest, ReadersAreBigEndianFromTheSlicesOwnFirstByte) {
    const auto bytes = hexBytes("FF 0102 03040506 0708090A0B0C0D0E");
    // The slice skips the FF, so offset 0 must read 0102 and not FF01. It is 14 bytes long, which
    // makes 6 the last offset where eight bytes fit.
    const auto slice = std::span(bytes).subspan(1);
    EXPECT_EQ(DisplayWire::readUInt16(slice, 0), 0x0102);
    EXPECT_EQ(DisplayWire::readUInt32(slice, 2), 0x03040506u);
    EXPECT_EQ(DisplayWire::readUInt64(slice, 6), 0x0708090A0B0C0D0Eull);
    // Past the end, even from an offset near the top of the range, reads nothing.
    EXPECT_EQ(DisplayWire::readUInt64(slice, 7), 0u);
    // Adding 4 to this offset wraps round to 2, so a bounds check written as offset + 4 <= size
    // would wrongly pass.
    EXPECT_EQ(DisplayWire::readUInt32(slice, SIZE_MAX - 1), 0u);
}

}  // namespace
