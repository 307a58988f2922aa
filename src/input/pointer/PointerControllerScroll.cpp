// Scrolling of the pointer driver: trackpad-like pixel scroll events with gesture phases, the
// momentum that follows a lift, and the ways to end them.
#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/PointerController.h"
#include "input/pointer/ScrollFormat.h"
#include "input/pointer/TouchTuningPolicies.h"

using scroll_format::fixed;

namespace {

// Bound in points on either axis of one incoming frame, applied before sensitivity, so a single
// wild frame can't flood the running totals.
constexpr double kDeltaLimit = 10'000;
constexpr double kTravelThreshold = 0.05;
constexpr double kScrollingWindow = 0.12;
constexpr double kMomentumGestureGap = 0.12;
constexpr double kFrameGapMemory = 0.5;
constexpr size_t kFrameGapCount = 6;
// Serves twice: the delay before a pending momentum check runs, and the shortest quiet time that
// counts as a lift.
constexpr double kPendingCheck = 0.02;
constexpr double kMomentumHz = 60;
// Points per momentum step. At 60 steps a second, 0.4 is about 24 points a second; momentum ends
// once both axes are below it.
constexpr double kMomentumStop = 0.4;
constexpr double kSkipBelow = 0.02;
// While a touch-scroll session is open, momentum waits until this many seconds have passed since
// the last real scroll event, so a finger resting on the glass doesn't launch a glide.
constexpr double kTouchSessionHold = 2.0;

// Not owned. It lets the static isScrollingNow() read a driver's clock, so it has to be cleared
// before that clock is destroyed.
std::atomic<const platform::Clock*> scrollClock{nullptr};

bool finiteOrAbsent(std::optional<double> v) { return !v || std::isfinite(*v); }

}  // namespace

std::atomic<double> PointerController::lastScrollFrameAt{0};

void PointerController::noteScrollClock(const platform::Clock* clock) { scrollClock.store(clock); }

// Clears the pointer only if it still holds this clock. A driver that goes away after a newer one
// has registered its own clock leaves the newer one in place.
void PointerController::forgetScrollClock(const platform::Clock* clock) {
    const platform::Clock* expected = clock;
    scrollClock.compare_exchange_strong(expected, nullptr);
}

bool PointerController::isScrollingNow() {
    const double last = lastScrollFrameAt.load();
    const platform::Clock* clock = scrollClock.load();
    return clock != nullptr && last > 0 && clock->mediaTime() - last < kScrollingWindow;
}

// Only a stored boolean false turns this off; a missing key or a value of another type counts as
// true.
bool PointerController::appleMomentumForAllScrolls() const {
    if (!env_.settings) return true;
    const auto value = env_.settings->object(appleMomentumForAllScrollsKey);
    if (!value || !value->is_boolean()) return true;
    return value->get<bool>();
}

// Unlike the setting above, a stored value of any type goes through boolValue; only an absent key
// falls back to true.
bool PointerController::blockScrollWhileLeftDown() const {
    if (!env_.settings || !env_.settings->contains(blockScrollWhileLeftDownKey)) return true;
    return env_.settings->boolValue(blockScrollWhileLeftDownKey);
}

std::string PointerController::frontmostName() {
    if (!env_.frontmostAppName) return "?";
    const std::string name = env_.frontmostAppName();
    if (name.empty()) return "?";
    return LumaroGestureLog::escaped(name, 64);
}

bool PointerController::hasOpenScrollGesture() {
    std::lock_guard lock(lock_);
    return realGestureOpen_ || momentumGestureOpen_;
}

// Counts only the running timer. A momentum check that is still waiting for quiet doesn't make
// this true.
bool PointerController::momentumRunning() const {
    std::lock_guard lock(momentumLock_);
    return momentumTimer_.has_value();
}

// MARK: - Input

