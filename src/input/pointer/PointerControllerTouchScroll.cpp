// The one-finger touch-scroll session: samples of the streamed display's one-finger scroll are
// recorded per axis and a 120 Hz pump plays them out smoothly, drains what is left after the
// lift and hands the remaining speed to the momentum.
#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/PointerController.h"
#include "input/pointer/ScrollFormat.h"
#include "input/pointer/TouchTuningPolicies.h"

using scroll_format::fixed;
using scroll_format::whole;

namespace {

constexpr double kPumpInterval = 1.0 / 120.0;
constexpr size_t kArrivalHistory = 40;
// At 120 ticks per second the cap holds 10 s. Dropping 300 entries at once, or 2.5 s, avoids
// shifting the whole list on every further tick.
constexpr size_t kTickHistoryCap = 1200;
constexpr size_t kTickHistoryDrop = 300;
constexpr double kMomentumIdle = 0.25;
constexpr double kSelfEndAfter = 2.0;
constexpr double kDrainDone = 0.8;
constexpr double kSettleRemainder = 0.5;

void keepLast(std::vector<double>& values, size_t count) {
    if (values.size() > count) {
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(count));
    }
}

// Clamps the size and keeps the sign: -50 with a cap of 12 becomes -12. The cap must not be
// negative.
double limited(double value, double cap) { return std::min(std::max(value, -cap), cap); }

}  // namespace

bool PointerController::touchPumpRunning() const {
    std::lock_guard lock(lock_);
    return touchPumpTimer_.has_value();
}

bool PointerController::touchScrollSessionActive() const {
    std::lock_guard lock(lock_);
    return touchScrollSessionActive_;
}

// The caller must hold lock_. The timing history and the delay are updated first, so the new
// sample already enters both axes with the new delay. A touchLastArrivalAt_ of 0 marks the first
// sample of a session, which has no gap to measure.
void PointerController::touchArriveLocked(double deltaX, double deltaY, double at, double dt, double batchGap) {
    if (touchLastArrivalAt_ > 0) {
        const double gap = at - touchLastArrivalAt_;
        // Gaps of 1 ms or less and of 200 ms or more stay out of the histories, so bursts and
        // pauses do not distort the delay estimate.
        if (gap > 0.001 && gap < 0.2) {
            touchArrivalGaps_.push_back(gap);
            keepLast(touchArrivalGaps_, kArrivalHistory);
            touchSampleSpeeds_.push_back(std::fabs(deltaY) / gap);
            keepLast(touchSampleSpeeds_, kArrivalHistory);
            const double d = TouchPumpDelay::estimate(touchArrivalGaps_, 1, 0.006, 0.008, 0.034);
            // Changes of up to 1 ms are ignored. The axes need the difference before the field is
            // overwritten: going from 8 ms to 14 ms shifts by +6 ms, while the reverse order would
            // shift by 0.
            if (std::fabs(d - touchDelayNow_) > 0.001) {
                touchAxisX_.shiftTimestamps(d - touchDelayNow_);
                touchAxisY_.shiftTimestamps(d - touchDelayNow_);
                touchDelayNow_ = d;
            }
        }
    }
    touchLastArrivalAt_ = at;
    touchAxisX_.arrive(deltaX, at, touchDelayNow_, dt, batchGap);
    touchAxisY_.arrive(deltaY, at, touchDelayNow_, dt, batchGap);
}

// Feeds a zero movement to both axes, so they learn that time passes while the finger rests. It
// moves touchLastArrivalAt_ but adds no gap or speed to the histories, and it leaves
// lastRealScrollAt_ alone, so heartbeats do not postpone the pump's idle timeout. A non-finite
// time is rejected before it can reach the axes.
void PointerController::touchHeartbeat(std::optional<double> arrivalAt, std::optional<double> sampleDt,
                                       std::optional<double> batchGap) {
    if ((arrivalAt && !std::isfinite(*arrivalAt)) || (sampleDt && !std::isfinite(*sampleDt)) ||
        (batchGap && !std::isfinite(*batchGap))) {
        noteDroppedFrame("触屏单指.heartbeat");
        return;
    }
    {
        std::lock_guard lock(lock_);
        if (!touchScrollSessionActive_) return;
        const double at = arrivalAt.value_or(env_.clock->mediaTime());
        touchLastArrivalAt_ = at;
        touchAxisX_.arrive(0, at, touchDelayNow_, sampleDt.value_or(0), batchGap.value_or(0));
        touchAxisY_.arrive(0, at, touchDelayNow_, sampleDt.value_or(0), batchGap.value_or(0));
    }
    ensureTouchPump();
}

