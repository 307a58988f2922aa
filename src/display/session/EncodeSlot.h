#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "display/session/FrameEncoding.h"

// The one-slot buffer between the capture and the encode worker of a display session: a frame
// still waiting is replaced by a newer one, never encoded, and one worker at a time drains it.
// One lock guards the slot; it is taken alone.
class EncodeSlot {
public:
    // Puts the frame in the slot; true when the worker must be scheduled (none is).
    bool put(const PixelBufferPtr& frame, double presentationTime) {
        std::lock_guard lock(lock_);
        frame_ = frame;
        time_ = presentationTime;
        return !std::exchange(workerScheduled_, true);
    }
    // The waiting frame, for the worker; none ends the worker's turn (the next frame schedules
    // it again).
    std::optional<std::pair<PixelBufferPtr, double>> take() {
        std::lock_guard lock(lock_);
        if (!frame_) {
            workerScheduled_ = false;
            return std::nullopt;
        }
        return std::pair{std::exchange(frame_, nullptr), time_};
    }

    // Drops the waiting frame; a scheduled worker finds the slot empty.
    void clear() {
        std::lock_guard lock(lock_);
        frame_.reset();
    }

private:
    std::mutex lock_;
    PixelBufferPtr frame_;
    double time_ = 0;
    bool workerScheduled_ = false;
};
