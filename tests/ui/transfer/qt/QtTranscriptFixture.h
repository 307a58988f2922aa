/*
 * Builds sample content for transcript tests: PNG pictures drawn in memory, a thumbnail cache
 * wired into a QtTransferWorld, and text, file and image items. The item builders derive ownership
 * from the source device, so the two cannot disagree.
 */
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <string>

#include "platform/linux/qt/QtImageDecoder.h"
#include "transfer/store/MacTransferItem.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/qt/QtTransferFixture.h"

namespace transfer_qt_test {

// A picture with a diagonal band, as PNG bytes.
inline platform::Bytes pngPicture(int w, int h, QColor a = QColor(40, 120, 200), QColor b = QColor(240, 180, 60)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(a);
    QPainter p(&image);
    // A twelfth of the width, but at least 4: 120 wide gives 10, while 24 would give 2 and gets 4.
    p.setPen(QPen(b, std::max(4, w / 12)));
    p.drawLine(0, h, w, 0);
    // The painter must let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return platform::Bytes(bytes.begin(), bytes.end());
}

// A thumbnail cache on Qt's decoder and the world's queues, handed to the world's window.
struct SharedThumbnails {
    explicit SharedThumbnails(QtTransferWorld& world)
        : cache(TransferThumbnailCache::make({world.executor.get(), std::make_shared<platform::QtImageDecoder>()})) {
        // The controller reads this member through a callback, so a cache given after the world is
        // built is still found. The world shares ownership, so the cache outlives this struct if
        // need be.
        world.thumbnails = cache;
    }
    std::shared_ptr<TransferThumbnailCache> cache;
};

inline MacTransferItem textFrom(std::string id, std::string text, double at, TransferSourceDevice source) {
    // Only items from the mac count as one's own; the other builders follow the same rule.
    const bool mine = source == TransferSourceDevice::mac;
    return {std::move(id), MacTransferItem::Text{std::move(text)}, mine, at, source};
}

inline MacTransferItem fileFrom(std::string id, std::string name, std::optional<std::string> url, int64_t bytes,
                                double at, TransferSourceDevice source) {
    const bool mine = source == TransferSourceDevice::mac;
    return {std::move(id), MacTransferItem::File{std::move(name), std::move(url), bytes}, mine, at, source};
}

inline MacTransferItem imageFrom(std::string id, platform::Bytes preview, std::optional<std::string> url, double at,
                                 TransferSourceDevice source) {
    const bool mine = source == TransferSourceDevice::mac;
    return {std::move(id), MacTransferItem::Image{std::move(preview), std::move(url)}, mine, at, source};
}

}  // namespace transfer_qt_test
