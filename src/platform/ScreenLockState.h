#pragma once

namespace platform {

// Whether the user's session shows the lock screen. What a reader cannot find out counts as
// unlocked.
class ScreenLockState {
  public:
    virtual ~ScreenLockState() = default;
    virtual bool isScreenLocked() const = 0;
};

// For a system whose session service cannot be asked: never locked.
class UnknownScreenLockState final : public ScreenLockState {
  public:
    static UnknownScreenLockState& shared() {
        static UnknownScreenLockState state;
        return state;
    }
    bool isScreenLocked() const override { return false; }
};

}  // namespace platform
