#pragma once

#include <chrono>
#include <functional>

#include "platform/sim/VirtualExecutor.h"

// Runs the executor's due tasks until `condition` holds, for tests whose condition also
// depends on other threads (the stand-ins' sockets), which post nothing to the executor: the
// condition is looked at whenever a task arrives and at least every 10 ms of real time.
inline bool eventually(platform::VirtualExecutor& executor, const std::function<bool()>& condition,
                       double realSeconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!executor.runUntil(condition, 0.01)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}
