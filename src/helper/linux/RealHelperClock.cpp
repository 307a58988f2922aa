/*
 * Reads wall time and uptime from the standard chrono clocks as fractional seconds, and blocks the
 * calling thread to sleep.
 */
#include <chrono>
#include <thread>

#include "helper/HelperClock.h"

namespace corvix {

double RealHelperClock::wallTime() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The steady clock does not go back when the system time is changed.
double RealHelperClock::uptime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealHelperClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace corvix
