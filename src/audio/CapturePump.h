#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Executor.h"
#include "platform/QueueWake.h"
#include "platform/SystemAudio.h"

// Carries captured float buffers from the backend's callback thread to the owner's queue as
// stereo 16-bit blocks: the callback converts into one of eight preallocated slots and wakes
// the queue through one wake made up front, which copies the slot out and hands it on. The
// callback never blocks, logs or allocates; a buffer is dropped when it is too long, the pool
// is busy or every slot waits.
class CapturePump : public std::enable_shared_from_this<CapturePump> {
public:
    static constexpr size_t slotCount = 8;
    static constexpr size_t slotBytes = 8192;
    static constexpr size_t maxFrames = slotBytes / 4;  // 2,048 stereo frames

    // On the queue: the samples, their frame count.
    using BlockHandler = std::function<void(std::vector<uint8_t> pcm, size_t frames)>;

    static std::shared_ptr<CapturePump> make(platform::QueuePtr queue, BlockHandler onBlock);

    // Accepts signals from now on / drops every buffer and forgets waiting slots.
    void open();
    void close();

    // The callback body: one buffer list.
    void capture(const platform::SystemAudioBuffer* buffers, size_t count);
    // A ready handler for the backend.
    platform::SystemAudioCapture::BuffersHandler handler();

    size_t busySlots() const;

private:
    explicit CapturePump(platform::QueuePtr queue, BlockHandler onBlock);
    void drain();

    struct Slot {
        std::array<uint8_t, slotBytes> data{};
        size_t frames = 0;
    };

    const platform::QueuePtr queue_;
    const BlockHandler onBlock_;
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> ready_{0};
    mutable std::mutex poolLock_;
    uint32_t claimed_ = 0;
    uint32_t consuming_ = 0;
    std::array<Slot, slotCount> slots_;
    std::weak_ptr<CapturePump> weakSelf_;
    // Made with the pump, before any callback: waking it allocates nothing.
    std::shared_ptr<platform::QueueWake> wake_;
};
