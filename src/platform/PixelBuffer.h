#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// One picture in memory: its pixel size, layout and planes. BGRA is one plane of 4 bytes a
// pixel; the 4:2:0 layouts are bi-planar (luma, then interleaved Cb Cr at half size), in video
// range ('420v') or full range ('420f').
struct PixelBuffer {
    enum class Format : uint8_t { bgra, yuv420FullRange, yuv420VideoRange };
    int64_t width = 0;
    int64_t height = 0;
    Format format = Format::yuv420FullRange;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<int64_t> strides;

    bool isBiPlanar() const { return format != Format::bgra; }
    // The height of plane `index` in rows.
    int64_t planeHeight(size_t index) const { return isBiPlanar() && index == 1 ? (height + 1) / 2 : height; }
    // A buffer of that size and layout with tightly packed rows (even width for the chroma
    // plane); its bytes are zero.
    static PixelBuffer make(int64_t width, int64_t height, Format format);
};
using PixelBufferPtr = std::shared_ptr<const PixelBuffer>;

// Pictures and the codecs' own frames are large blocks freed when a stream ends. glibc's malloc
// raises its mapping threshold to the largest block freed, so after the first stream every
// picture would come from its arenas and stay there when freed: each session would keep its
// frames. This holds the threshold where it starts (128 KiB), so a large block is a mapping
// of its own and goes back to the system when freed. Once per process; later calls do nothing.
void keepLargeBlocksReturnable();
// Gives the free pages that the allocator still holds back to the system; for the end of a
// stream, when its frames have gone.
void returnFreedMemory();

// The four-character code of a layout, as logs and settings name it: "BGRA", "420f", "420v".
const char* fourCC(PixelBuffer::Format format);

// Buffers of one size and layout handed out again once their last user lets go, so a stream
// of frames does not allocate a picture each time. At most `capacity` buffers wait for reuse;
// a buffer handed out outlives the pool safely.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(int64_t width, int64_t height, PixelBuffer::Format format,
                                                 size_t capacity = 8);
    // A buffer to fill; the caller has it alone until it hands it on as a `PixelBufferPtr`.
    std::shared_ptr<PixelBuffer> take();
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    PixelBuffer::Format format() const { return format_; }
    // Buffers made so far (reuses do not count).
    size_t made() const;

private:
    PixelBufferPool(int64_t width, int64_t height, PixelBuffer::Format format, size_t capacity)
        : width_(width), height_(height), format_(format), capacity_(capacity) {}
    void giveBack(PixelBuffer* buffer);

    const int64_t width_;
    const int64_t height_;
    const PixelBuffer::Format format_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> free_;
    size_t made_ = 0;
};

}  // namespace platform
