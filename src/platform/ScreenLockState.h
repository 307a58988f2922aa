#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Clock.h"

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

// Another reader's answer, kept for `maxAge` seconds of the clock: a reader that runs a child
// process is asked at most that often, however often its callers read (a prompt rebuilt every
// second, a wake check per typed key). Any thread.
class CachedScreenLockState final : public ScreenLockState {
public:
    CachedScreenLockState(std::shared_ptr<const ScreenLockState> inner, const Clock& clock, double maxAge)
        : inner_(std::move(inner)), clock_(clock), maxAge_(maxAge) {}
    ScreenLockReading reading() const override {
        const double now = clock_.uptime();
        {
            std::lock_guard lock(mutex_);
            if (cached_ && now - cached_->first < maxAge_ && now >= cached_->first) return cached_->second;
        }
        // Asked outside the lock: a slow reader holds up no other caller's cached answer.
        const ScreenLockReading fresh = inner_->reading();
        std::lock_guard lock(mutex_);
        cached_ = std::make_pair(now, fresh);
        return fresh;
    }

private:
    std::shared_ptr<const ScreenLockState> inner_;
    const Clock& clock_;
    double maxAge_;
    mutable std::mutex mutex_;
    mutable std::optional<std::pair<double, ScreenLockReading>> cached_;
};

}  // namespace platform
