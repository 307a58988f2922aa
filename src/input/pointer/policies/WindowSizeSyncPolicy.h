#pragma once

#include <cstdint>

// Whether the encoder must follow a captured frame's size: a real frame (at least 2 × 2
// pixels) whose width or height differs from the encoder's. Pure; any thread.
struct WindowSizeSyncPolicy {
    static constexpr bool needsEncoderReconfigure(int64_t frameWidth, int64_t frameHeight, int64_t encoderWidth,
                                                  int64_t encoderHeight) {
        return frameWidth > 1 && frameHeight > 1 && (frameWidth != encoderWidth || frameHeight != encoderHeight);
    }
};
