/*
 * Draws icons into a 64-pixel square, once from an image file and once from a window's raw pixels,
 * then decodes the PNG and probes single pixels. Sources that cannot be drawn must give no PNG.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "platform/Files.h"
#include "platform/linux/qt/QtIconRenderer.h"
#include "support/TempHome.h"

namespace platform {
namespace {

// Bytes that cannot be read leave a null image of size 0 × 0, so the callers' size checks fail
// before any pixel is looked at.
QImage decoded(const Bytes& bytes) {
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    return image;
}

TEST(QtIconRenderer, FitsAnIconIntoAClearSquare) {
    TempHome home;
    const std::string wide = home.path() + "/wide.png";
    QImage source(128, 32, QImage::Format_ARGB32);
    source.fill(QColor(255, 0, 0, 255));
    ASSERT_TRUE(source.save(QString::fromStdString(wide), "PNG"));
    ASSERT_TRUE(files::atomicWrite(home.path() + "/junk.png", "not an image"));

    QtIconRenderer renderer;
    const auto png = renderer.squarePNG(wide, 64);
    ASSERT_TRUE(png);
    const QImage back = decoded(*png);
    ASSERT_EQ(back.size(), QSize(64, 64));
    EXPECT_TRUE(back.hasAlphaChannel());
    // 128 × 32 halves to 64 × 16, placed at (64 - 16) / 2 = 24, so it fills rows 24 to 39; row 32
    // is inside, rows 2 and 61 outside.
    EXPECT_EQ(back.pixelColor(32, 32), QColor(255, 0, 0, 255)) << "the picture, centred";
    EXPECT_EQ(back.pixelColor(32, 2).alpha(), 0) << "clear above the 64x16 band";
    EXPECT_EQ(back.pixelColor(32, 61).alpha(), 0);

    EXPECT_FALSE(renderer.squarePNG(home.path() + "/junk.png", 64));
    EXPECT_FALSE(renderer.squarePNG(home.path() + "/missing.png", 64));
    EXPECT_FALSE(renderer.squarePNG(wide, 0));
}

// A window's own picture (straight-alpha ARGB) comes out the same way; one whose pixels do not
// match its size is no picture.
TEST(QtIconRenderer, DrawsAWindowsIconIntoTheSquare) {
    QtIconRenderer renderer;
    WindowIcon icon{32, 16, std::vector<uint32_t>(32 * 16, 0xFF00FF00u)};
    const auto png = renderer.squarePNG(icon, 64);
    ASSERT_TRUE(png);
    const QImage back = decoded(*png);
    ASSERT_EQ(back.size(), QSize(64, 64));
    EXPECT_EQ(back.pixelColor(32, 32), QColor(0, 255, 0, 255));
    // A 2:1 icon can fill at most 32 rows of the square, 16 to 47.
    EXPECT_EQ(back.pixelColor(32, 2).alpha(), 0);
    icon.argb.pop_back();
    EXPECT_FALSE(renderer.squarePNG(icon, 64));
    EXPECT_FALSE(renderer.squarePNG(WindowIcon{}, 64));
}

}  // namespace
}  // namespace platform