void PointerController::noteDroppedFrame(std::string_view source) {
    // Takes lock_ itself for the throttle, so callers must not hold it: the mutex isn't recursive.
    // The log line is written after the lock is released.
    const double now = env_.clock->uptime();
    {
        std::lock_guard lock(lock_);
        if (!badFrameLog_.allow(now)) return;
    }
    LumaroGestureLog::write("滚动：丢弃一帧非有限数值的滚动（来源=" + LumaroGestureLog::escaped(source, 64) + "）");
}

// Passes a frame through trust, number checks, the selection block, the axis lock and the media
// gesture, in that order. What remains updates the velocity and then goes either to the touch
// session's pump or straight out through emitScroll(), with a momentum check behind it.
void PointerController::scroll(float rawDx, float rawDy, bool skipAxisLock, std::string_view sourceTag,
                               std::optional<double> arrivalAt, std::optional<double> sampleDt,
                               std::optional<double> batchGap) {
    if (!trusted()) return;
    const std::string source = sourceTag.empty() ? "?" : std::string(sourceTag);
    // A frame that is not a number would poison the accumulators, the lock and the velocity
    // for the rest of the gesture: it is dropped before anything sees it.
    if (!std::isfinite(rawDx) || !std::isfinite(rawDy) || !finiteOrAbsent(arrivalAt) || !finiteOrAbsent(sampleDt) ||
        !finiteOrAbsent(batchGap)) {
        noteDroppedFrame(source);
        return;
    }
    float dx = static_cast<float>(std::clamp(static_cast<double>(rawDx), -kDeltaLimit, kDeltaLimit));
    float dy = static_cast<float>(std::clamp(static_cast<double>(rawDy), -kDeltaLimit, kDeltaLimit));

    // Reported before the stages below can drop or take the frame, so blocked and rerouted scrolls
    // still count as user activity.
    env_.activity->noteScroll(dx, dy);

    {
        const double now = env_.clock->uptime();
        bool log = false;
        {
            std::lock_guard lock(lock_);
            log = scrollLog_.allow(now);
        }
        if (log) {
            LumaroGestureLog::write("收到滚动：dx=" + fixed(dx, 2) + " dy=" + fixed(dy, 2) + "｜前台 " +
                                    frontmostName());
        }
    }

    // Read once, so the block below and the sideways suppression further down act on the same
    // button state.
    const bool leftDown = env_.displayInput->leftButtonIsDown();
    if (leftDown && blockScrollWhileLeftDown()) {
        // Ends the open finger gesture and stops momentum, so the frames dropped during a
        // selection don't leave a gesture hanging. It takes both locks, so none may be held here.
        cancelMomentum(true);
        const double now = env_.clock->mediaTime();
        bool log = false;
        {
            std::lock_guard lock(lock_);
            log = selectBlockLog_.allow(now);
        }
        if (log) {
            LumaroGestureLog::write("🛑 选字中（左键按住）⇒ 丢弃滚动帧 dx=" + fixed(dx, 2) +
                                    " dy=" + fixed(dy, 2) + " 来源=" + LumaroGestureLog::escaped(source, 64));
        }
        return;
    }
    if (!skipAxisLock) std::tie(dx, dy) = env_.axisLock->filter(dx, dy);
    // Reached with the button down only when the blocking setting is off: vertical scrolling
    // continues during a drag, sideways travel is discarded.
    if (leftDown) dx = 0;
    // A frame taken here returns before the velocity and lastScrollFrameAt change, so it neither
    // feeds momentum nor counts as scrolling.
    if (env_.mediaGesture->routeScroll(dx, dy)) return;

    const double sensitivity = static_cast<double>(scrollSensitivity);
    // The horizontal sign is flipped, the vertical one kept. With sensitivity 2, a travel of (3,
    // 5) becomes (-6, 10).
    const double deltaX = -static_cast<double>(dx) * sensitivity;
    const double deltaY = static_cast<double>(dy) * sensitivity;
    // The inputs are finite and bounded by now, so this catches a scrollSensitivity that is itself
    // infinite or not a number.
    if (!std::isfinite(deltaX) || !std::isfinite(deltaY)) return;
    {
        std::lock_guard lock(lock_);
        // Smoothed points per frame, 40% from the newest. Starting at 0, frames of 10 give 4, 6.4,
        // 7.84. This is the speed that momentum later starts from.
        velocityX_ = 0.4 * deltaX + 0.6 * velocityX_;
        velocityY_ = 0.4 * deltaY + 0.6 * velocityY_;
        momentumSingleFinger_ = skipAxisLock;
        momentumSource_ = source;
    }
    // Compares finger travel before sensitivity, so tiny jitter doesn't keep isScrollingNow()
    // true.
    if (std::fabs(dx) >= kTravelThreshold || std::fabs(dy) >= kTravelThreshold) {
        lastScrollFrameAt.store(env_.clock->mediaTime());
    }
    {
        // The session flag is tested and the sample handed over under one lock hold, so the
        // session can't be closed in between. The lock is released before the pump is started.
        std::unique_lock lock(lock_);
        if (touchScrollSessionActive_) {
            touchArriveLocked(deltaX, deltaY, arrivalAt.value_or(env_.clock->mediaTime()), sampleDt.value_or(0),
                              batchGap.value_or(0));
            lock.unlock();
            ensureTouchPump();
            return;
        }
    }
    // Emitting comes first because it stamps lastRealScrollAt_, the time the momentum check
    // measures its quiet from.
    emitScroll(deltaX, deltaY, false);
    scheduleMomentum();
}

