#pragma once

#include <cstdint>

#include "platform/PixelBuffer.h"

struct SwsContext;

namespace platform::ffmpeg {

// One picture's planes as libswscale reads or writes them. `pixelFormat` is an AVPixelFormat;
// `fullRange` says how its luma is scaled (RGB layouts are always full range).
struct PicturePlanes {
    const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    int width = 0;
    int height = 0;
    int pixelFormat = -1;
    bool fullRange = true;
};

// Scales and converts pictures with libswscale, BT.709 on the Y'CbCr side. Keeps its context
// between calls of the same shape; one thread at a time.
class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // False when libswscale cannot convert between the two shapes.
    bool convert(const PicturePlanes& source, uint8_t* const destination[4], const int destinationStrides[4], int width,
                 int height, int pixelFormat, bool fullRange);
    // Into a pixel buffer of its own size and layout.
    bool convert(const PicturePlanes& source, PixelBuffer& destination);

    // The planes of a pixel buffer as a source.
    static PicturePlanes planesOf(const PixelBuffer& buffer);
    // The AVPixelFormat of a layout.
    static int avFormat(PixelBuffer::Format format);
    static bool isFullRange(PixelBuffer::Format format) { return format != PixelBuffer::Format::yuv420VideoRange; }

private:
    SwsContext* context_ = nullptr;
    struct Shape {
        int sw = 0, sh = 0, sf = -1, dw = 0, dh = 0, df = -1;
        bool sfull = false, dfull = false;
        bool operator==(const Shape&) const = default;
    } shape_;
};

}  // namespace platform::ffmpeg
