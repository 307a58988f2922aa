#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/PixelBuffer.h"

namespace platform {

// What the screen-capture service can show, for one-off pictures: every display with its pixel
// size and every window (on screen or not) with its owner.
struct ShareableDisplay {
    uint32_t id = 0;
    int width = 0;
    int height = 0;
};
struct ShareableWindow {
    uint32_t id = 0;
    int ownerPID = -1;
    std::optional<std::string> ownerBundleID;
    Rect frame;  // global points
};
struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;
};

// Single pictures of a display or a window, scaled to the size asked, without the cursor, as
// 32-bit BGRA. Safe from any thread.
class Screenshots {
public:
    virtual ~Screenshots() = default;
    // None with the failure's text in `error`.
    virtual std::optional<ShareableContent> shareableContent(std::string* error) = 0;
    virtual std::optional<PixelBuffer> captureDisplay(uint32_t id, int width, int height) = 0;
    virtual std::optional<PixelBuffer> captureWindow(uint32_t id, int width, int height) = 0;
};

}  // namespace platform