// MARK: - Posting

double PointerController::gestureGapLimitLocked() const {
    // Call with lock_ held. The longest pause that still belongs to one gesture is 2.5 times the
    // worst recent gap, kept within 0.12 to 0.6 s: a gap of 0.016 gives 0.12, 0.1 gives 0.25, and
    // 0.3 gives 0.6.
    if (recentFrameGaps_.empty()) return 0.12;
    const double g = *std::max_element(recentFrameGaps_.begin(), recentFrameGaps_.end());
    return std::clamp(g * 2.5, 0.12, 0.6);
}

// Keeps exact running totals and sends the change in their rounded value, so fractions aren't
// lost. Three deltas of 0.4 total 0.4, 0.8 and 1.2, which gives whole steps of 0, 1, 0. Finger and
// momentum events share the totals, so a remainder carries over from one to the other.
void PointerController::emitScroll(double deltaX, double deltaY, bool momentum) {
    std::unique_lock lock(lock_);
    scrollExactX_ += deltaX;
    scrollExactY_ += deltaY;
    const double roundedX = std::round(scrollExactX_);
    const double roundedY = std::round(scrollExactY_);
    const int32_t ix = scroll_format::saturatingInt32(roundedX - scrollSentIntX_);
    const int32_t iy = scroll_format::saturatingInt32(roundedY - scrollSentIntY_);
    const double now = env_.clock->mediaTime();
    // 4 marks an event that continues a gesture, 1 the one that opens it; postScrollEnd() sends 8
    // to close it.
    int64_t phase = 4;
    bool endOpenGesture = false;
    if (momentum) {
        if (!momentumGestureOpen_ || now - lastMomentumAt_ > kMomentumGestureGap) {
            phase = 1;
            momentumGestureOpen_ = true;
        }
        lastMomentumAt_ = now;
    } else {
        const double gap = now - lastRealScrollAt_;
        // Long pauses are left out because they say nothing about the frame rate. This also skips
        // the first frame after a reset, when lastRealScrollAt_ is 0 and the gap is huge.
        if (gap > 0 && gap < kFrameGapMemory) {
            recentFrameGaps_.push_back(gap);
            if (recentFrameGaps_.size() > kFrameGapCount) recentFrameGaps_.erase(recentFrameGaps_.begin());
        }
        // The current gap is already in the memory if it was under 0.5 s, so it widens its own
        // limit: a gap of 0.2 allows 0.5 and the gesture goes on. A gap of 0.5 or more is judged
        // by the older ones alone, so after steady 0.016 s frames it starts a new gesture.
        if (realGestureOpen_ && gap <= gestureGapLimitLocked()) {
            ++scrollCount_;
        } else {
            endOpenGesture = realGestureOpen_;
            realGestureOpen_ = true;
            scrollCount_ = 1;
            phase = 1;
        }
        lastRealScrollAt_ = now;
    }
    // Motion that rounds to nothing waits for more; the exact amounts keep adding up.
    if (ix == 0 && iy == 0 && phase != 1 &&
        std::fabs(scrollExactX_ - scrollSentExactX_) + std::fabs(scrollExactY_ - scrollSentExactY_) < kSkipBelow) {
        return;
    }
    scrollSentIntX_ = roundedX;
    scrollSentIntY_ = roundedY;
    const double ex = scrollExactX_ - scrollSentExactX_;
    const double ey = scrollExactY_ - scrollSentExactY_;
    scrollSentExactX_ = scrollExactX_;
    scrollSentExactY_ = scrollExactY_;
    // The session statistics count vertical travel only.
    if (!momentum && touchStatsOpen_) {
        ++touchScrollFrameCount_;
        touchScrollPixelSum_ += std::fabs(ey);
    }
    const int64_t count = scrollCount_;
    lock.unlock();

    // The old gesture's end must reach the sink before the event that opens the new one.
    if (endOpenGesture) postScrollEnd(false);
    if (!momentum && phase == 1) {
        LumaroGestureLog::write("🖱 滚轮手势 began 已发出（第一拍 dx=" + std::to_string(ix) +
                                " dy=" + std::to_string(iy) + "，本段第 " + std::to_string(count) + " 拍）｜前台 " +
                                frontmostName());
    }
    // Axis 1 is vertical and axis 2 horizontal. The integer fields carry the rounded steps, the
    // fixed-point fields the exact travel.
    platform::ScrollEvent event;
    event.wheel1 = iy;
    event.wheel2 = ix;
    event.continuous = 1;
    event.pointDeltaAxis1 = iy;
    event.pointDeltaAxis2 = ix;
    event.fixedPointDeltaAxis1 = ey;
    event.fixedPointDeltaAxis2 = ex;
    if (momentum) {
        event.momentumPhase = phase;
    } else {
        event.scrollPhase = phase;
        event.scrollCount = count;
    }
    env_.sink->postScroll(event);
}

