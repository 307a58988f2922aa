/*
 * Answers two questions about a picture given as bytes or as a path: how large it is, and what its
 * pixels are at a requested size. Both calls build a fresh Reader, which leaves its `reader` null
 * when it cannot set up the source, so that is tested before canRead(). The pixels then pass
 * through scaling, conversion to RGBA and a row-by-row copy into one packed vector.
 */
#include "platform/linux/qt/QtImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {

// A reader over the source; the bytes are only borrowed for the reader's lifetime.
struct Reader {
    // Order matters: members are destroyed last to first, so the image reader goes before the
    // buffer it reads from.
    QByteArray bytes;
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader;

    explicit Reader(const ImageSource& source) {
        if (source.data) {
            if (source.data->empty() || source.data->size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
                return;
            }
            bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(source.data->data()),
                                            static_cast<qsizetype>(source.data->size()));
            buffer.setData(bytes);
            if (!buffer.open(QIODevice::ReadOnly)) return;
            reader = std::make_unique<QImageReader>(&buffer);
        } else {
            if (source.path.empty()) return;
            reader = std::make_unique<QImageReader>(QString::fromStdString(source.path));
        }
        // Qt's own allocation limit stays: a format that cannot scale while decoding (PNG) is
        // decoded whole first, and a picture too large for that reads as undecodable.
    }
};

}  // namespace

std::optional<PixelSize> QtImageDecoder::pixelSize(const ImageSource& source) {
    Reader r(source);
    if (!r.reader || !r.reader->canRead()) return std::nullopt;
    // Asked of the reader without reading the image; a format that cannot tell gives an invalid
    // size, hence nullopt.
    const QSize size = r.reader->size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1) return std::nullopt;
    return PixelSize{size.width(), size.height()};
}

std::optional<DecodedImage> QtImageDecoder::decodeScaled(const ImageSource& source, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    Reader r(source);
    if (!r.reader || !r.reader->canRead()) return std::nullopt;
    r.reader->setScaledSize(QSize(width, height));
    r.reader->setQuality(100);  // smooth scaling
    QImage image = r.reader->read();
    if (image.isNull()) return std::nullopt;
    // The output must be exactly the size asked for, since the copy below takes its row length and
    // row count from width and height.
    if (image.width() != width || image.height() != height) {
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) return std::nullopt;
    DecodedImage out;
    out.width = width;
    out.height = height;
    // Four bytes a pixel: a 3 by 2 picture has 12-byte rows, its second row starts at offset 12,
    // and 24 bytes are stored.
    const size_t row = static_cast<size_t>(width) * 4;
    out.rgba.resize(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.rgba.data() + row * static_cast<size_t>(y), image.constScanLine(y), row);
    }
    return out;
}

}  // namespace platform
