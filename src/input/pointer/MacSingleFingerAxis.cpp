/*
 * Reduces one-finger scroll frames to a single axis, zeroing the other one. Every frame feeds
 * running sums that choose the first axis; later the sums or the frame itself may propose the
 * other axis, and the proposal must hold for consecutive frames before the lock turns. Until a
 * first axis exists, each frame is judged alone. begin, end and a pause longer than 0.3 s clear
 * this state, and the mutex covers it throughout.
 */
#include "input/pointer/MacSingleFingerAxis.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace {

constexpr int kSwitchFrames = 3;

std::string fixed1(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(v));
    return buffer;
}

}  // namespace

std::optional<MacSingleFingerAxis::Axis> MacSingleFingerAxis::axis() const {
    std::lock_guard lock(lock_);
    return axis_;
}

// The caller must hold lock_, which is not recursive. lastAt_ is left alone because filter sets it
// right after, while reset clears it itself.
void MacSingleFingerAxis::forgetLocked() {
    accumX_ = 0;
    accumY_ = 0;
    axis_.reset();
    pendingAxis_.reset();
    pendingFrames_ = 0;
    logged_.reset();
}

void MacSingleFingerAxis::reset() {
    std::lock_guard lock(lock_);
    forgetLocked();
    lastAt_ = 0;
}

std::pair<float, float> MacSingleFingerAxis::filter(float dx, float dy) {
    std::optional<std::string> line;
    std::pair<float, float> out;
    {
        std::lock_guard lock(lock_);
        const double now = clock_.mediaTime();
        if (now - lastAt_ > 0.3) forgetLocked();
        lastAt_ = now;
        accumX_ += dx;
        accumY_ += dy;
        const Axis accumulated = std::abs(accumX_) > std::abs(accumY_) ? Axis::horizontal : Axis::vertical;

        std::optional<Axis> candidate;
        bool perFrame = false;
        if (!axis_) {
            // Under 10 points of travel no axis is chosen and the switch logic below is skipped.
            // Sums of 8 and 7 give about 10.6, enough to lock horizontal.
            if (std::hypot(accumX_, accumY_) < 10) {
                pendingAxis_.reset();
                pendingFrames_ = 0;
                perFrame = true;
            } else {
                axis_ = accumulated;
            }
        } else if (accumulated != *axis_) {
            const float ax = std::abs(accumX_);
            const float ay = std::abs(accumY_);
            const float mx = std::max(ax, ay);
            const float mn = std::min(ax, ay);
            // The ratio test alone would let tiny sums propose a switch, so a minor sum of 3 or
            // less needs a flat 3.75, which is 1.25 times 3. With a minor sum of 8 the other must
            // reach 10.
            if ((mn <= 3 && mx >= 3.75f) || (mn > 3 && mx >= 1.25f * mn)) candidate = accumulated;
        }

        const float fx = std::abs(dx);
        const float fy = std::abs(dy);
        if (!perFrame) {
            const Axis frameAxis = fx > fy ? Axis::horizontal : Axis::vertical;
            const float fmax = std::max(fx, fy);
            const float fmin = std::min(fx, fy);
            const bool decisive = (fmin <= 1.2f && fmax >= 1.8f) || (fmin > 1.2f && fmax >= 1.5f * fmin);
            // A decisive frame can propose a switch even while the sums still favour the locked
            // axis. A frame of (1, 2) proposes vertical: 1 is within 1.2 and 2 is at least 1.8.
            if (fmax >= 1.2f && frameAxis != axis_ && decisive) candidate = frameAxis;

            // A candidate always differs from axis_, so with two axes the counter holds the length
            // of an unbroken run; one frame without a candidate drops it to zero. Locked vertical,
            // three frames of (5, 0) come out as (0, 0), (0, 0) and (5, 0).
            if (!candidate) {
                pendingAxis_.reset();
                pendingFrames_ = 0;
            } else if (candidate == pendingAxis_) {
                ++pendingFrames_;
                if (pendingFrames_ >= kSwitchFrames) {
                    axis_ = candidate;
                    // Starting the sums over from this frame keeps the old axis's travel from
                    // proposing a switch straight back.
                    if (*axis_ == Axis::horizontal) {
                        accumX_ = dx;
                        accumY_ = 0;
                    } else {
                        accumY_ = dy;
                        accumX_ = 0;
                    }
                    pendingAxis_.reset();
                    pendingFrames_ = 0;
                }
            } else {
                pendingAxis_ = candidate;
                pendingFrames_ = 1;
            }
        }

        if (axis_ && axis_ != logged_) {
            line = "📱 单指方向锁定 →「" + std::string(rawValue(*axis_)) + "」" + "（累计 x " + fixed1(accumX_) +
                   " / y " + fixed1(accumY_) + "，45° 分界；" + "非主轴清零 + 连续 " + "3" + " 帧确认，v3.108.209）";
            logged_ = axis_;
        }

        if (axis_ == Axis::horizontal) {
            out = {dx, 0};
        } else if (axis_ == Axis::vertical) {
            // No axis yet: a frame that clearly leans one way is straightened by itself, and an
            // ambiguous one such as (1, 1) passes unchanged.
            out = {0, dy};
        } else if ((fx <= 1.2f && fy >= 1.8f) || (fx > 1.2f && fy >= 1.5f * fx)) {
            out = {0, dy};
        } else if ((fy <= 1.2f && fx >= 1.8f) || (fy > 1.2f && fx >= 1.5f * fy)) {
            out = {dx, 0};
        } else {
            out = {dx, dy};
        }
    }
    if (line) LumaroGestureLog::write(*line);
    return out;
}
