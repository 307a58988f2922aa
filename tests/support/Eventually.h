#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumaro::test {

// Polls `done` in real time, every `every`, until it holds or `seconds` pass, for what another
// thread or process does on its own; whether it held. A check that walks a server's windows or
// grabs pixels polls less often.
inline bool eventually(const std::function<bool()>& done, double seconds = 10.0,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace lumaro::test
