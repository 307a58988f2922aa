#pragma once

#include <cstdint>
#include <mutex>

#include "display/session/ScreenCapturing.h"
#include "platform/ScreenCapture.h"

// What a capturer counts of the samples its stream delivers: the frame statuses since the last
// report and when the last callback and the last complete picture came. Its own lock is taken
// last, after any of the capturer's.
class CaptureSampleTally {
public:
    // Counts `sample`, arrived at `now`.
    void note(const platform::ScreenSample& sample, double now) {
        std::lock_guard lock(lock_);
        lastCallbackAt_ = now;
        if (!sample.valid) return;
        if (sample.status && *sample.status == 0) {
            status_.complete += 1;
            lastContentAt_ = now;
        } else if (sample.status && *sample.status == 1) {
            status_.idle += 1;
        } else {
            status_.other += 1;
        }
    }
    // The statuses counted since the last call.
    CaptureSource::FrameStatus drain() {
        std::lock_guard lock(lock_);
        const auto status = status_;
        status_ = {};
        return status;
    }
    // A new run has seen nothing yet.
    void resetTimes() {
        std::lock_guard lock(lock_);
        lastCallbackAt_ = 0;
        lastContentAt_ = 0;
    }
    double lastCallbackTime() const {
        std::lock_guard lock(lock_);
        return lastCallbackAt_;
    }
    double lastContentTime() const {
        std::lock_guard lock(lock_);
        return lastContentAt_;
    }

private:
    mutable std::mutex lock_;
    CaptureSource::FrameStatus status_;
    double lastCallbackAt_ = 0;
    double lastContentAt_ = 0;
};
