/*
 * Sorts a two-finger scroll into vertical or horizontal and damps the other axis. Each frame goes
 * through filter, which adds it to running sums, picks or changes the locked axis from those sums
 * or from one clearly slanted frame, then scales the minor component. A pause starts a new gesture
 * without any call to reset. The mutex guards all state, so threads may share an instance, though
 * frames only make sense in the order they arrive.
 */
#include "input/pointer/MacScrollAxisLock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace {

constexpr double kGestureGap = 0.28;
constexpr float kDecideTravel = 12;
constexpr float kAccumulatedSwitch = 1.25f;
constexpr float kSampleSwitch = 1.5f;
constexpr float kMinorShare = 0.3f;

std::string oneDecimal(float v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(v));
    return buffer;
}

}  // namespace

std::optional<MacScrollAxisLock::Axis> MacScrollAxisLock::axis() const {
    std::lock_guard lock(lock_);
    return axis_;
}

void MacScrollAxisLock::reset() {
    std::lock_guard lock(lock_);
    accumX_ = 0;
    accumY_ = 0;
    lastInputAt_ = 0;
    axis_.reset();
    loggedAxis_.reset();
}

std::pair<float, float> MacScrollAxisLock::filter(float dx, float dy) {
    std::string line;
    std::pair<float, float> out;
    {
        std::lock_guard lock(lock_);
        const double now = clock_.mediaTime();
        // lastInputAt_ is 0 at the start and after reset, so the first frame normally lands here
        // too.
        if (now - lastInputAt_ > kGestureGap) {
            axis_.reset();
            loggedAxis_.reset();
            accumX_ = 0;
            accumY_ = 0;
        }
        lastInputAt_ = now;
        accumX_ += dx;
        accumY_ += dy;
        const float ax = std::fabs(accumX_);
        const float ay = std::fabs(accumY_);
        const Axis dominant = ax > ay ? Axis::horizontal : Axis::vertical;
        // The first decision needs 12 points of total travel: sums of 9 and 8 give about 12.04 and
        // lock horizontal. Changing it through the sums needs a 1.25 lead: locked vertical with y
        // at 12, x must reach 15, so travel near the diagonal does not flip the lock back and
        // forth.
        if (!axis_) {
            if (std::hypot(accumX_, accumY_) >= kDecideTravel) axis_ = dominant;
        } else if (*axis_ != dominant && std::max(ax, ay) >= kAccumulatedSwitch * std::min(ax, ay)) {
            axis_ = dominant;
        }
        // Still undecided, but the frame is damped already, so the first points of a gesture do
        // not drift. Equal sums count as vertical.
        if (!axis_) {
            if (ax <= ay) {
                return {dx * kMinorShare, dy};
            }
            return {dx, dy * kMinorShare};
        }
        const float sx = std::fabs(dx);
        const float sy = std::fabs(dy);
        const Axis sample = sx > sy ? Axis::horizontal : Axis::vertical;
        const float big = std::max(sx, sy);
        // One clearly sideways frame turns the lock at once; waiting for the sums would lag.
        if (sample != *axis_ && big > 0 && big >= kSampleSwitch * std::min(sx, sy)) {
            // The sums restart from this frame, or the old axis's long travel would win the next
            // comparison and turn the lock back. Locked vertical, a frame of (6, 4) qualifies,
            // since 6 is 1.5 times 4.
            axis_ = sample;
            accumX_ = dx;
            accumY_ = dy;
        }
        if (axis_ != loggedAxis_) {
            loggedAxis_ = axis_;
            line = "🧭 滚动方向锁定 →「" + std::string(rawValue(*axis_)) + "」（累计 x " +
                   oneDecimal(accumX_) + " / y " + oneDecimal(accumY_) + "，分界 45°；非主轴压到 30%，不再清零）";
        }
        out = *axis_ == Axis::horizontal ? std::pair{dx, dy * kMinorShare} : std::pair{dx * kMinorShare, dy};
    }
    // Written after the lock is released, so logging does not hold up other scroll paths.
    if (!line.empty()) LumaroGestureLog::write(line);
    return out;
}
