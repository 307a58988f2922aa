/*
 * Reads the system's monotonic and realtime clocks as seconds in a double, and sleeps for a span
 * given in the same unit.
 */
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace platform {

RealClock& RealClock::shared() {
    static RealClock clock;
    return clock;
}

double RealClock::uptime() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds plus the nanosecond part: 12 s and 500000000 ns give 12.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double RealClock::wallTime() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void realSleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace platform