// The caller must hold lock_ and emit what is returned, because the axes count it as sent from
// here on. With cum at 120.4 and sent at 120.0 the result is 0.4. The overshoot is snapped first
// so that the difference is taken from the corrected values.
std::pair<double, double> PointerController::settleAxesLocked() {
    touchAxisX_.snapOvershoot();
    touchAxisY_.snapOvershoot();
    const double rx = touchAxisX_.cum - touchAxisX_.sent;
    const double ry = touchAxisY_.cum - touchAxisY_.sent;
    touchAxisX_.sent = touchAxisX_.smoothed = touchAxisX_.cum;
    touchAxisY_.sent = touchAxisY_.smoothed = touchAxisY_.cum;
    return {rx, ry};
}

// Ends a session in a fixed order: the remainder goes out while the gesture is still open, then
// the end is posted, then the momentum may start. Call it without lock_ or momentumLock_, since it
// takes both, one after the other. idle is the rest time measured when the session ended, so the
// time spent draining does not count against the glide.
void PointerController::closeTouchScrollSession(double idle, double remainderX, double remainderY) {
    int64_t frames = 0;
    double pixels = 0;
    double duration = 0;
    {
        std::lock_guard lock(lock_);
        touchEndPending_ = false;
        touchStatsOpen_ = false;
        frames = touchScrollFrameCount_;
        pixels = touchScrollPixelSum_;
        duration = env_.clock->mediaTime() - touchScrollStartedAt_;
    }
    if (remainderX != 0 || remainderY != 0) emitScroll(remainderX, remainderY, false);
    logTouchScrollSession(frames, pixels, duration);
    std::optional<platform::CancelToken> work;
    {
        // Delayed momentum work still waiting from earlier is withdrawn before a new glide is
        // decided. The token leaves the member under the lock and is cancelled outside it.
        std::lock_guard lock(momentumLock_);
        work = std::move(momentumDelayWork_);
        momentumDelayWork_.reset();
    }
    if (work) work->cancel();
    bool wasOpen = false;
    {
        std::lock_guard lock(lock_);
        wasOpen = realGestureOpen_;
        realGestureOpen_ = false;
        scrollCount_ = 0;
    }
    if (wasOpen) postScrollEnd(false);
    // A finger that rested before lifting has no speed left to glide with.
    if (idle < kMomentumIdle) startMomentum();
}

// A new touch can come while the previous session is still draining. That session is then closed
// at once with its whole remainder, before the reset wipes the axes and the counters. Without a
// pending end the remainder is dropped.
void PointerController::beginTouchScrollSession() {
    bool wasPending = false;
    double idle = 0;
    std::pair<double, double> remainder;
    {
        std::lock_guard lock(lock_);
        wasPending = touchEndPending_;
        idle = touchEndIdle_;
        remainder = settleAxesLocked();
    }
    if (wasPending) closeTouchScrollSession(idle, remainder.first, remainder.second);
    {
        std::lock_guard lock(lock_);
        touchScrollSessionActive_ = true;
        touchStatsOpen_ = true;
        touchEndPending_ = false;
        touchScrollFrameCount_ = 0;
        touchScrollPixelSum_ = 0;
        touchScrollStartedAt_ = env_.clock->mediaTime();
        touchAxisX_.reset();
        touchAxisY_.reset();
        touchTickOutputs_.clear();
        touchTickMoving_.clear();
        touchArrivalGaps_.clear();
        touchSampleSpeeds_.clear();
        touchTailOutputs_.clear();
        touchLastArrivalAt_ = 0;
        touchDelayNow_ = 0.008;
        touchRateX_ = 0;
        touchRateY_ = 0;
    }
    // Has to come last: closing the previous session may just have started its momentum, which
    // would run on into the new touch.
    cancelMomentum(false);
}

