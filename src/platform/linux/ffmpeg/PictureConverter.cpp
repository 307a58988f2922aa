#include "platform/linux/ffmpeg/PictureConverter.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::ffmpeg {

namespace {

// BT.709 in 14-bit fixed point: luma, Cb and Cr weights of R, G and B, full and video range.
struct Matrix {
    int yr, yg, yb, yOffset;
    int ur, ug, ub;
    int vr, vg, vb;
};
constexpr Matrix kFull{3483, 11718, 1183, 0, -1878, -6314, 8192, 8192, -7442, -750};
constexpr Matrix kVideo{2992, 10063, 1016, 16, -1650, -5546, 7196, 7196, -6537, -659};

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One row of BGRX words to luma; written over whole words so the compiler vectorises it.
void lumaRow(const uint32_t* px, int width, uint8_t* out, const Matrix& m) {
    for (int x = 0; x < width; ++x) {
        const uint32_t w = px[x];
        const int b = static_cast<int>(w & 0xFF), g = static_cast<int>((w >> 8) & 0xFF),
                  r = static_cast<int>((w >> 16) & 0xFF);
        out[x] = static_cast<uint8_t>(((m.yr * r + m.yg * g + m.yb * b + (1 << 13)) >> 14) + m.yOffset);
    }
}

// The screen's BGRX straight into bi-planar 4:2:0 of the same size: libswscale has no fast
// path for it, and this one runs at every captured frame.
void bgrxToNv12(const uint8_t* src, int srcStride, int width, int height, uint8_t* luma,
                int lumaStride, uint8_t* chroma, int chromaStride, const Matrix& m) {
    std::vector<uint32_t> row0(static_cast<size_t>(width)), row1(static_cast<size_t>(width));
    for (int y = 0; y < height; y += 2) {
        // Rows are copied into aligned words: the source stride need not be a multiple of 4.
        std::memcpy(row0.data(), src + static_cast<ptrdiff_t>(y) * srcStride, static_cast<size_t>(width) * 4);
        if (y + 1 < height) {
            std::memcpy(row1.data(), src + static_cast<ptrdiff_t>(y + 1) * srcStride, static_cast<size_t>(width) * 4);
        } else {
            row1 = row0;
        }
        lumaRow(row0.data(), width, luma + static_cast<ptrdiff_t>(y) * lumaStride, m);
        if (y + 1 < height) lumaRow(row1.data(), width, luma + static_cast<ptrdiff_t>(y + 1) * lumaStride, m);
        uint8_t* c = chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride;
        const int pairs = width / 2;
        for (int i = 0; i < pairs; ++i) {
            const uint32_t a = row0[2 * i], b = row0[2 * i + 1], d = row1[2 * i], e = row1[2 * i + 1];
            const int bsum = static_cast<int>((a & 0xFF) + (b & 0xFF) + (d & 0xFF) + (e & 0xFF));
            const int gsum = static_cast<int>(((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((d >> 8) & 0xFF) + ((e >> 8) & 0xFF));
            const int rsum = static_cast<int>(((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) + ((d >> 16) & 0xFF) + ((e >> 16) & 0xFF));
            c[2 * i] = clampByte(((m.ur * rsum + m.ug * gsum + m.ub * bsum + (1 << 15)) >> 16) + 128);
            c[2 * i + 1] = clampByte(((m.vr * rsum + m.vg * gsum + m.vb * bsum + (1 << 15)) >> 16) + 128);
        }
        if (width % 2) {
            const uint32_t a = row0[static_cast<size_t>(width - 1)], d = row1[static_cast<size_t>(width - 1)];
            const int bsum = static_cast<int>(2 * ((a & 0xFF) + (d & 0xFF)));
            const int gsum = static_cast<int>(2 * (((a >> 8) & 0xFF) + ((d >> 8) & 0xFF)));
            const int rsum = static_cast<int>(2 * (((a >> 16) & 0xFF) + ((d >> 16) & 0xFF)));
            c[width - 1] = clampByte(((m.ur * rsum + m.ug * gsum + m.ub * bsum + (1 << 15)) >> 16) + 128);
            c[width] = clampByte(((m.vr * rsum + m.vg * gsum + m.vb * bsum + (1 << 15)) >> 16) + 128);
        }
    }
}

}  // namespace

PictureConverter::~PictureConverter() {
    if (context_) sws_freeContext(context_);
}

int PictureConverter::avFormat(PixelBuffer::Format format) {
    return format == PixelBuffer::Format::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
}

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
                               const int destinationStrides[4], int width, int height,
                               int pixelFormat, bool fullRange) {
    if (source.width < 1 || source.height < 1 || width < 1 || height < 1) return false;
    if ((source.pixelFormat == AV_PIX_FMT_BGR0 || source.pixelFormat == AV_PIX_FMT_BGRA) &&
        pixelFormat == AV_PIX_FMT_NV12 && source.width == width && source.height == height &&
        source.data[0] && destination[0] && destination[1]) {
        bgrxToNv12(source.data[0], source.strides[0], width, height, destination[0], destinationStrides[0],
                   destination[1], destinationStrides[1], fullRange ? kFull : kVideo);
        return true;
    }
    const Shape shape{source.width, source.height, source.pixelFormat, width, height, pixelFormat,
                      source.fullRange, fullRange};
    if (!context_ || !(shape == shape_)) {
        const bool scales = source.width != width || source.height != height;
        context_ = sws_getCachedContext(context_, source.width, source.height,
                                        static_cast<AVPixelFormat>(source.pixelFormat), width, height,
                                        static_cast<AVPixelFormat>(pixelFormat),
                                        scales ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr);
        if (!context_) {
            shape_ = {};
            return false;
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(context_, coefficients, source.fullRange ? 1 : 0, coefficients,
                                 fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        shape_ = shape;
    }
    const int rows = sws_scale(context_, source.data, source.strides, 0, source.height,
                               destination, destinationStrides);
    return rows > 0;
}

bool PictureConverter::convert(const PicturePlanes& source, PixelBuffer& destination) {
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < destination.planes.size() && i < 4; ++i) {
        planes[i] = destination.planes[i].data();
        strides[i] = static_cast<int>(destination.strides[i]);
    }
    return convert(source, planes, strides, static_cast<int>(destination.width),
                   static_cast<int>(destination.height), avFormat(destination.format),
                   isFullRange(destination.format));
}

}  // namespace platform::ffmpeg
