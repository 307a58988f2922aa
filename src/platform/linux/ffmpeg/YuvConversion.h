#pragma once

#include <cstdint>

namespace platform::ffmpeg {

// The screen's BGRX (4 bytes a pixel, the fourth ignored) into bi-planar 4:2:0 of the same
// size with BT.709 in 14-bit fixed point, full or video range; each chroma sample is the mean
// of its 2×2 block. One pass over the picture: AVX2 where the processor has it, the plain loop
// otherwise and for the columns past the last whole 32.
void bgrxToNv12(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride, bool fullRange);

// The plain loop alone, the reference that the vectorised pass must match.
void bgrxToNv12Plain(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                     uint8_t* chroma, int chromaStride, bool fullRange);

// Whether `bgrxToNv12` takes the vectorised pass on this processor.
bool bgrxToNv12IsVectorised();

// The interleaved chroma plane of bi-planar 4:2:0 split into the two planes of planar 4:2:0.
void splitChroma(const uint8_t* chroma, int chromaStride, int chromaWidth, int chromaHeight, uint8_t* cb, int cbStride,
                 uint8_t* cr, int crStride);

}  // namespace platform::ffmpeg
