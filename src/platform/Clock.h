#pragma once

#include <atomic>

namespace platform {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the absolute time.
inline constexpr double kAbsoluteTimeEpochOffset = 978307200.0;

// Every component reads time through this seam so that tests can own it.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since boot; link and timer decisions use this one.
    virtual double uptime() const = 0;
    // Seconds since 1970-01-01 (wall time, may jump).
    virtual double wallTime() const = 0;
    // Seconds since 2001-01-01.
    double absoluteTime() const { return wallTime() - kAbsoluteTimeEpochOffset; }
    // The media clock that frame timestamps use; monotonic like uptime.
    virtual double mediaTime() const { return uptime(); }
};

class RealClock final : public Clock {
public:
    static RealClock& shared();
    double uptime() const override;
    double wallTime() const override;
};

// Blocks the calling thread for `seconds` of real time: the sleep the app hands to the components
// that must wait in place (they take a sleep function, so tests pass their own). Backends that
// poll the system itself wait on their own.
void realSleep(double seconds);

// A clock that moves only when a test moves it. Both readings advance together.
class TestClock final : public Clock {
public:
    explicit TestClock(double uptime = 1000.0, double wallTime = 1'800'000'000.0) : uptime_(uptime), wall_(wallTime) {}

    double uptime() const override { return uptime_.load(); }
    double wallTime() const override { return wall_.load(); }

    void advance(double seconds) {
        uptime_.store(uptime_.load() + seconds);
        wall_.store(wall_.load() + seconds);
    }
    // Moves uptime to `value` (never backwards) and the wall clock by the same amount.
    void advanceTo(double value) {
        const double now = uptime_.load();
        if (value > now) advance(value - now);
    }
    void setWallTime(double value) { wall_.store(value); }

private:
    std::atomic<double> uptime_;
    std::atomic<double> wall_;
};

}  // namespace platform
