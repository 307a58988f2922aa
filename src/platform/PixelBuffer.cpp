/*
 * Allocates pictures and recycles them through a pool, and tunes glibc's allocator so that freed
 * frames leave the process. A pooled buffer goes out as a shared pointer whose deleter brings it
 * back, so callers need no release call. The free list and the count of buffers made share one
 * mutex, which is not held while a picture is allocated.
 */
#include "platform/PixelBuffer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void keepLargeBlocksReturnable() {
#if defined(__GLIBC__)
    static std::once_flag once;
    // Setting the threshold explicitly also turns off glibc's own adjustment of it.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

PixelBuffer PixelBuffer::make(int64_t width, int64_t height, Format format) {
    PixelBuffer b;
    b.width = width < 0 ? 0 : width;
    b.height = height < 0 ? 0 : height;
    b.format = format;
    if (format == Format::bgra) {
        b.strides = {b.width * 4};
        b.planes.emplace_back(static_cast<size_t>(b.width * 4 * b.height));
    } else {
        // Rounds an odd width up so that each Cb has its Cr: a 5x5 picture gets a 6-byte chroma
        // stride and 3 chroma rows, 18 bytes beside 25 of luma.
        const int64_t chromaStride = (b.width + 1) / 2 * 2;
        b.strides = {b.width, chromaStride};
        b.planes.emplace_back(static_cast<size_t>(b.width * b.height));
        b.planes.emplace_back(static_cast<size_t>(chromaStride * ((b.height + 1) / 2)));
    }
    return b;
}

const char* fourCC(PixelBuffer::Format format) {
    switch (format) {
        case PixelBuffer::Format::bgra:
            return "BGRA";
        case PixelBuffer::Format::yuv420FullRange:
            return "420f";
        case PixelBuffer::Format::yuv420VideoRange:
            return "420v";
    }
    return "?";
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int64_t width, int64_t height, PixelBuffer::Format format,
                                                       size_t capacity) {
    keepLargeBlocksReturnable();
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, format, capacity));
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        } else {
            ++made_;
        }
    }
    // Only a new buffer is zeroed; a reused one still holds its previous picture, so the caller
    // must overwrite all of it.
    if (!buffer) buffer = std::make_unique<PixelBuffer>(PixelBuffer::make(width_, height_, format_));
    // The buffer comes home when its last user lets go, unless the pool is gone by then.
    std::weak_ptr<PixelBufferPool> weak = weak_from_this();
    // The deleter holds the pool weakly, so a buffer still in use does not keep the pool and its
    // free list alive.
    return std::shared_ptr<PixelBuffer>(buffer.release(), [weak](PixelBuffer* b) {
        if (auto pool = weak.lock()) {
            pool->giveBack(b);
        } else {
            delete b;
        }
    });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    // Declared before the lock, so it is destroyed after it: when the free list is full, the
    // picture is freed with the mutex already released.
    std::unique_ptr<PixelBuffer> owned(buffer);
    std::lock_guard lock(mutex_);
    if (free_.size() < capacity_) free_.push_back(std::move(owned));
}

size_t PixelBufferPool::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

}  // namespace platform
