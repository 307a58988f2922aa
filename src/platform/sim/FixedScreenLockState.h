#pragma once

#include <atomic>

#include "platform/ScreenLockState.h"

namespace platform {

// A lock state that a test sets.
class FixedScreenLockState final : public ScreenLockState {
  public:
    explicit FixedScreenLockState(bool locked = false) : locked_(locked) {}
    bool isScreenLocked() const override { return locked_; }
    void setLocked(bool locked) { locked_ = locked; }

  private:
    std::atomic<bool> locked_;
};

}  // namespace platform
