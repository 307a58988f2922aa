#include <gtest/gtest.h>

#include "platform/PngEncoding.h"
#include "platform/linux/x11/X11CursorImages.h"

namespace {

// An XFixes image becomes A, R, G, B bytes; its PNG keeps the size and the pixels' values.
TEST(CursorPngTest, AnXCursorImageIsFingerprintedInOneByteOrderAndEncodesWithItsSize) {
    platform::x11::XCursorImage x;
    x.width = 2;
    x.height = 1;
    x.xhot = 1;
    x.argb = {0x80112233u, 0xFF445566u};
    const auto image = platform::x11::X11CursorImages::imageOf(x);
    EXPECT_EQ(image.argb, (std::vector<uint8_t>{0x80, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66}));
    EXPECT_EQ(image.pointSize, (platform::Size{2, 1}));
    EXPECT_EQ(image.hotSpot, (platform::Point{1, 0}));

    const auto png = platform::encodeCursorPng(image);
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 24u);
    const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8), signature);
    // IHDR: width 2, height 1, 8 bits, RGBA.
    EXPECT_EQ(std::vector<uint8_t>(png->begin() + 16, png->begin() + 26),
              (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 1, 8, 6}));

    // Bytes that do not fill the bitmap, or no bitmap at all, give no PNG.
    auto cut = image;
    cut.argb.pop_back();
    EXPECT_FALSE(platform::encodeCursorPng(cut));
    x.argb.pop_back();
    EXPECT_TRUE(platform::x11::X11CursorImages::imageOf(x).argb.empty());
}

}  // namespace
