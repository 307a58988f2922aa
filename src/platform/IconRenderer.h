#pragma once

#include <optional>
#include <string>

#include "platform/Base64.h"
#include "platform/Workspace.h"

namespace platform {

// Renders an image file as a square PNG with alpha, the picture scaled to fit and centred on a
// clear background; nothing when the file is no image the platform can read.
class IconRenderer {
public:
    virtual ~IconRenderer() = default;
    virtual std::optional<Bytes> squarePNG(const std::string& imageFile, int side) = 0;
    // The same for a window's own icon; nothing when it holds no picture.
    virtual std::optional<Bytes> squarePNG(const WindowIcon& icon, int side) {
        (void)icon;
        (void)side;
        return std::nullopt;
    }
};

}  // namespace platform
