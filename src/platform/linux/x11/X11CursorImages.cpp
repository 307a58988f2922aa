/*
 * Reads the server's current cursor over its own connection and repacks it into a platform image.
 * `open` makes the connection, `currentCursor` fetches under the mutex, and `imageOf` converts
 * without touching shared state.
 */
#include "platform/linux/x11/X11CursorImages.h"

namespace platform::x11 {

std::shared_ptr<X11CursorImages> X11CursorImages::open(const std::string& name, std::string* reason, XApi& api) {
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11CursorImages>(new X11CursorImages(std::move(connection), api));
}

CursorImage X11CursorImages::imageOf(const XCursorImage& image) {
    CursorImage out;
    out.pixelWidth = image.width;
    out.pixelHeight = image.height;
    out.pointSize = {double(image.width), double(image.height)};
    out.hotSpot = {double(image.xhot), double(image.yhot)};
    // Widened before multiplying so a large image does not overflow int; a negative side counts as
    // 0.
    const size_t count = static_cast<size_t>(std::max(0, image.width)) * std::max(0, image.height);
    if (image.argb.size() < count) return out;  // bytes unreadable: no fingerprintable bitmap
    out.argb.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = image.argb[i];
        // Highest byte first whatever the host's byte order: 0x80FF1020 becomes 80, FF, 10, 20.
        out.argb.push_back(static_cast<uint8_t>(pixel >> 24));
        out.argb.push_back(static_cast<uint8_t>(pixel >> 16));
        out.argb.push_back(static_cast<uint8_t>(pixel >> 8));
        out.argb.push_back(static_cast<uint8_t>(pixel));
    }
    return out;
}

std::optional<CursorImage> X11CursorImages::currentCursor() {
    std::lock_guard lock(mutex_);
    const auto image = api_.cursorImage(*connection_);
    if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
    return imageOf(*image);
}

}  // namespace platform::x11
