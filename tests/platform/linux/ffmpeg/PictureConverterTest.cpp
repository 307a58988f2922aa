// Picture conversion: the screen's BGRX into 4:2:0 by the fast path agrees with libswscale, in
// both ranges, and known colours land where BT.709 puts them.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "platform/linux/ffmpeg/PictureConverter.h"
#include "platform/linux/ffmpeg/YuvConversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using platform::PixelBuffer;
using platform::ffmpeg::PictureConverter;
using platform::ffmpeg::PicturePlanes;

// The planes point into `pixels` and own nothing, so the vector must outlive the conversion. Rows
// are packed, four bytes a pixel.
PicturePlanes bgrx(const std::vector<uint8_t>& pixels, int w, int h) {
    PicturePlanes p;
    p.data[0] = pixels.data();
    p.strides[0] = w * 4;
    p.width = w;
    p.height = h;
    p.pixelFormat = AV_PIX_FMT_BGR0;
    return p;
}

// The parameter is the destination format, which decides between full and video range.
class PictureConverterTest : public ::testing::TestWithParam<PixelBuffer::Format> {};

TEST_P(PictureConverterTest, FastPathAgreesWithSwscale) {
    // Chroma sizes round up: 63 × 35 luma needs (63 + 1) / 2 = 32 by (35 + 1) / 2 = 18 chroma
    // samples.
    const int w = 63, h = 35;  // odd on purpose
    std::mt19937 random(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
    // Blocks of one colour, so 2×2 averaging and filtering see the same values.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The generator restarts from the block's own seed at each pixel, so all pixels of a
            // 4×4 block draw the same three bytes. With 63 columns x / 4 stays below 100, so no
            // two blocks share a seed: pixel (5, 9) gets 2 * 100 + 1 = 201.
            std::mt19937 block(static_cast<unsigned>((y / 4) * 100 + x / 4));
            for (int c = 0; c < 3; ++c)
                pixels[static_cast<size_t>((y * w + x) * 4 + c)] = static_cast<uint8_t>(block());
        }
    }
    auto fast = PixelBuffer::make(w, h, GetParam());
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(bgrx(pixels, w, h), fast));
    // libswscale into planar 4:2:0 (no fast path there).
    std::vector<uint8_t> y(static_cast<size_t>(w * h)), u(static_cast<size_t>(32 * 18)), v(u.size());
    // The reference has separate Cb and Cr planes of 32 × 18, packed without padding, so its
    // strides equal the plane widths.
    uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
    const int strides[4] = {w, 32, 32, 0};
    PictureConverter reference;
    // Both conversions must use the same range, or luma and chroma would differ by far more than
    // the tolerances below.
    const bool full = GetParam() == PixelBuffer::Format::yuv420FullRange;
    ASSERT_TRUE(reference.convert(bgrx(pixels, w, h), planes, strides, w, h, AV_PIX_FMT_YUV420P, full));
    for (int yy = 0; yy < h; ++yy) {
        for (int xx = 0; xx < w; ++xx) {
            // Rows of the converted buffer are stepped by its own stride, which need not equal the
            // width; the reference rows are exactly w bytes.
            ASSERT_NEAR(fast.planes[0][static_cast<size_t>(yy * fast.strides[0] + xx)],
                        y[static_cast<size_t>(yy * w + xx)], 2)
                << xx << "," << yy;
        }
    }
    // A 4×4 colour block covers 2×2 chroma samples, and the even steps pick the first of them,
    // whose source pixels all lie in one block. The bounds 17 and 31 leave out the last row and
    // column, which have only one source row or column because the size is odd.
    for (int yy = 0; yy < h / 2; yy += 2) {  // inside the blocks
        for (int xx = 0; xx < w / 2; xx += 2) {
            // Plane 1 interleaves Cb and Cr, so sample xx starts at byte 2 * xx; for xx = 4 that
            // is byte 8 for Cb and byte 9 for Cr.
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

// The picture is two white columns followed by two black ones, so luma 0 is white, luma 2 is black
// and each 2×2 chroma block holds a single colour.
TEST(PictureConverterColours, WhiteBlackAndRedInBothRanges) {
    const std::vector<uint8_t> pixels = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto full = PixelBuffer::make(4, 2, PixelBuffer::Format::yuv420FullRange);
    auto video = PixelBuffer::make(4, 2, PixelBuffer::Format::yuv420VideoRange);
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(bgrx(pixels, 4, 2), full));
    ASSERT_TRUE(converter.convert(bgrx(pixels, 4, 2), video));
    EXPECT_EQ(full.planes[0][0], 255);
    EXPECT_EQ(full.planes[0][2], 0);
    // Video range keeps luma between 16 and 235, where full range uses 0 to 255.
    EXPECT_EQ(video.planes[0][0], 235);
    EXPECT_EQ(video.planes[0][2], 16);
    // White and black have no colour difference, so chroma sits at its midpoint in either range.
    for (const auto* b : {&full, &video}) {
        for (const auto c : b->planes[1]) EXPECT_NEAR(c, 128, 1);
    }
    const std::vector<uint8_t> red = {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
    auto r = PixelBuffer::make(2, 2, PixelBuffer::Format::yuv420FullRange);
    ASSERT_TRUE(converter.convert(bgrx(red, 2, 2), r));
    EXPECT_EQ(r.planes[0][0], 54);   // 0.2126 × 255
    EXPECT_EQ(r.planes[1][0], 99);   // 128 − 0.1146 × 255
    EXPECT_EQ(r.planes[1][1], 255);  // 128 + 0.5 × 255, clamped
}

// The one-pass conversion against the plain per-pixel loop (the output the encoder was fed
// before) on a table of colours, in 2×2 blocks and with neighbours that differ, at widths that
// use the vectorised runs and the plain tail; both ranges.
TEST(OnePassConversion, MatchesThePlainLoopWithinOneOnAColourTable) {
    // Entries are R, G, B. Extremes, greys, the range limits 16 and 235 and uneven mixes exercise
    // both rounding and clamping.
    const std::vector<std::array<uint8_t, 3>> table = {
        {0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
        {0, 255, 255}, {255, 0, 255},   {128, 128, 128}, {16, 16, 16},  {235, 235, 235}, {1, 2, 3},
        {254, 1, 127}, {12, 200, 34},   {99, 33, 250},   {180, 90, 45}, {64, 0, 192},    {250, 250, 1}};
    // A fixed seed keeps the noise the same in each run, so a failing index can be reproduced.
    std::mt19937 random(11);
    for (const bool full : {true, false}) {
        for (const int w : {96, 70, 33, 2}) {
            const int h = 10;
            std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Half the rows in same-coloured 2×2 blocks, half with every pixel its own.
                    const size_t pick = y < h / 2 ? static_cast<size_t>((y / 2) * 7 + x / 2) : random();
                    // In the block rows the pick depends on x / 2 and y / 2 alone: pixel (5, 2)
                    // gives 1 * 7 + 2 = 9, the entry {16, 16, 16}, as does its neighbour (4, 3).
                    // The modulo wraps picks beyond the table.
                    const auto& c = table[pick % table.size()];
                    uint8_t* p = &pixels[static_cast<size_t>((y * w + x) * 4)];
                    // The table order is turned round into B, G, R. The fourth byte is noise, so
                    // it would show if just one of the passes let it into a sum.
                    p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = static_cast<uint8_t>(random());
                }
            }
            // Bytes in an interleaved chroma row: one Cb, Cr pair for two columns, rounded up.
            // Width 33 needs 17 pairs, so 34 bytes; width 96 needs 96.
            const int cw = (w + 1) / 2 * 2;
            std::vector<uint8_t> y1(static_cast<size_t>(w * h)), y2(y1.size());
            std::vector<uint8_t> c1(static_cast<size_t>(cw * h / 2)), c2(c1.size());
            platform::ffmpeg::bgrxToNv12(pixels.data(), w * 4, w, h, y1.data(), w, c1.data(), cw, full);
            platform::ffmpeg::bgrxToNv12Plain(pixels.data(), w * 4, w, h, y2.data(), w, c2.data(), cw, full);
            // A difference of one is allowed for rounding; anything larger means that the two
            // passes disagree on the arithmetic or on which pixels they read.
            for (size_t i = 0; i < y1.size(); ++i) ASSERT_NEAR(y1[i], y2[i], 1) << "luma " << i << " w " << w;
            for (size_t i = 0; i < c1.size(); ++i) ASSERT_NEAR(c1[i], c2[i], 1) << "chroma " << i << " w " << w;
        }
    }
}

TEST(OnePassConversion, TakesTheVectorisedPassWhereTheProcessorHasIt) {
#if defined(__x86_64__)
    // Only one direction is checked: a processor with AVX2 must get the vectorised pass, while
    // other processors and architectures make no demand.
    if (__builtin_cpu_supports("avx2")) EXPECT_TRUE(platform::ffmpeg::bgrxToNv12IsVectorised());
#endif
    SUCCEED();
}

TEST(OnePassConversion, SplitChromaGivesThePlanarPlanes) {
    const std::vector<uint8_t> nv = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> cb(4), cr(4);
    // The source has two rows of two pairs, four bytes a row; each output row takes two bytes.
    platform::ffmpeg::splitChroma(nv.data(), 4, 2, 2, cb.data(), 2, cr.data(), 2);
    EXPECT_EQ(cb, (std::vector<uint8_t>{1, 3, 5, 7}));
    EXPECT_EQ(cr, (std::vector<uint8_t>{2, 4, 6, 8}));
}

}  // namespace
