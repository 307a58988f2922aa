#include "input/pointer/MacTouchScroll.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "core/log/LumaroGestureLog.h"

namespace {

int32_t wheel(double whole) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::fmax(lo, std::fmin(hi, whole)));
}

int64_t whole64(double whole) {
    constexpr double lo = -9.2e18;
    constexpr double hi = 9.2e18;
    return static_cast<int64_t>(std::fmax(lo, std::fmin(hi, whole)));
}

}  // namespace

std::shared_ptr<MacTouchScroll> MacTouchScroll::make(Environment environment) {
    return std::shared_ptr<MacTouchScroll>(new MacTouchScroll(std::move(environment)));
}

MacTouchScroll::MacTouchScroll(Environment environment)
    : env_(std::move(environment)),
      momentumQueue_(env_.executor->makeSerialQueue(momentumQueueLabel, platform::Priority::userInteractive)) {
    if (!env_.axisLock) env_.axisLock = std::make_shared<MacScrollAxisLock>(*env_.clock);
}

bool MacTouchScroll::pumpRunning() const {
    std::lock_guard lock(lock_);
    return pumpTimer_.has_value();
}

bool MacTouchScroll::momentumActive() const {
    std::lock_guard lock(lock_);
    return momentumActive_;
}

void MacTouchScroll::scroll(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const auto [fx, fy] = env_.axisLock->filter(dx, dy);
    const double x = -2.0 * fx;
    const double y = 2.0 * fy;
    const double now = env_.clock->mediaTime();
    bool logIt = false;
    bool momentumWasRunning = false;
    {
        std::lock_guard lock(lock_);
        logIt = scrollLog_.allow(now);
        if (momentumActive_) {
            momentumActive_ = false;
            momentumX_ = momentumY_ = 0;
            momentumWasRunning = true;
        }
        pendingX_ += x;
        pendingY_ += y;
        velocityX_ = 0.4 * x + 0.6 * velocityX_;
        velocityY_ = 0.4 * y + 0.6 * velocityY_;
        lastInputAt_ = now;
        handEnded_ = false;
        if (statFrames_ > 0) statMaxGap_ = std::max(statMaxGap_, now - statLastFrameAt_);
        ++statFrames_;
        statWheel_ += std::abs(x) + std::abs(y);
        statLastFrameAt_ = now;
    }
    if (logIt) {
        std::string app = env_.frontmostAppName ? env_.frontmostAppName() : std::string();
        if (app.empty()) app = "?";
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "📱 触屏滚动：原始 %.1f/%.1f ⇒ 发出 %.1f/%.1f｜前台 ", double(dx),
                      double(dy), x, y);
        LumaroGestureLog::write(buffer + LumaroGestureLog::escaped(app));
    }
    // Closing a separate momentum gesture: nothing here opens one, so nothing is posted.
    (void)momentumWasRunning;
    ensurePump();
}

void MacTouchScroll::end() {
    {
        std::lock_guard lock(lock_);
        const double now = env_.clock->mediaTime();
        if (now - lastInputAt_ < 0.12) lastInputAt_ = now - 0.12;
        handEnded_ = true;
    }
    ensurePump();
}

void MacTouchScroll::stop() {
    env_.axisLock->reset();
    if (env_.resetMediaGestures) env_.resetMediaGestures();
    std::optional<platform::CancelToken> timer;
    {
        std::lock_guard lock(lock_);
        momentumActive_ = false;
        momentumX_ = momentumY_ = 0;
        handEnded_ = false;
        velocityX_ = velocityY_ = 0;
        remainderX_ = remainderY_ = 0;
        pendingX_ = pendingY_ = 0;
        scrollCount_ = 0;
        timer.swap(pumpTimer_);
    }
    if (timer) timer->cancel();
    std::weak_ptr<MacTouchScroll> weak = weak_from_this();
    momentumQueue_->async([weak] {
        if (auto self = weak.lock()) self->endScrollGesture();
    });
}

void MacTouchScroll::ensurePump() {
    {
        std::lock_guard lock(lock_);
        if (pumpTimer_ || pumpStarting_) return;
        pumpStarting_ = true;
    }
    std::weak_ptr<MacTouchScroll> weak = weak_from_this();
    momentumQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->lock_);
        self->pumpStarting_ = false;
        if (self->pumpTimer_) return;
        self->pumpTimer_ = self->momentumQueue_->repeating(
            pumpInterval,
            [weak] {
                if (auto me = weak.lock()) me->tick();
            },
            0.0);
    });
}

