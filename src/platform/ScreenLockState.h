#pragma once

namespace platform {

// What the session service says of the lock screen: up, down, or nothing to say (no session,
// no such property, an answer that is not a yes or no).
enum class ScreenLockReading { locked, unlocked, absent };

// Whether the user's session shows the lock screen. What a reader cannot find out counts as
// unlocked.
class ScreenLockState {
  public:
    virtual ~ScreenLockState() = default;
    virtual bool isScreenLocked() const { return reading() == ScreenLockReading::locked; }
    // The three-way answer, for callers that decide otherwise when the service says nothing.
    virtual ScreenLockReading reading() const = 0;
};

// For a system whose session service cannot be asked: never locked.
class UnknownScreenLockState final : public ScreenLockState {
  public:
    static UnknownScreenLockState& shared() {
        static UnknownScreenLockState state;
        return state;
    }
    ScreenLockReading reading() const override { return ScreenLockReading::absent; }
};

}  // namespace platform