// Posts the closing event without looking at the gesture flags. Callers decide under lock_ whether
// a gesture was open and call this after releasing it.
void PointerController::postScrollEnd(bool momentum) {
    platform::ScrollEvent event;
    if (momentum) {
        event.momentumPhase = 8;
    } else {
        event.scrollPhase = 8;
    }
    env_.sink->postScroll(event);
}

// MARK: - Momentum

void PointerController::scheduleMomentum() {
    // Restarts the wait: any pending check is replaced and running momentum stops. The queued
    // closure holds a weak pointer, so waiting work doesn't keep the driver alive.
    std::optional<platform::CancelToken> oldWork;
    std::optional<platform::CancelToken> oldTimer;
    std::weak_ptr<PointerController> weak = weak_from_this();
    {
        std::lock_guard lock(momentumLock_);
        oldWork = std::move(momentumDelayWork_);
        oldTimer = std::move(momentumTimer_);
        // A moved-from optional still reports a value, so without the reset momentumRunning()
        // would stay true.
        momentumTimer_.reset();
        momentumDelayWork_ = emitterQueue_->asyncAfter(kPendingCheck, [weak] {
            if (auto self = weak.lock()) self->pendingMomentumCheck();
        });
    }
    if (oldWork) oldWork->cancel();
    if (oldTimer) oldTimer->cancel();
}

