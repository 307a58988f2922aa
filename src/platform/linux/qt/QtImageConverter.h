#pragma once

#include "platform/Pasteboard.h"

namespace platform {

// Image bytes of any format Qt's image readers know (PNG, TIFF, JPEG, BMP, ...) as PNG bytes,
// through QImage. Needs no display.
class QtImageConverter final : public ImageConverter {
public:
    std::optional<Bytes> pngData(const Bytes& image) override;
};

}  // namespace platform
