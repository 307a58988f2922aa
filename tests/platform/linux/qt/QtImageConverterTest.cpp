/*
 * Feeds BMP and TIFF bytes to the converter and decodes the PNG it returns to compare size and
 * colour. Input that is no complete image must give nothing.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/linux/qt/QtImageConverter.h"
#include "support/HexBytes.h"

namespace platform {
namespace {

QImage decoded(const Bytes& bytes) {
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    return image;
}

// The signature check shows that the output really is PNG; decoding alone would also accept the
// bitmap passed through unchanged.
TEST(QtImageConverter, TurnsABitmapIntoPNG) {
    // One red pixel as a 24-bit BMP: file header, info header, one padded row (B, G, R, pad).
    const Bytes bmp = hexBytes(
        "42 4D 3A 00 00 00 00 00 00 00 36 00 00 00"
        "28 00 00 00 01 00 00 00 01 00 00 00 01 00 18 00 00 00 00 00 04 00 00 00"
        "13 0B 00 00 13 0B 00 00 00 00 00 00 00 00 00 00"
        "00 00 FF 00");
    QtImageConverter converter;
    const auto png = converter.pngData(bmp);
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(Bytes(png->begin(), png->begin() + 8), hexBytes("89 50 4E 47 0D 0A 1A 0A"));
    const QImage back = decoded(*png);
    ASSERT_EQ(back.size(), QSize(1, 1));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(255, 0, 0));
}

TEST(QtImageConverter, ReadsTIFFAsThePasteboardOffersIt) {
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(QColor(0, 128, 255));
    QByteArray tiff;
    // The buffer writes straight into `tiff`, which therefore has to outlive it.
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "TIFF")) << "the TIFF image plugin is missing";
    QtImageConverter converter;
    const auto png = converter.pngData(Bytes(tiff.begin(), tiff.end()));
    ASSERT_TRUE(png);
    const QImage back = decoded(*png);
    EXPECT_EQ(back.size(), QSize(3, 2));
    // The far corner of the 3 × 2 picture shows that the last row and column came through; TIFF
    // and PNG are lossless here, so the colour must match exactly.
    EXPECT_EQ(back.pixelColor(2, 1), QColor(0, 128, 255));
}

TEST(QtImageConverter, BytesThatAreNoImageGiveNothing) {
    QtImageConverter converter;
    EXPECT_FALSE(converter.pngData({}));
    // Starts like a PNG but has no image behind it, so recognising the format is not enough to
    // succeed.
    EXPECT_FALSE(converter.pngData(hexBytes("89 50 4E 47 01 02 03 04")));
    EXPECT_FALSE(converter.pngData(Bytes(100, 0x41)));
}

}  // namespace
}  // namespace platform