void PointerController::endTouchScrollSession() {
    bool wasActive = false;
    bool drain = false;
    double idle = 0;
    std::pair<double, double> remainder;
    {
        std::lock_guard lock(lock_);
        wasActive = touchScrollSessionActive_;
        touchScrollSessionActive_ = false;
        // Taken from the later of the two times, so a session without any scroll yet is measured
        // from its own start and not from an older gesture.
        idle = env_.clock->mediaTime() - std::max(lastRealScrollAt_, touchScrollStartedAt_);
        const bool unsent = std::fabs(touchAxisX_.cum - touchAxisX_.sent) >= kSettleRemainder ||
                            std::fabs(touchAxisY_.cum - touchAxisY_.sent) >= kSettleRemainder;
        if (wasActive && (touchPumpTimer_ || unsent)) {
            // The pump drains what is left and closes the session.
            drain = true;
            touchEndPending_ = true;
            touchEndIdle_ = idle;
        } else {
            remainder = settleAxesLocked();
            touchStatsOpen_ = false;
            touchEndPending_ = false;
        }
    }
    if (drain) {
        ensureTouchPump();
        return;
    }
    if (wasActive) closeTouchScrollSession(idle, remainder.first, remainder.second);
}

// Drops the session instead of ending it: unsent distance is discarded, no statistics are logged
// here, and the cleared tail outputs leave no speed behind. Emptying the timer member under the
// lock also makes a tick that is already queued return early.
void PointerController::abortTouchScrollSessionForEdgeEscape() {
    std::optional<platform::CancelToken> pump;
    {
        std::lock_guard lock(lock_);
        touchScrollSessionActive_ = false;
        touchEndPending_ = false;
        touchStatsOpen_ = false;
        touchAxisX_.reset();
        touchAxisY_.reset();
        touchRateX_ = 0;
        touchRateY_ = 0;
        touchTailOutputs_.clear();
        pump = std::move(touchPumpTimer_);
        touchPumpTimer_.reset();
    }
    if (pump) pump->cancel();
    closeOpenGesturesBeforeCursorEscape();
}

// The presence of touchPumpTimer_ is the running state. Callers must have released lock_. Both
// closures hold weak pointers, because the controller owns the timer token and a strong one would
// keep the controller alive through its own timer.
void PointerController::ensureTouchPump() {
    {
        std::lock_guard lock(lock_);
        if (touchPumpTimer_) return;
    }
    std::weak_ptr<PointerController> weak = weak_from_this();
    emitterQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->lock_);
        // Two starts may race; only the first creates the timer.
        if (self->touchPumpTimer_) return;
        self->touchPumpTimer_ = self->emitterQueue_->repeating(
            kPumpInterval,
            [weak] {
                if (auto pumping = weak.lock()) pumping->touchPumpTick();
            },
            0.0);
    });
}

void PointerController::stopTouchPump() {
    std::optional<platform::CancelToken> pump;
    {
        std::lock_guard lock(lock_);
        pump = std::move(touchPumpTimer_);
        touchPumpTimer_.reset();
    }
    if (pump) pump->cancel();
}

