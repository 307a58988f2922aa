#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "helper/HelperClock.h"

namespace corvix {

// Moves only when a test moves it, or when the code under test sleeps: a sleep advances both
// readings at once, so a wait loop runs through in an instant. Kept in whole microseconds so
// that polls of 0.2 s add up to exactly 4 s.
class TestHelperClock final : public HelperClock {
public:
    explicit TestHelperClock(double wallTime = 1'800'000'000.0, double uptime = 1000.0)
        : wall_(micros(wallTime)), uptime_(micros(uptime)) {}

    double wallTime() const override { return seconds(wall_.load()); }
    double uptime() const override { return seconds(uptime_.load()); }
    void sleep(double duration) override {
        if (duration <= 0) return;
        slept_ += micros(duration);
        advance(duration);
    }

    void advance(double duration) {
        wall_ += micros(duration);
        uptime_ += micros(duration);
    }
    // Total time the code under test spent sleeping.
    double slept() const { return seconds(slept_.load()); }

private:
    static int64_t micros(double value) { return std::llround(value * 1e6); }
    static double seconds(int64_t value) { return static_cast<double>(value) / 1e6; }

    std::atomic<int64_t> wall_;
    std::atomic<int64_t> uptime_;
    std::atomic<int64_t> slept_{0};
};

}  // namespace corvix
