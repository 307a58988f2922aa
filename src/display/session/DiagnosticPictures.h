#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/CursorImages.h"
#include "platform/PixelBuffer.h"

// The display session's forensic pictures: PNG files in "~/Library/Logs/Lumaro". They show
// whatever is on screen, so they are written only while diagnostic logging is on, readable by
// the user alone (0600 in a 0700 folder), and only the newest 50 are kept.
namespace DiagnosticPictures {

using PngEncoder = std::function<std::optional<std::vector<uint8_t>>(const platform::CursorImage&)>;
inline constexpr size_t maxKept = 50;

std::string folder();
// A picture as A, R, G, B bytes; 4:2:0 through BT.709 in its range.
std::optional<platform::CursorImage> argbOf(const platform::PixelBuffer& picture);
// Nothing when logging is off, the encoder is missing or fails, or the name is not a plain name.
void write(const platform::PixelBuffer& picture, const std::string& name, const PngEncoder& encode, bool enabled);
// The picture converted to BGRA, its `crop` (pixels) stretched over the whole picture size, into
// a buffer of `pool`; none when the pool has none to give.
platform::PixelBufferPtr cropStretched(const platform::PixelBuffer& picture, double cropX, double cropY,
                                       double cropWidth, double cropHeight, platform::PixelBufferPool& pool);

}  // namespace DiagnosticPictures
