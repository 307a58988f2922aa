#pragma once

#include "platform/IconRenderer.h"

class QImage;

namespace platform {

// Reads the image with Qt's image readers (PNG, XPM, SVG where Qt's plug-in is there) and
// scales it smoothly into an ARGB square. Needs no display.
class QtIconRenderer final : public IconRenderer {
public:
    std::optional<Bytes> squarePNG(const std::string& imageFile, int side) override;
    std::optional<Bytes> squarePNG(const WindowIcon& icon, int side) override;

private:
    // Scaled to fit and centred on a clear square, as PNG.
    static std::optional<Bytes> squareOf(const QImage& image, int side);
};

}  // namespace platform
