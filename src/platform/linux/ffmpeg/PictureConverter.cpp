/*
 * Turns a picture from one pixel layout and size into another, by one of two routes. BGRA or BGR0
 * going to NV12 at the same size takes the direct pass of bgrxToNv12; the rest goes through a
 * libswscale context that is kept and set up again when the shape changes. The pixel-buffer
 * overload only unpacks its destination and hands over to the main one.
 */
#include "platform/linux/ffmpeg/PictureConverter.h"

#include "platform/linux/ffmpeg/YuvConversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::ffmpeg {

PictureConverter::~PictureConverter() {
    if (context_) sws_freeContext(context_);
}

int PictureConverter::avFormat(PixelBuffer::Format format) {
    return format == PixelBuffer::Format::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
}

// The result points into the buffer's own memory, so the buffer must outlive it and keep its
// planes in place.
PicturePlanes PictureConverter::planesOf(const PixelBuffer& buffer) {
    PicturePlanes p;
    for (size_t i = 0; i < buffer.planes.size() && i < 4; ++i) {
        p.data[i] = buffer.planes[i].data();
        p.strides[i] = static_cast<int>(buffer.strides[i]);
    }
    p.width = static_cast<int>(buffer.width);
    p.height = static_cast<int>(buffer.height);
    p.pixelFormat = avFormat(buffer.format);
    p.fullRange = isFullRange(buffer.format);
    return p;
}

bool PictureConverter::convert(const PicturePlanes& source, uint8_t* const destination[4],
                               const int destinationStrides[4], int width, int height, int pixelFormat,
                               bool fullRange) {
    if (source.width < 1 || source.height < 1 || width < 1 || height < 1) return false;
    if ((source.pixelFormat == AV_PIX_FMT_BGR0 || source.pixelFormat == AV_PIX_FMT_BGRA) &&
        pixelFormat == AV_PIX_FMT_NV12 && source.width == width && source.height == height && source.data[0] &&
        destination[0] && destination[1]) {
        bgrxToNv12(source.data[0], source.strides[0], width, height, destination[0], destinationStrides[0],
                   destination[1], destinationStrides[1], fullRange);
        return true;
    }
    // Plane pointers and strides are left out because sws_scale takes them anew on each call; a
    // change in them needs no new set-up.
    const Shape shape{source.width, source.height, source.pixelFormat, width,
                      height,       pixelFormat,   source.fullRange,   fullRange};
    if (!context_ || !(shape == shape_)) {
        const bool scales = source.width != width || source.height != height;
        // libswscale frees the old context here when it cannot reuse it, so context_ must take the
        // result even when that is null. The two ranges are not among the arguments, which is why
        // they are set separately below whenever the shape differs.
        context_ = sws_getCachedContext(
            context_, source.width, source.height, static_cast<AVPixelFormat>(source.pixelFormat), width, height,
            static_cast<AVPixelFormat>(pixelFormat), scales ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr);
        if (!context_) {
            shape_ = {};
            return false;
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // Brightness stays at 0, contrast and saturation at 1.0, which is 1 << 16 in 16.16 fixed
        // point.
        sws_setColorspaceDetails(context_, coefficients, source.fullRange ? 1 : 0, coefficients, fullRange ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        shape_ = shape;
    }
    const int rows =
        sws_scale(context_, source.data, source.strides, 0, source.height, destination, destinationStrides);
    return rows > 0;
}

bool PictureConverter::convert(const PicturePlanes& source, PixelBuffer& destination) {
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < destination.planes.size() && i < 4; ++i) {
        planes[i] = destination.planes[i].data();
        strides[i] = static_cast<int>(destination.strides[i]);
    }
    return convert(source, planes, strides, static_cast<int>(destination.width), static_cast<int>(destination.height),
                   avFormat(destination.format), isFullRange(destination.format));
}

}  // namespace platform::ffmpeg
