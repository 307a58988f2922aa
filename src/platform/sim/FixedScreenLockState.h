#pragma once

#include <atomic>

#include "platform/ScreenLockState.h"

namespace platform {

// A lock state that a test sets.
class FixedScreenLockState final : public ScreenLockState {
public:
    explicit FixedScreenLockState(bool locked = false)
        : reading_(locked ? ScreenLockReading::locked : ScreenLockReading::unlocked) {}
    explicit FixedScreenLockState(ScreenLockReading reading) : reading_(reading) {}
    ScreenLockReading reading() const override { return reading_; }
    void setLocked(bool locked) { reading_ = locked ? ScreenLockReading::locked : ScreenLockReading::unlocked; }
    void setReading(ScreenLockReading reading) { reading_ = reading; }

private:
    std::atomic<ScreenLockReading> reading_;
};

}  // namespace platform
