/*
 * Builds a fresh buffer of the source's size and format and fills it plane by plane, in one block
 * when the strides match and otherwise row by row.
 */
#include "display/session/PixelBufferCopy.h"

#include <algorithm>
#include <cstring>

PixelBufferPtr copyPixelBuffer(const PixelBuffer& source) {
    if (source.width < 1 || source.height < 1) return nullptr;
    auto copy = std::make_shared<PixelBuffer>(PixelBuffer::make(source.width, source.height, source.format));
    const bool planar = source.isBiPlanar();
    if (!planar && (source.planes.empty() || source.strides.empty())) return nullptr;
    for (size_t i = 0; i < copy->planes.size(); ++i) {
        // A plane that the source lacks stays empty (zero) in the copy.
        if (i >= source.planes.size() || i >= source.strides.size()) continue;
        const auto& from = source.planes[i];
        auto& to = copy->planes[i];
        const int64_t rows = copy->planeHeight(i);
        const int64_t fromStride = source.strides[i];
        const int64_t toStride = copy->strides[i];
        // An empty plane is fatal only for a single-plane picture; a bi-planar one is returned
        // without it.
        if (fromStride <= 0 || from.empty()) {
            if (!planar) return nullptr;
            continue;
        }
        if (fromStride == toStride && static_cast<int64_t>(from.size()) >= toStride * rows) {
            std::memcpy(to.data(), from.data(), static_cast<size_t>(toStride * rows));
            continue;
        }
        // With a source stride of 2048 and a copy stride of 1920, row 1 is read at byte 2048 and
        // written at 1920. The bound below asks for `row` bytes only, so a last row without its
        // padding is still copied.
        const int64_t row = std::min(fromStride, toStride);
        for (int64_t y = 0; y < rows; ++y) {
            if ((y * fromStride + row) > static_cast<int64_t>(from.size())) break;
            std::memcpy(to.data() + y * toStride, from.data() + y * fromStride, static_cast<size_t>(row));
        }
    }
    return copy;
}