void PointerController::pendingMomentumCheck() {
    double since = 0;
    double quiet = kPendingCheck;
    bool sessionActive = false;
    {
        std::lock_guard lock(lock_);
        since = env_.clock->mediaTime() - lastRealScrollAt_;
        if (!recentFrameGaps_.empty()) {
            const double g = *std::max_element(recentFrameGaps_.begin(), recentFrameGaps_.end());
            quiet = std::min(std::max(1.8 * g, kPendingCheck), gestureGapLimitLocked());
        }
        sessionActive = touchScrollSessionActive_;
    }
    // Too early to tell, so look again in 0.02 s.
    if ((sessionActive && since < kTouchSessionHold) || since < quiet) {
        scheduleMomentum();
        return;
    }
    {
        std::lock_guard lock(momentumLock_);
        // This check has run; dropping its token lets cancelMomentum() see that nothing is
        // pending.
        momentumDelayWork_.reset();
    }
    bool wasOpen = false;
    {
        std::lock_guard lock(lock_);
        // The finger gesture is closed before momentum starts, so its end event precedes the first
        // momentum event.
        wasOpen = realGestureOpen_;
        realGestureOpen_ = false;
        scrollCount_ = 0;
    }
    if (wasOpen) postScrollEnd(false);
    startMomentum();
}

void PointerController::startMomentum() {
    if (!momentumEnabled) return;
    std::optional<platform::CancelToken> oldTimer;
    {
        std::lock_guard lock(momentumLock_);
        oldTimer = std::move(momentumTimer_);
        momentumTimer_.reset();
    }
    if (oldTimer) oldTimer->cancel();

    bool single = false;
    bool platformStyle = false;
    double decay = 0.92;
    std::string line;
    {
        std::lock_guard lock(lock_);
        single = momentumSingleFinger_;
        const std::string source = momentumSource_;
        platformStyle = single || appleMomentumForAllScrolls();
        const double h = TouchTailRate::mean(touchTailOutputs_, touchRateY_);
        double rateX = touchRateX_;
        // Slows the horizontal rate by the same share as the vertical tail. With touchRateY_ at 10
        // and a tail mean of 6, a horizontal 5 becomes 3. The cap at 1 stops a faster tail from
        // raising it, and the small floor avoids dividing by zero.
        if (!touchTailOutputs_.empty()) rateX *= std::min(h / std::max(touchRateY_, 0.0001), 1.0);
        double clampedH = 0;
        double endSpeed = 0;
        if (single) {
            namespace E = TouchScreenMomentumEnvelope;
            const double cx = E::clampRatePerPumpTick(rateX, E::softKneePxPerSec, E::ceilingPxPerSec);
            clampedH = E::clampRatePerPumpTick(h, E::softKneePxPerSec, E::ceilingPxPerSec);
            // For a one-finger source the smoothed velocity is replaced by one worked out from the
            // limited touch rates and the last play-out step.
            velocityX_ = SingleFingerMomentumVelocity::make(cx, touchAxisX_.lastOut, velocityX_, 1);
            velocityY_ = SingleFingerMomentumVelocity::make(clampedH, touchAxisY_.lastOut, velocityY_, 1);
            // Points per pump tick times 120 ticks a second; used only for the log line.
            endSpeed = std::fabs(h) * 120;
        } else if (platformStyle) {
            velocityX_ *= 0.7;
            velocityY_ *= 0.7;
        }
        // The share of speed kept per step sets the glide length, about v × decay / (1 − decay).
        // From 10 points a step that is some 115 points at 0.92, 268 at 0.964 and 323 at 0.97.
        decay = single ? 0.964 : platformStyle ? 0.97 : 0.92;
        const double now = env_.clock->mediaTime();
        if (momentumLog_.allow(now)) {
            const double v = std::fabs(velocityY_) * kMomentumHz;
            line = "🌀 惯性起手：来源=" + LumaroGestureLog::escaped(source, 64) +
                   " 单指=" + (single ? "true" : "false") + " 苹果惯性=" + (platformStyle ? "true" : "false") +
                   " decay=" + scroll_format::shortest(decay) + " boost=" + (!single && platformStyle ? "0.7" : "1.0");
            if (endSpeed > 1) {
                line += "｜手滑末端 " + fixed(endSpeed, 0) + "px/s ⇒ 惯性初速 " + fixed(v, 0) + "px/s（" +
                        fixed(v / endSpeed, 2) + "×）";
                line += "｜末 4 拍 " + fixed(clampedH, 1) + "px/拍" +
                        (touchTailOutputs_.size() < 4 ? "（样本不足，用 EWMA）" : "") + " · 预计滑行 " +
                        fixed(decay * v / ((1 - decay) * kMomentumHz), 0) + "px";
            } else {
                line += "｜惯性初速 " + fixed(v, 0) + "px/s（非单指来源，无末端速度可比）";
            }
        }
    }
    if (!line.empty()) LumaroGestureLog::write(line);

    std::weak_ptr<PointerController> weak = weak_from_this();
    std::lock_guard lock(momentumLock_);
    // The decay is captured by value, so a settings change doesn't alter a glide already under
    // way. The momentum gesture itself opens with the first event that momentumStep() emits.
    momentumTimer_ = emitterQueue_->repeating(
        1.0 / kMomentumHz,
        [weak, decay] {
            if (auto self = weak.lock()) self->momentumStep(decay);
        },
        0.0);
}

