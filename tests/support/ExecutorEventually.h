#pragma once

#include <chrono>
#include <functional>

#include "platform/sim/VirtualExecutor.h"

namespace lumaro::test {

// Runs the executor's due tasks until `condition` holds, for tests whose condition also
// depends on other threads (real sockets, a peer's thread), which post nothing to the executor:
// the condition is looked at whenever a task arrives and at least every 10 ms of real time.
inline bool eventually(platform::VirtualExecutor& executor, const std::function<bool()>& condition,
                       double realSeconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        executor.runUntil(condition, 0.01);
    }
    return true;
}

}  // namespace lumaro::test
