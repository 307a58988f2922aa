#pragma once

#include <cstdint>
#include <limits>

namespace platform {

// Lets a repeated log line out at most once per interval of the caller's clock, and counts the
// lines it held back. The caller passes the time it read from its injected clock; a throttle
// shared by threads sits under the caller's lock.
class LogThrottle {
public:
    // Whether the gap since the last line must be at least the interval or more than it.
    enum class Gap { atLeast, moreThan };
    // A last line so long ago that the first line always goes out.
    static constexpr double kNever = -std::numeric_limits<double>::infinity();

    // `lastAt` is when the last line went out: by default the clock's zero, so on a clock that
    // starts near zero the first line waits like any other.
    explicit constexpr LogThrottle(double interval, Gap gap = Gap::atLeast, double lastAt = 0)
        : interval_(interval), gap_(gap), lastAt_(lastAt) {}

    // True when a line may go out at `now`, which then counts as the last line; false counts
    // one line held back.
    bool allow(double now) {
        const double since = now - lastAt_;
        if (gap_ == Gap::atLeast ? !(since >= interval_) : !(since > interval_)) {
            ++heldBack_;
            return false;
        }
        lastAt_ = now;
        return true;
    }

    // The lines held back since this was last asked; the count starts again at zero.
    uint64_t takeHeldBack() {
        const uint64_t n = heldBack_;
        heldBack_ = 0;
        return n;
    }

    // Forgets the last line, as if it went out at `lastAt`.
    void reset(double lastAt = 0) { lastAt_ = lastAt; }

private:
    double interval_;
    Gap gap_;
    double lastAt_;
    uint64_t heldBack_ = 0;
};

}  // namespace platform
