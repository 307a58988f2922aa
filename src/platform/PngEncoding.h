#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/CursorImages.h"

namespace platform {

// A cursor bitmap as a PNG file with alpha; none when it cannot be encoded (no bitmap, a
// size that does not match its bytes, or the encoder failed).
std::optional<std::vector<uint8_t>> encodeCursorPng(const CursorImage& image);

}  // namespace platform
