// Picture conversion: the screen's BGRX into 4:2:0 by the fast path agrees with libswscale, in
// both ranges, and known colours land where BT.709 puts them.
#include <gtest/gtest.h>

#include <random>

#include "platform/linux/ffmpeg/PictureConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using platform::PixelBuffer;
using platform::ffmpeg::PictureConverter;
using platform::ffmpeg::PicturePlanes;

// Wraps the pixels without copying them, so the vector must outlive the result. Each pixel takes
// four bytes, blue, green, red and one that BGR0 ignores.
PicturePlanes bgrx(const std::vector<uint8_t>& pixels, int w, int h) {
    PicturePlanes p;
    p.data[0] = pixels.data();
    p.strides[0] = w * 4;
    p.width = w;
    p.height = h;
    p.pixelFormat = AV_PIX_FMT_BGR0;
    return p;
}

// The parameter is the range of the output, so each TEST_P body runs once for full and once for
// video range.
class PictureConverterTest : public ::testing::TestWithParam<PixelBuffer::Format> {};

TEST_P(PictureConverterTest, FastPathAgreesWithSwscale) {
    const int w = 63, h = 35;  // odd on purpose
    std::mt19937 random(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
    // Blocks of one colour, so 2×2 averaging and filtering see the same values.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The seed depends only on the 4×4 block, so its 16 pixels draw the same three bytes:
            // (5, 2) and (7, 3) both use seed 1, (5, 6) uses 101. x / 4 stays below 16, so the
            // factor 100 keeps the rows of blocks apart.
            std::mt19937 block(static_cast<unsigned>((y / 4) * 100 + x / 4));
            for (int c = 0; c < 3; ++c) pixels[static_cast<size_t>((y * w + x) * 4 + c)] = static_cast<uint8_t>(block());
        }
    }
    auto fast = PixelBuffer::make(w, h, GetParam());
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(bgrx(pixels, w, h), fast));
    // libswscale into planar 4:2:0 (no fast path there).
    std::vector<uint8_t> y(static_cast<size_t>(w * h)), u(static_cast<size_t>(32 * 18)), v(u.size());
    uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
    // Chroma is rounded up for odd sizes, 63 × 35 giving 32 × 18, so the last column and row have
    // samples too.
    const int strides[4] = {w, 32, 32, 0};
    PictureConverter reference;
    const bool full = GetParam() == PixelBuffer::Format::yuv420FullRange;
    ASSERT_TRUE(reference.convert(bgrx(pixels, w, h), planes, strides, w, h, AV_PIX_FMT_YUV420P, full));
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            // The fast picture is indexed by its own stride, which may be wider than the 63 bytes
            // of a reference row.
            ASSERT_NEAR(fast.planes[0][static_cast<size_t>(yy * fast.strides[0] + xx)], y[static_cast<size_t>(yy * w + xx)], 2)
                << xx << "," << yy;
        }
    }
    // A chroma sample covers 2×2 pixels, so a block is two samples wide; steps of two take the
    // first of each, as sample 2 covers pixels 4 and 5 of the second block.
    for (int yy = 0; yy < h / 2; yy += 2) {  // inside the blocks
        for (int xx = 0; xx < w / 2; xx += 2) {
            // Cb and Cr alternate in the second plane, two bytes per sample, while the reference
            // keeps them in separate planes.
            const auto cb = fast.planes[1][static_cast<size_t>(yy * fast.strides[1] + 2 * xx)];
            const auto cr = fast.planes[1][static_cast<size_t>(yy * fast.strides[1] + 2 * xx + 1)];
            ASSERT_NEAR(cb, u[static_cast<size_t>(yy * 32 + xx)], 3) << xx << "," << yy;
            ASSERT_NEAR(cr, v[static_cast<size_t>(yy * 32 + xx)], 3) << xx << "," << yy;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, PictureConverterTest,
                         ::testing::Values(PixelBuffer::Format::yuv420FullRange,
                                           PixelBuffer::Format::yuv420VideoRange));

TEST(PictureConverterColours, WhiteBlackAndRedInBothRanges) {
    // Two white columns, then two black ones: each 2×2 chroma block holds a single colour and
    // nothing is averaged across the edge.
    const std::vector<uint8_t> pixels = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto full = PixelBuffer::make(4, 2, PixelBuffer::Format::yuv420FullRange);
    auto video = PixelBuffer::make(4, 2, PixelBuffer::Format::yuv420VideoRange);
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(bgrx(pixels, 4, 2), full));
    ASSERT_TRUE(converter.convert(bgrx(pixels, 4, 2), video));
    EXPECT_EQ(full.planes[0][0], 255);
    EXPECT_EQ(full.planes[0][2], 0);
    // Video range puts white at 235 and black at 16 instead of 255 and 0.
    EXPECT_EQ(video.planes[0][0], 235);
    EXPECT_EQ(video.planes[0][2], 16);
    for (const auto* b : {&full, &video}) {
        // White and black carry no colour, so both chroma values sit at the midpoint, 128, in
        // either range.
        for (const auto c : b->planes[1]) EXPECT_NEAR(c, 128, 1);
    }
    const std::vector<uint8_t> red = {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
    auto r = PixelBuffer::make(2, 2, PixelBuffer::Format::yuv420FullRange);
    ASSERT_TRUE(converter.convert(bgrx(red, 2, 2), r));
    EXPECT_EQ(r.planes[0][0], 54);   // 0.2126 × 255
    EXPECT_EQ(r.planes[1][0], 99);   // 128 − 0.1146 × 255
    EXPECT_EQ(r.planes[1][1], 255);  // 128 + 0.5 × 255, clamped
}

}  // namespace
