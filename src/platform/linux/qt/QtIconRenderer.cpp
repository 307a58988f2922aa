#include "platform/linux/qt/QtIconRenderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>

namespace platform {

namespace {

// An icon file is small; a huge one is no icon and must not take the memory.
constexpr qint64 kMaxFileBytes = 8 << 20;
constexpr int kMaxSide = 1024;

}  // namespace

std::optional<Bytes> QtIconRenderer::squarePNG(const std::string& imageFile, int side) {
    if (side <= 0 || side > kMaxSide) return std::nullopt;
    QImageReader reader(QString::fromStdString(imageFile));
    if (reader.device() == nullptr || reader.device()->size() > kMaxFileBytes) return std::nullopt;
    // A vector image is drawn at the size wanted rather than scaled up from its own. (Qt's
    // allocation limit keeps a bitmap that claims a huge size from taking the memory.)
    const QSize natural = reader.size();
    if ((reader.format() == "svg" || reader.format() == "svgz") && natural.isValid() && !natural.isEmpty()) {
        reader.setScaledSize(natural.scaled(side, side, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return squareOf(image, side);
}

std::optional<Bytes> QtIconRenderer::squarePNG(const WindowIcon& icon, int side) {
    if (side <= 0 || side > kMaxSide || icon.width <= 0 || icon.height <= 0 || icon.width > kMaxSide ||
        icon.height > kMaxSide ||
        icon.argb.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height)) {
        return std::nullopt;
    }
    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < icon.width; ++x) row[x] = icon.argb[static_cast<size_t>(y) * icon.width + x];
    }
    return squareOf(image, side);
}

std::optional<Bytes> QtIconRenderer::squareOf(const QImage& image, int side) {
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG")) return std::nullopt;
    return Bytes(png.begin(), png.end());
}

}  // namespace platform
