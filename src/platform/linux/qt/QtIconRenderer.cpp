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
