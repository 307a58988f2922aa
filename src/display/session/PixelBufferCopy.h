#pragma once

#include "display/session/FrameEncoding.h"

// An independent copy of a picture (same size and layout), for re-encoding a kept frame while
// the capturer reuses its own buffers. None when the source's planes do not match its layout.
PixelBufferPtr copyPixelBuffer(const PixelBuffer& source);
