#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/DisplayPower.h"
#include "platform/Executor.h"
#include "platform/ScreenLockState.h"

// Wakes the main display when remote input arrives or a display session starts: declares user
// activity (released 2 s later), re-checks and declares again while the display stays dark, and
// presses the wake key. Throttles and the re-check window count on the monotonic clock, so a
// step of the wall clock cannot hold every wake back.
class RemoteInputWake {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::DisplayPower& power;
        const platform::ScreenLockState& lockState;
        // The lock-screen router's wake key.
        std::function<void()> pokeHIDForWake;
    };

    explicit RemoteInputWake(Environment environment);

    void noteRemoteInput();
    void wakeForDisplaySession(const std::string& reason, bool includeLocked = true);

    bool isDisplayAsleep() { return env_.power.isDisplayAsleep(); }
    bool isScreenLocked() const { return env_.lockState.reading() == platform::ScreenLockReading::locked; }
    bool isScreenDark() { return isScreenLocked() || isDisplayAsleep(); }

    int64_t wakeCount() const;
    int64_t sessionWakeCount() const;

private:
    void declare(int attempt);
    void recheck(int attempt, double delay);
    void scheduleRelease(uint32_t assertionID, double after);
    void poke();

    Environment env_;
    platform::QueuePtr wakeQueue_;
    mutable std::mutex lock_;
    double lastAttemptAt_ = 0;
    double lastSessionWakeAt_ = 0;
    bool attempted_ = false;
    bool sessionWoken_ = false;
    int64_t wakeCount_ = 0;
    int64_t sessionWakeCount_ = 0;
};
