#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/Executor.h"

namespace lumaro::test {

// A timer on the main queue every 10 ms that notes the longest time between two of its runs: how
// long the queue was held up while something else ran.
class MainQueueGaps {
public:
    explicit MainQueueGaps(platform::Queue& main) {
        last_ = Clock::now();
        token_ = main.repeating(0.01, [this] {
            const auto now = Clock::now();
            std::lock_guard lock(lock_);
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
            last_ = now;
        });
    }
    ~MainQueueGaps() { token_.cancel(); }
    MainQueueGaps(const MainQueueGaps&) = delete;
    MainQueueGaps& operator=(const MainQueueGaps&) = delete;

    // The longest gap so far in seconds, the time since the last run counted too.
    double longest() {
        std::lock_guard lock(lock_);
        return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count());
    }

private:
    using Clock = std::chrono::steady_clock;
    platform::CancelToken token_;
    std::mutex lock_;
    Clock::time_point last_;
    double longest_ = 0;
};

}  // namespace lumaro::test
