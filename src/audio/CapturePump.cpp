/*
 * Carries captured sound from a callback thread that must not wait to the owner's queue. capture
 * claims a free slot, converts the floats into it and raises the slot's bit in ready_; drain takes
 * the raised bits in one go, copies those slots out, frees them and calls the handler. claimed_
 * and consuming_, both under poolLock_, keep a slot from being refilled while it waits or is being
 * copied.
 */
#include "audio/CapturePump.h"

#include <algorithm>

#include "audio/wire/AudioSamples.h"

std::shared_ptr<CapturePump> CapturePump::make(platform::QueuePtr queue, BlockHandler onBlock) {
    std::shared_ptr<CapturePump> pump(new CapturePump(std::move(queue), std::move(onBlock)));
    pump->weakSelf_ = pump;
    std::weak_ptr<CapturePump> weak = pump;
    pump->wake_ = platform::QueueWake::make(pump->queue_, [weak] {
        if (auto self = weak.lock()) self->drain();
    });
    return pump;
}

CapturePump::CapturePump(platform::QueuePtr queue, BlockHandler onBlock)
    : queue_(std::move(queue)), onBlock_(std::move(onBlock)) {}

void CapturePump::open() { open_.store(true); }

void CapturePump::close() {
    open_.store(false);
    ready_.store(0);
    std::lock_guard lock(poolLock_);
    claimed_ = 0;
    consuming_ = 0;
}

platform::SystemAudioCapture::BuffersHandler CapturePump::handler() {
    std::weak_ptr<CapturePump> weak = weakSelf_;
    return [weak](const platform::SystemAudioBuffer* buffers, size_t count) {
        if (auto self = weak.lock()) self->capture(buffers, count);
    };
}

void CapturePump::capture(const platform::SystemAudioBuffer* buffers, size_t count) {
    if (!open_.load()) return;
    if (count == 0 || !buffers[0].data) return;
    const auto& first = buffers[0];
    const size_t c0 = std::max<uint32_t>(first.channels, 1);
    const size_t stride = c0 < 2 ? 4 : 4 * c0;
    if (first.bytes < stride) return;
    size_t frames = first.bytes / stride;
    // A buffer that would not fit a slot is dropped whole, not cut: 2,048 frames of 4 bytes fill
    // the 8,192 exactly.
    if (frames > maxFrames) return;

    size_t index = slotCount;
    {
        std::unique_lock lock(poolLock_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        for (size_t i = 0; i < slotCount; ++i) {
            const uint32_t bit = 1u << i;
            if (!(claimed_ & bit) && !(consuming_ & bit)) {
                claimed_ |= bit;
                index = i;
                break;
            }
        }
    }
    if (index == slotCount) return;

    // Left is the first buffer's first channel. Right is a second buffer's first channel, else
    // the first buffer's second channel when it has one, else the left sample again.
    const float* left = first.data;
    const float* right = nullptr;
    size_t rightStride = 1;
    if (count >= 2 && buffers[1].data) {
        const size_t c1 = std::max<uint32_t>(buffers[1].channels, 1);
        // The shorter of the two buffers sets the length, so neither is read past its end.
        frames = std::min(frames, buffers[1].bytes / (4 * c1));
        right = buffers[1].data;
        rightStride = c1;
    } else if (c0 >= 2) {
        right = first.data + 1;
        rightStride = c0;
    }
    Slot& slot = slots_[index];
    for (size_t i = 0; i < frames; ++i) {
        const float l = left[i * c0];
        AudioSamples::putFrame(slot.data.data(), i, l, right ? right[i * rightStride] : l);
    }
    slot.frames = frames;

    // One wake when no signal is pending; later fills merge into it.
    if (ready_.fetch_or(1u << index) == 0) wake_->wake();
}

// The bits are taken before the slots are read, so a slot filled during the loop raises its bit
// anew and brings another wake.
void CapturePump::drain() {
    const uint32_t bits = ready_.exchange(0);
    for (size_t i = 0; i < slotCount; ++i) {
        const uint32_t bit = 1u << i;
        if (!(bits & bit)) continue;
        {
            std::lock_guard lock(poolLock_);
            // close may have emptied the pool after the bits were taken; such a slot is skipped.
            if (!(claimed_ & bit) || (consuming_ & bit)) continue;
            consuming_ |= bit;
        }
        const Slot& slot = slots_[i];
        // Copying lets the slot go back to the pool before the handler runs, however long that
        // takes. 480 frames make 1,920 bytes.
        std::vector<uint8_t> pcm(slot.data.begin(), slot.data.begin() + static_cast<long>(slot.frames * 4));
        const size_t frames = slot.frames;
        {
            std::lock_guard lock(poolLock_);
            claimed_ &= ~bit;
            consuming_ &= ~bit;
        }
        // Asked again because close can come while the block is being copied.
        if (open_.load()) onBlock_(std::move(pcm), frames);
    }
}

size_t CapturePump::busySlots() const {
    std::lock_guard lock(poolLock_);
    return static_cast<size_t>(__builtin_popcount(claimed_ | consuming_));
}