// Slows first, then sends, so the first event is already below the launch speed. From 10 points at
// 0.92 it sends 9.2, 8.46 and so on; the 38th step still sends 0.42 and the 39th falls to 0.39 and
// ends the glide.
void PointerController::momentumStep(double decay) {
    double vx = 0;
    double vy = 0;
    {
        std::lock_guard lock(lock_);
        velocityX_ *= decay;
        velocityY_ *= decay;
        vx = velocityX_;
        vy = velocityY_;
        if (!(std::fabs(vx) >= kMomentumStop || std::fabs(vy) >= kMomentumStop)) {
            velocityX_ = 0;
            velocityY_ = 0;
        }
    }
    if (std::fabs(vx) >= kMomentumStop || std::fabs(vy) >= kMomentumStop) {
        emitScroll(vx, vy, true);
        return;
    }
    std::optional<platform::CancelToken> timer;
    {
        std::lock_guard lock(momentumLock_);
        timer = std::move(momentumTimer_);
        momentumTimer_.reset();
    }
    if (timer) timer->cancel();
    bool wasOpen = false;
    {
        std::lock_guard lock(lock_);
        // False when the launch speed was too low for even one event; then there is no gesture to
        // end.
        wasOpen = momentumGestureOpen_;
        momentumGestureOpen_ = false;
    }
    if (wasOpen) postScrollEnd(true);
}

// MARK: - Ending

