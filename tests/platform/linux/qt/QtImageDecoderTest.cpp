/*
 * Encodes pictures with a known red and blue half and hands them to the decoder, either as bytes
 * in memory or as a file path. The tests check the size read from the header, the scaled RGBA
 * pixels, and nullopt for input that cannot be read.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <thread>

#include "platform/linux/qt/QtImageDecoder.h"

namespace platform {
namespace {

Bytes encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(bytes.begin(), bytes.end());
}

// Left half red, right half blue.
QImage halves(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // Everything starts blue and the loop then paints the first w / 2 columns red.
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w / 2; ++x) image.setPixelColor(x, y, QColor(255, 0, 0));
    }
    return image;
}

TEST(QtImageDecoder, ReadsTheHeaderSizeOfEachFormat) {
    QtImageDecoder decoder;
    for (const char* format : {"PNG", "JPEG", "BMP"}) {
        const auto data = encoded(halves(1000, 750), format);
        // The source holds a pointer to `data`, so the bytes must stay alive during the call.
        EXPECT_EQ(decoder.pixelSize({&data, {}}), (PixelSize{1000, 750})) << format;
    }
    const Bytes junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const Bytes empty;
    EXPECT_EQ(decoder.pixelSize({&junk, {}}), std::nullopt);
    EXPECT_EQ(decoder.pixelSize({&empty, {}}), std::nullopt);
    // With a null byte pointer the path is the source, and here it names no file.
    EXPECT_EQ(decoder.pixelSize({nullptr, "/nonexistent/picture.png"}), std::nullopt);
    EXPECT_EQ(decoder.decodeScaled({&junk, {}}, 10, 10), std::nullopt);
}

TEST(QtImageDecoder, DecodesScaledIntoRgbaRowsOffTheMainThread) {
    QtImageDecoder decoder;
    const auto data = encoded(halves(1000, 500), "PNG");
    std::optional<DecodedImage> image;
    std::thread worker([&] { image = decoder.decodeScaled({&data, {}}, 250, 125); });
    // The join orders the worker's write to `image` before the reads below, so no lock is needed.
    worker.join();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 250);
    EXPECT_EQ(image->height, 125);
    ASSERT_EQ(image->rgba.size(), 250u * 125u * 4u);
    const auto pixel = [&](int x, int y) {
        // Rows are packed without padding: pixel (10, 60) starts at (60 * 250 + 10) * 4 = 60040.
        const auto* p = image->rgba.data() + (static_cast<size_t>(y) * 250 + static_cast<size_t>(x)) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Both probes stay far from the seam at column 125, where scaling may blend red and blue.
    EXPECT_EQ(pixel(10, 60), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(240, 60), (std::vector<int>{0, 0, 255, 255}));
}

TEST(QtImageDecoder, ReadsALocalFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("shot.jpg");
    ASSERT_TRUE(halves(640, 480).save(path, "JPEG"));
    QtImageDecoder decoder;
    const ImageSource source{nullptr, path.toStdString()};
    EXPECT_EQ(decoder.pixelSize(source), (PixelSize{640, 480}));
    // JPEG is lossy, so only the size is compared here, not exact colours.
    const auto image = decoder.decodeScaled(source, 240, 180);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 240);
    EXPECT_EQ(image->height, 180);
}

}  // namespace
}  // namespace platform