void PointerController::touchPumpTick() {
    double outX = 0;
    double outY = 0;
    bool drainComplete = false;
    bool stop = false;
    {
        std::lock_guard lock(lock_);
        if (!touchPumpTimer_) return;  // stopped meanwhile; this run was already queued
        const double now = env_.clock->mediaTime();
        const double idle = now - std::max(lastRealScrollAt_, touchScrollStartedAt_);
        // A session whose end never arrives is turned into a pending end after 2 s without real
        // scrolling, and the policy sees the changed flags in this same tick. The stored idle time
        // is above the momentum limit, so no glide follows.
        if (touchScrollSessionActive_ && idle > kSelfEndAfter) {
            touchScrollSessionActive_ = false;
            touchEndPending_ = true;
            touchEndIdle_ = idle;
        }
        const auto action = TouchPumpTickPolicy::decide(touchScrollSessionActive_, touchEndPending_);
        using Action = TouchPumpTickPolicy::Action;
        switch (action) {
            case Action::step:
                outX = touchAxisX_.step(now);
                outY = touchAxisY_.step(now);
                // Running average of the output per tick: from 0, two ticks of 10 px give 2 and
                // then 3.6. Drain ticks do not update it, so the drain cap works from the pace
                // before the lift.
                touchRateX_ = 0.8 * touchRateX_ + 0.2 * std::fabs(outX);
                touchRateY_ = 0.8 * touchRateY_ + 0.2 * std::fabs(outY);
                break;
            case Action::stopIdle:
                break;
            case Action::drain: {
                touchAxisX_.snapOvershoot();
                touchAxisY_.snapOvershoot();
                const double pendingX = touchAxisX_.cum - touchAxisX_.sent;
                const double pendingY = touchAxisY_.cum - touchAxisY_.sent;
                const double capX =
                    TouchDrainCapPolicy::maxStepPerTick(pendingX, touchRateX_, touchAxisX_.leadVelocity(), 2);
                const double capY =
                    TouchDrainCapPolicy::maxStepPerTick(pendingY, touchRateY_, touchAxisY_.leadVelocity(), 2);
                // Sends at most the cap per tick, so the leftover does not land as one jump. With
                // 24.5 px pending and a cap staying at 12, the first tick sends 12. The second
                // sends 12 plus the last 0.5, which the check below adds.
                if (std::fabs(pendingX) > TouchScrollAxis::kOvershootTolerance ||
                    std::fabs(pendingY) > TouchScrollAxis::kOvershootTolerance) {
                    outX = limited(pendingX, capX);
                    outY = limited(pendingY, capY);
                    touchAxisX_.sent += outX;
                    touchAxisX_.smoothed = touchAxisX_.sent;
                    touchAxisY_.sent += outY;
                    touchAxisY_.smoothed = touchAxisY_.sent;
                }
                // Both axes must be nearly done. The rest of up to 0.8 px is added to this tick's
                // output, so the total sent equals the total received.
                if (std::fabs(touchAxisX_.cum - touchAxisX_.sent) <= kDrainDone &&
                    std::fabs(touchAxisY_.cum - touchAxisY_.sent) <= kDrainDone) {
                    outX += touchAxisX_.cum - touchAxisX_.sent;
                    outY += touchAxisY_.cum - touchAxisY_.sent;
                    touchAxisX_.sent = touchAxisX_.smoothed = touchAxisX_.cum;
                    touchAxisY_.sent = touchAxisY_.smoothed = touchAxisY_.cum;
                    drainComplete = true;
                }
                break;
            }
        }
        touchTailOutputs_.push_back(std::fabs(outY));
        keepLast(touchTailOutputs_, TouchTailRate::window);
        // Drain ticks stay out of the statistics, which describe how the pump follows the finger.
        // The two lists are filled and trimmed together, because the log pairs them by index.
        if (action != Action::drain && touchStatsOpen_) {
            const bool moving = touchLastArrivalAt_ > 0 && now - touchLastArrivalAt_ < 0.05 &&
                                std::fabs(touchAxisY_.vSmooth) >= TouchVelocitySmoother::stopThreshold;
            touchTickOutputs_.push_back(std::fabs(outY));
            touchTickMoving_.push_back(moving);
            if (touchTickOutputs_.size() > kTickHistoryCap) {
                touchTickOutputs_.erase(touchTickOutputs_.begin(), touchTickOutputs_.begin() + kTickHistoryDrop);
                touchTickMoving_.erase(touchTickMoving_.begin(), touchTickMoving_.begin() + kTickHistoryDrop);
            }
        }
        stop = action == Action::stopIdle || drainComplete || (!touchScrollSessionActive_ && !touchEndPending_);
    }
    // Emitting, closing and stopping happen after the lock is released, since closing and stopping
    // take lock_ themselves.
    if (outX != 0 || outY != 0) emitScroll(outX, outY, false);
    if (drainComplete) {
        bool pending = false;
        double idle = 0;
        {
            // Read again, because a new touch or an abort may have cleared the pending end while
            // the lock was free. The session would otherwise be closed twice.
            std::lock_guard lock(lock_);
            pending = touchEndPending_;
            idle = touchEndIdle_;
        }
        if (pending) closeTouchScrollSession(idle, 0, 0);
    }
    if (stop) stopTouchPump();
}
