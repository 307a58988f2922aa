#pragma once

#include "platform/ImageDecoder.h"

namespace platform {

// Image files through Qt's image readers. Uses QImage only (never QPixmap), which Qt allows on
// any thread, and lets the reader scale while it decodes, so a large JPEG is never held whole.
class QtImageDecoder final : public ImageDecoder {
public:
    std::optional<PixelSize> pixelSize(const ImageSource& source) override;
    std::optional<DecodedImage> decodeScaled(const ImageSource& source, int width, int height) override;
};

}  // namespace platform
