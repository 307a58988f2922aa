// The unit splitters of compressed video, byte for byte.
#include <gtest/gtest.h>

#include "platform/VideoCompression.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(VideoCompressionTest, StartCodesOfThreeAndFourBytesBecomeLengths) {
    // The 0x09 before the first start code is dropped. The units 67 42, 68 and 65 AA BB get the
    // lengths 2, 1 and 3; the zero that opens a four-byte start code belongs to the code, or 68
    // would count two bytes.
    const Bytes in = {0x09, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0xAA, 0xBB};
    EXPECT_EQ(platform::startCodesToLengthPrefixed(in),
              (Bytes{0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 3, 0x65, 0xAA, 0xBB}));
    EXPECT_TRUE(platform::startCodesToLengthPrefixed(Bytes{0x65, 0x88}).empty());  // no start code
}

TEST(VideoCompressionTest, LengthPrefixedUnitsSplitAndAnOverrunIsRefused) {
    // The prefix says 0x100 = 256 bytes but one follows.
    const Bytes in = {0, 0, 1, 0x00, 0x41};
    EXPECT_FALSE(platform::splitLengthPrefixedUnits(in));
    // 0x012C = 300, a length that needs two bytes of the prefix.
    Bytes unit300 = {0, 0, 1, 0x2C};
    unit300.resize(4 + 300, 7);
    const auto units = platform::splitLengthPrefixedUnits(unit300);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    EXPECT_EQ((*units)[0].size(), 300u);
    // Three bytes cannot hold a four-byte prefix.
    EXPECT_FALSE(platform::splitLengthPrefixedUnits(Bytes{0, 0, 0}));
}

TEST(PixelBufferPoolTest, BuffersComeBackForReuseAndOutliveThePool) {
    auto pool = platform::PixelBufferPool::make(64, 32, platform::PixelBuffer::Format::yuv420FullRange, 2);
    const uint8_t* first = nullptr;
    {
        auto a = pool->take();
        EXPECT_EQ(a->planes[0].size(), 64u * 32u);
        // Chroma has 32 pairs of two bytes in each of 16 rows.
        EXPECT_EQ(a->planes[1].size(), 64u * 16u);
        first = a->planes[0].data();
    }
    auto again = pool->take();
    // The same address shows that the memory was reused.
    EXPECT_EQ(again->planes[0].data(), first);
    EXPECT_EQ(pool->made(), 1u);
    pool.reset();
    again->planes[0][0] = 1;  // still valid; freed when let go
    EXPECT_STREQ(platform::fourCC(platform::PixelBuffer::Format::yuv420VideoRange), "420v");
}

}  // namespace
