#pragma once

#include <optional>

#include "platform/Geometry.h"

// Which part of a captured window's buffer holds the window's content: the capture service may
// hand a window back with black margins round it, and the reported content rectangle (points)
// says where the window really is. Pure; any thread.
struct WindowCaptureContentPolicy {
    static constexpr double minimumBufferSide = 64;
    static constexpr double fillTolerance = 4;

    // The crop in buffer pixels, or none when the whole buffer is to be used (it already shows
    // only the content, or no crop is sensible).
    static std::optional<platform::Rect> contentPixelRect(platform::Rect contentRect, double scaleFactor,
                                                          int bufferWidth, int bufferHeight);
};
