#pragma once

#include <cstdint>
#include <optional>

#include "display/service/StreamPixelSize.h"
#include "platform/Geometry.h"

// The arithmetic of a stream's setup, free of side effects: the canvas from the tablet's
// request, the frame rate, the canvas aligned to the virtual panel, the band of the canvas the
// panel shows, the crop of a mirror fill, and the bitrate. The session logs and acts on what
// these give; everything here is checked by tables.
namespace StreamPlan {

inline constexpr int64_t even(int64_t x) { return x & ~int64_t{1}; }
// Nearest integer, halves away from zero.
int64_t nint(double x);

// Whether the encoders take a picture of this size (platform/VideoCompression.h).
bool withinEncoderLimits(PixelSize size);

// The tablet's request held to the encoders' limits: a request within them as it is, a larger
// one scaled down by one factor (its aspect kept) to even sides of at least 2. Sides below 2
// stay as asked; the canvas rules deal with them.
PixelSize encodableRequest(uint16_t width, uint16_t height);

// 15 below 16 frames per second, at most 60.
int frameRate(uint8_t fps);

// The request made even on both sides; when either side comes out 0, the main display's pixel
// size (made even) instead, with `fromMainDisplay` set.
struct Canvas {
    PixelSize size;
    bool fromMainDisplay = false;
};
Canvas canvas(uint16_t width, uint16_t height, PixelSize mainDisplayPixels);

// Whether the display size choice's pixels (pw, ph) replace the canvas: a width that differs
// with both sides at least 64, or the same width at least 64 with a height that differs and is
// at least 64.
bool displaySizeApplies(PixelSize canvas, PixelSize chosen);

// The canvas scaled by the quality tier's factor, when 0 < scale < 1 and both scaled sides
// (nearest, made even) are at least 64.
std::optional<PixelSize> scaledCanvas(PixelSize canvas, double scale);

// The canvas height that matches the panel's aspect (width over height): nothing when the
// aspect is 0.1 or less, the rounded height is below 2, or it lies within 4 of the height.
std::optional<int64_t> alignedHeight(PixelSize canvas, double aspect);

// The rectangle of the canvas that the tablet's input maps to when a panel of `panel` pixels is
// drawn into a canvas whose height was `heightBefore` before alignment; the unit rectangle
// when a side is below 2 or the result is not finite and positive.
platform::Rect visibleBand(PixelSize canvas, int64_t heightBefore, PixelSize panel);

// A mirror fill: the part of the main display (in points) that keeps the canvas's aspect, the
// pixel size reported to the tablet for it, and the input rectangle it gives.
struct MirrorFill {
    platform::Rect sourceRect;
    PixelSize reportedSize;
    platform::Rect inputRect;
    double widthShare = 1;   // source width over the display's
    double heightShare = 1;  // source height over the display's
};
std::optional<MirrorFill> mirrorFill(PixelSize canvas, platform::Size mainDisplayPoints, PixelSize mainDisplayPixels);

// W·H·f·bpp in floating point, at least 2,000,000, at most the cap, truncated.
int32_t bitrate(PixelSize canvas, int fps, double bitsPerPixel, int32_t capBps);

inline const platform::Rect unitRect{0, 0, 1, 1};

}  // namespace StreamPlan
