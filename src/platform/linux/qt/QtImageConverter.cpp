/*
 * Re-encodes an in-memory picture as PNG by decoding it into a QImage and saving that into a byte
 * buffer; bytes that fail either step give nullopt.
 */
#include "platform/linux/qt/QtImageConverter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <limits>

namespace platform {

std::optional<Bytes> QtImageConverter::pngData(const Bytes& image) {
    // loadFromData counts in int, so a larger size would not survive the cast.
    if (image.empty() || image.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    QImage decoded;
    if (!decoded.loadFromData(image.data(), static_cast<int>(image.size()))) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.save(&buffer, "PNG")) return std::nullopt;
    return Bytes(png.begin(), png.end());
}

}  // namespace platform
