#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/CursorImages.h"
#include "platform/linux/x11/XApi.h"

namespace platform::x11 {

// The current cursor through XFixes on a connection of its own; a point is a pixel on X.
class X11CursorImages final : public CursorImageSource {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11CursorImages> open(const std::string& name = {}, std::string* reason = nullptr,
                                                 XApi& api = realXApi());
    std::optional<CursorImage> currentCursor() override;

    // The image of an XFixes cursor: its pixels as A, R, G, B bytes.
    static CursorImage imageOf(const XCursorImage& image);

private:
    X11CursorImages(std::unique_ptr<XConnection> connection, XApi& api)
        : connection_(std::move(connection)), api_(api) {}
    std::unique_ptr<XConnection> connection_;
    XApi& api_;
    std::mutex mutex_;
};

}  // namespace platform::x11