platform::ScrollEvent MacTouchScroll::endingEvent() const {
    platform::ScrollEvent e;
    e.continuous = 1;
    e.scrollPhase = 8;
    return e;
}

void MacTouchScroll::tick() {
    const double now = env_.clock->mediaTime();
    std::unique_lock lock(lock_);
    double outX = 0;
    double outY = 0;
    if (std::abs(pendingX_) > 0.02 || std::abs(pendingY_) > 0.02) {
        outX = 0.75 * pendingX_;
        outY = 0.75 * pendingY_;
        pendingX_ -= outX;
        pendingY_ -= outY;
    } else {
        pendingX_ = pendingY_ = 0;
    }
    if (momentumActive_) {
        outX += momentumX_;
        outY += momentumY_;
        momentumX_ *= momentumDecayTick;
        momentumY_ *= momentumDecayTick;
        if (std::abs(momentumX_) < 0.04 && std::abs(momentumY_) < 0.04) {
            momentumActive_ = false;
            momentumX_ = momentumY_ = 0;
        }
    }
    const bool quiet = std::abs(pendingX_) < 0.35 && std::abs(pendingY_) < 0.35;
    bool stopPump = false;
    if (realGestureOpen_) {
        if (quiet && (handEnded_ || (!momentumActive_ && now - lastInputAt_ > 0.12))) {
            handEnded_ = false;
            if (!momentumActive_ && (std::abs(velocityX_) > 1.2 || std::abs(velocityY_) > 1.2)) {
                momentumActive_ = true;
                momentumX_ = 0.5 * velocityX_;
                momentumY_ = 0.5 * velocityY_;
            }
            velocityX_ = velocityY_ = 0;
            lock.unlock();
            endScrollGesture();
            lock.lock();
        }
    } else {
        stopPump = now - lastInputAt_ > 0.4 && quiet && !momentumActive_;
    }

    std::optional<platform::ScrollEvent> closing;
    std::optional<platform::ScrollEvent> frame;
    if (outX != 0 || outY != 0) {
        const double totalY = outY + remainderY_;
        const double totalX = outX + remainderX_;
        const double wholeY = std::trunc(totalY);
        const double wholeX = std::trunc(totalX);
        remainderY_ = totalY - wholeY;
        remainderX_ = totalX - wholeX;
        if (wholeX != 0 || wholeY != 0) {
            int64_t phase = 4;
            if (!realGestureOpen_) {
                realGestureOpen_ = true;
                scrollCount_ = 1;
                phase = 1;
            } else if (now - lastRealScrollAt_ > 0.12) {
                closing = endingEvent();
                scrollCount_ = 1;
                phase = 1;
            } else {
                ++scrollCount_;
            }
            lastRealScrollAt_ = now;
            platform::ScrollEvent e;
            e.wheel1 = wheel(wholeY);
            e.wheel2 = wheel(wholeX);
            e.continuous = 1;
            e.pointDeltaAxis1 = whole64(wholeY);
            e.pointDeltaAxis2 = whole64(wholeX);
            e.fixedPointDeltaAxis1 = totalY;
            e.fixedPointDeltaAxis2 = totalX;
            e.scrollPhase = phase;
            e.scrollCount = scrollCount_;
            frame = e;
        }
    }
    std::optional<platform::CancelToken> timer;
    if (stopPump) timer.swap(pumpTimer_);
    lock.unlock();
    if (closing && env_.sink) env_.sink->postScroll(*closing);
    if (frame && env_.sink) env_.sink->postScroll(*frame);
    if (timer) timer->cancel();
}

void MacTouchScroll::endScrollGesture() {
    bool wasOpen = false;
    int frames = 0;
    double wheelTotal = 0;
    double maxGap = 0;
    {
        std::lock_guard lock(lock_);
        wasOpen = realGestureOpen_;
        realGestureOpen_ = false;
        scrollCount_ = 0;
        frames = statFrames_;
        wheelTotal = statWheel_;
        maxGap = statMaxGap_;
        statFrames_ = 0;
        statWheel_ = 0;
        statMaxGap_ = 0;
        statLastFrameAt_ = 0;
    }
    if (frames > 0) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer,
                      "📱 触屏翻页：本段 %d 帧 / 送出 %.0fpt / 最大帧间隔 %.0fms（松手门槛 %.0fms）", frames, wheelTotal,
                      maxGap * 1000, 120.0);
        LumaroGestureLog::write(buffer);
    }
    if (wasOpen && env_.sink) env_.sink->postScroll(endingEvent());
}