void PointerController::cancelMomentum(bool closeRealGesture) {
    bool small = false;
    bool closeReal = false;
    bool closeMomentum = false;
    {
        std::lock_guard lock(lock_);
        // Taken before the velocities are zeroed, so the early return below can tell whether any
        // motion was left to cancel.
        small = std::fabs(velocityX_) < kMomentumStop && std::fabs(velocityY_) < kMomentumStop;
        closeReal = closeRealGesture && realGestureOpen_;
        closeMomentum = momentumGestureOpen_;
        velocityX_ = 0;
        velocityY_ = 0;
    }
    {
        std::lock_guard lock(momentumLock_);
        if (!momentumDelayWork_ && !momentumTimer_ && small && !closeReal && !closeMomentum) return;
    }
    if (closeReal) {
        bool wasOpen = false;
        {
            std::lock_guard lock(lock_);
            // Checked again because the lock was released since the first look. Whoever clears the
            // flag posts the end, so another thread closing the gesture meanwhile doesn't cause a
            // second one.
            wasOpen = realGestureOpen_;
            realGestureOpen_ = false;
            scrollCount_ = 0;
        }
        if (wasOpen) postScrollEnd(false);
    }
    if (closeMomentum) {
        bool wasOpen = false;
        {
            std::lock_guard lock(lock_);
            wasOpen = momentumGestureOpen_;
            momentumGestureOpen_ = false;
        }
        if (wasOpen) postScrollEnd(true);
    }
    std::weak_ptr<PointerController> weak = weak_from_this();
    // The timers are cleared on the queue where momentum steps run. A step that read its speed
    // before the zeroing above may still emit and reopen the momentum gesture, so the flag is
    // checked and closed once more here.
    emitterQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<platform::CancelToken> work;
        std::optional<platform::CancelToken> timer;
        {
            std::lock_guard lock(self->momentumLock_);
            work = std::move(self->momentumDelayWork_);
            timer = std::move(self->momentumTimer_);
            self->momentumDelayWork_.reset();
            self->momentumTimer_.reset();
        }
        if (work) work->cancel();
        if (timer) timer->cancel();
        bool wasOpen = false;
        {
            std::lock_guard lock(self->lock_);
            wasOpen = self->momentumGestureOpen_;
            self->momentumGestureOpen_ = false;
        }
        if (wasOpen) self->postScrollEnd(true);
    });
}

// Does its work on the calling thread, unlike cancelMomentum(), which leaves part to the queue.
// The velocity is zeroed even when no gesture is open.
void PointerController::closeOpenGesturesBeforeCursorEscape() {
    bool real = false;
    bool momentum = false;
    {
        std::lock_guard lock(lock_);
        real = realGestureOpen_;
        momentum = momentumGestureOpen_;
        velocityX_ = 0;
        velocityY_ = 0;
    }
    if (!real && !momentum) return;
    std::optional<platform::CancelToken> work;
    std::optional<platform::CancelToken> timer;
    {
        std::lock_guard lock(momentumLock_);
        work = std::move(momentumDelayWork_);
        timer = std::move(momentumTimer_);
        momentumDelayWork_.reset();
        momentumTimer_.reset();
    }
    // Both are cancelled before the gestures are ended, so that no new check or step starts behind
    // the end events.
    if (work) work->cancel();
    if (timer) timer->cancel();
    endOpenScrollGestures();
}

// Closes the finger gesture first, then momentum. Each flag is cleared under lock_ before its
// event is posted outside it, so a repeated call posts nothing more.
void PointerController::endOpenScrollGestures() {
    bool real = false;
    {
        std::lock_guard lock(lock_);
        real = realGestureOpen_;
        realGestureOpen_ = false;
        scrollCount_ = 0;
    }
    if (real) postScrollEnd(false);
    bool momentum = false;
    {
        std::lock_guard lock(lock_);
        momentum = momentumGestureOpen_;
        momentumGestureOpen_ = false;
    }
    if (momentum) postScrollEnd(true);
}

// Brings scrolling back to its initial state: gestures closed, touch session dropped, pump
// stopped. With the gap memory empty, the next gesture starts from the 0.12 s limit.
void PointerController::releaseScrollOnEmitter() {
    endOpenScrollGestures();
    std::optional<platform::CancelToken> pump;
    {
        std::lock_guard lock(lock_);
        recentFrameGaps_.clear();
        lastRealScrollAt_ = 0;
        touchAxisX_.reset();
        touchAxisY_.reset();
        touchEndPending_ = false;
        touchScrollSessionActive_ = false;
        touchStatsOpen_ = false;
        pump = std::move(touchPumpTimer_);
        touchPumpTimer_.reset();
    }
    if (pump) pump->cancel();
    // Makes isScrollingNow() false at once instead of after its 0.12 s window.
    lastScrollFrameAt.store(0);
}
