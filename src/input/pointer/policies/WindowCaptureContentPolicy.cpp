/*
 * Turns a capture's reported content rectangle into a crop of its buffer: it scales the rectangle
 * to pixels, intersects it with the buffer, and returns the result only if the crop is large
 * enough and really removes something.
 */
#include "input/pointer/policies/WindowCaptureContentPolicy.h"

#include <algorithm>
#include <cmath>

std::optional<platform::Rect> WindowCaptureContentPolicy::contentPixelRect(platform::Rect content, double scale,
                                                                           int bufferWidth, int bufferHeight) {
    const double bw = bufferWidth;
    const double bh = bufferHeight;
    if (bw < minimumBufferSide || bh < minimumBufferSide) return std::nullopt;
    if (!(content.width > 1) || !(content.height > 1)) return std::nullopt;
    // A factor the capture could not mean is taken as one pixel per point.
    const double s = scale > 0.5 && scale <= 4 ? scale : 1;
    const platform::Rect scaled{content.x * s, content.y * s, content.width * s, content.height * s};
    // Content that overshoots the buffer by more than 2 pixels once scaled is taken to be in
    // pixels already: 800 × 600 at scale 2 would need 1600 × 1200, so in an 800 × 600 buffer it
    // stays unscaled.
    const bool scaledFits = scaled.width <= bw + 2 && scaled.height <= bh + 2 && scaled.x <= bw && scaled.y <= bh;
    const platform::Rect r = scaledFits ? scaled : content;
    // The intersection with the buffer.
    const double x0 = std::max(r.x, 0.0);
    const double y0 = std::max(r.y, 0.0);
    const double x1 = std::min(r.x + r.width, bw);
    const double y1 = std::min(r.y + r.height, bh);
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    const platform::Rect crop{x0, y0, x1 - x0, y1 - y0};
    if (crop.width < bw / 2 || crop.height < bh / 2) return std::nullopt;
    if (std::abs(crop.width - bw) <= fillTolerance && std::abs(crop.height - bh) <= fillTolerance) {
        return std::nullopt;
    }
    return crop;
}
