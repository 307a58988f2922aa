/*
 * Checks the two message codecs of the display stream, DisplayControl and DisplayDownlink, against
 * bytes written by hand. In both, the first byte is the op that selects the layout, and multi-byte
 * integers are big-endian. The golden tests run the shared tables through encode and decode, so a
 * mistake made alike in both directions still shows. The edge tables then feed the decoders short,
 * overlong and unknown input, where a refusal is an empty optional.
 */
#include <gtest/gtest.h>

#include <set>

#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayGoldenFrames.h"
#include "support/HexBytes.h"

namespace {

using C = DisplayControl;
using D = DisplayDownlink;

TEST(DisplayControlTest, GoldenRowsEncodeToTheirBytesAndDecodeBack) {
    // A set, because touchDrag has two golden rows: 27 rows give 26 different ops. A size of 26
    // with 1 as the smallest and 26 as the largest leaves no room for a gap.
    std::set<uint8_t> ops;
    for (const auto& row : controlGoldenRows()) {
        SCOPED_TRACE(row.name);
        const auto bytes = hexBytes(row.hex);
        EXPECT_EQ(row.message.encode(), bytes);
        EXPECT_EQ(C::decode(bytes), row.message);
        EXPECT_EQ(bytes[0], platform::rawValue(row.message.op()));
        // At least the minimum, not equal to it: the touchDrag row with dtMs has 12 bytes while
        // the minimum for that op is 10.
        EXPECT_GE(bytes.size(), C::minimumLength(row.message.op()));
        ops.insert(bytes[0]);
    }
    EXPECT_EQ(ops.size(), 26u);  // every op 1 to 26 has its row
    EXPECT_EQ(*ops.begin(), 1);
    EXPECT_EQ(*ops.rbegin(), 26);
}

TEST(DisplayControlTest, EveryMessageCutShortOfItsMinimumDecodesToNothing) {
    for (const auto& row : controlGoldenRows()) {
        SCOPED_TRACE(row.name);
        const auto bytes = hexBytes(row.hex);
        const size_t minimum = C::minimumLength(row.message.op());
        // Starts at 1 because the empty input has its own row in DecoderEdges. For messages that
        // are a lone op byte, such as stop, the loop does not run.
        for (size_t n = 1; n < minimum; ++n) {
            EXPECT_EQ(C::decode(std::span(bytes).first(n)), std::nullopt) << n;
        }
        // One extra byte is harmless even for the 10-byte touchDrag, whose optional dtMs needs
        // two.
        auto longer = bytes;
        longer.push_back(0xEE);  // a trailing byte is ignored
        EXPECT_EQ(C::decode(longer), row.message);
    }
}

TEST(DisplayControlTest, DecoderEdges) {
    struct Row {
        const char* name;
        const char* hex;
        std::optional<DisplayControl> expected;
    };
    // Worked values: 0AAC is 2732, 0800 is 2048 and 3C is 60. A touchDrag is refused at 9 bytes,
    // has no dtMs at 10 or 11, and at 12 reads 01F4 as 500. The media bytes are signed, so FF is
    // -1 and 80 is -128, while flags are true for any non-zero byte.
    const Row rows[] = {
        {"empty", "", std::nullopt},
        {"op 0", "00 01 02 03 04 05", std::nullopt},
        {"op 27", "1B 01 02 03 04 05", std::nullopt},
        {"op 255", "FF", std::nullopt},
        {"start of 5 bytes", "01 0AAC 0800", std::nullopt},
        {"start of 6 bytes", "01 0AAC 0800 3C", C::start(2732, 2048, 60)},
        {"start of 7 bytes", "01 0AAC 0800 3C 99", C::start(2732, 2048, 60)},
        {"stop alone", "02", C::stop()},
        {"wifiKeepAwake alone", "1A", C::wifiKeepAwake()},
        {"touchDrag of 9 bytes", "10 02 3F000000 3DCCCC", std::nullopt},
        {"touchDrag of 10 bytes", "10 02 3F000000 3DCCCCCD", C::touchDrag(2, 0.5f, 0.1f)},
        {"touchDrag of 11 bytes", "10 02 3F000000 3DCCCCCD 00", C::touchDrag(2, 0.5f, 0.1f)},
        {"touchDrag of 12 bytes", "10 05 3F000000 3DCCCCCD 01F4", C::touchDrag(5, 0.5f, 0.1f, 500)},
        {"button 7 is the right one", "04 07 00", C::button(7, false)},
        {"down 7 is pressed", "04 00 07", C::button(0, true)},
        {"mediaVolume FF is -1", "0C FF", C::mediaVolume(-1)},
        {"mediaSeek 80 is -128", "0D 80", C::mediaSeek(-128)},
        {"hello any non-zero", "08 02", C::hello(true)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(C::decode(hexBytes(row.hex)), row.expected);
    }
    EXPECT_TRUE(C::decode(hexBytes("04 07 00"))->as<C::Button>()->isRight());
    EXPECT_FALSE(C::decode(hexBytes("04 00 01"))->as<C::Button>()->isRight());
    // A flag read as true from 7 goes out again as 1.
    EXPECT_EQ(C::decode(hexBytes("04 00 07"))->encode(), hexBytes("04 00 01"));
}

TEST(DisplayControlTest, RenderStatsNeedsAll47Bytes) {
    // Picked by position, so the next line stops the test if rows are inserted before renderStats
    // or reordered.
    const auto& golden = controlGoldenRows()[6];
    ASSERT_EQ(golden.message.op(), DisplayControlOp::renderStats);
    const auto bytes = hexBytes(golden.hex);
    // 47 is the op byte, four 32-bit counters, three 16-bit values and three 64-bit times: 1 + 16
    // + 6 + 24.
    ASSERT_EQ(bytes.size(), 47u);
    EXPECT_EQ(C::decode(std::span(bytes).first(46)), std::nullopt);
    const auto stats = C::decode(bytes);
    ASSERT_TRUE(stats);
    const auto* s = stats->as<C::RenderStats>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->recv, 60u);
    EXPECT_EQ(s->layerDropped, 2u);
    EXPECT_EQ(s->gapMaxms, 120u);
    EXPECT_EQ(s->lastEncodedMs, 0x0000'0123'4567'89ABull);
    // A value this close to the top of the range would be changed by a reader that narrowed it.
    EXPECT_EQ(s->sentAtMs, 0xFFFF'FFFF'FFFF'FFFEull);
}

TEST(DisplayControlTest, OpValuesAreOneToTwentySix) {
    EXPECT_EQ(platform::fromRaw<DisplayControlOp>(0), std::nullopt);
    EXPECT_EQ(platform::fromRaw<DisplayControlOp>(1), DisplayControlOp::start);
    EXPECT_EQ(platform::fromRaw<DisplayControlOp>(16), DisplayControlOp::touchDrag);
    EXPECT_EQ(platform::fromRaw<DisplayControlOp>(26), DisplayControlOp::wifiKeepAwake);
    EXPECT_EQ(platform::fromRaw<DisplayControlOp>(27), std::nullopt);
    EXPECT_EQ(C::minimumLength(DisplayControlOp::renderStats), 47u);
    // Op, one byte and two floats make 10; the optional dtMs is not part of the minimum.
    EXPECT_EQ(C::minimumLength(DisplayControlOp::touchDrag), 10u);
    EXPECT_EQ(C::minimumLength(DisplayControlOp::hotZoneConfig), 3u);
}

TEST(DisplayDownlinkTest, GoldenRowsEncodeToTheirBytesAndDecodeBack) {
    for (const auto& row : downlinkGoldenRows()) {
        SCOPED_TRACE(row.name);
        const auto bytes = hexBytes(row.hex);
        EXPECT_EQ(row.message.encode(), bytes);
        EXPECT_EQ(D::decode(bytes), row.message);
    }
}

TEST(DisplayDownlinkTest, DecoderEdges) {
    struct Row {
        const char* name;
        const char* hex;
        std::optional<DisplayDownlink> expected;
    };
    // A cursorShape may stop after its 10 fixed bytes, meaning no image, or go on with a four-byte
    // length L and L image bytes. Sizes of 12 and 13 end inside L and are refused. L 0 gives an
    // empty image, which is not the same as no image. With L FFFFFFFF a 32-bit sum of 14 + L would
    // wrap to 13 and seem to fit, so that row must be refused too. Bytes after the image are
    // ignored.
    const Row rows[] = {
        {"empty", "", std::nullopt},
        {"op 0", "00 3F000000 3E800000", std::nullopt},
        {"op 5", "05 01", std::nullopt},
        {"cursor of 8 bytes", "01 3F000000 3E8000", std::nullopt},
        {"screen of 4 bytes", "02 0AAC 08", std::nullopt},
        {"screen with a trailing byte", "02 0AAC 0800 FF", D::screen(2732, 2048)},
        {"screenLock alone", "04", std::nullopt},
        {"screenLock 2 is locked", "04 02", D::screenLock(true)},
        {"screenLock 0", "04 00", D::screenLock(false)},
        {"cursorShape of 9 bytes", "03 05 0020 0020 0004 00", std::nullopt},
        {"cursorShape of 10 bytes", "03 05 0020 0020 0004 0006", D::cursorShape(5, 32, 32, 4, 6)},
        {"cursorShape of 12 bytes", "03 05 0020 0020 0004 0006 0000", std::nullopt},
        {"cursorShape of 13 bytes", "03 05 0020 0020 0004 0006 000000", std::nullopt},
        {"cursorShape L 0", "03 05 0020 0020 0004 0006 00000000",
         D::cursorShape(5, 32, 32, 4, 6, DisplayWire::Bytes{})},
        {"cursorShape L past the end", "03 05 0020 0020 0004 0006 00000003 AABB", std::nullopt},
        {"cursorShape L FFFFFFFF", "03 05 0020 0020 0004 0006 FFFFFFFF AABB", std::nullopt},
        {"cursorShape trailing bytes", "03 05 0020 0020 0004 0006 00000001 AA BB CC",
         D::cursorShape(5, 32, 32, 4, 6, DisplayWire::Bytes{0xAA})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(D::decode(hexBytes(row.hex)), row.expected);
    }
}

TEST(DisplayDownlinkTest, OpValues) {
    EXPECT_EQ(platform::fromRaw<DisplayDownlinkOp>(3), DisplayDownlinkOp::cursorShape);
    EXPECT_EQ(platform::fromRaw<DisplayDownlinkOp>(5), std::nullopt);
    EXPECT_EQ(DisplayCursorShapeID::arrow, 0);
    EXPECT_EQ(D::screenLock(false).op(), DisplayDownlinkOp::screenLock);
}

}  // namespace
