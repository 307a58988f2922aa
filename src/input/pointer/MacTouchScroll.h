#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/pointer/MacScrollAxisLock.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/PointerEvents.h"

// The touchscreen's own scroll output: deltas are played out by a 120 Hz pump as continuous
// pixel scroll events with gesture phases, and a flick goes on as decaying momentum. The
// interpreter reaches it through `end()` when a scroll lifts, the input applier through
// `stop()` when it lets transient input go; `scroll` is its feed.
class MacTouchScroll final : public std::enable_shared_from_this<MacTouchScroll> {
public:
    static constexpr const char* momentumQueueLabel = "com.lumaro.touchscroll.momentum";
    static constexpr double momentumDecayTick = 0.9850986247014727;
    static constexpr double pumpInterval = 1.0 / 120;

    struct Environment {
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        std::shared_ptr<platform::PointerEventSink> sink;
        // The two-finger axis lock the feed passes through; none: the process's shared one.
        std::shared_ptr<MacScrollAxisLock> axisLock;
        // The media gestures' reset, for `stop()`.
        std::function<void()> resetMediaGestures;
        // The localized name of the app in front; empty: "?".
        std::function<std::string()> frontmostAppName;
    };

    static std::shared_ptr<MacTouchScroll> make(Environment environment);

    // One finger delta in points (y downward).
    void scroll(float dx, float dy);
    // The finger lifted: the pump closes the gesture and launches momentum.
    void end();
    // Everything stops at once, momentum too.
    void stop();

    bool pumpRunning() const;
    bool momentumActive() const;

private:
    explicit MacTouchScroll(Environment environment);
    void ensurePump();
    void tick();
    void endScrollGesture();
    platform::ScrollEvent endingEvent() const;

    Environment env_;
    platform::QueuePtr momentumQueue_;

    mutable std::mutex lock_;
    double pendingX_ = 0;
    double pendingY_ = 0;
    double velocityX_ = 0;
    double velocityY_ = 0;
    double lastInputAt_ = 0;
    bool handEnded_ = false;
    bool momentumActive_ = false;
    double momentumX_ = 0;
    double momentumY_ = 0;
    double remainderX_ = 0;
    double remainderY_ = 0;
    bool realGestureOpen_ = false;
    int64_t scrollCount_ = 0;
    double lastRealScrollAt_ = 0;
    std::optional<platform::CancelToken> pumpTimer_;
    bool pumpStarting_ = false;
    int statFrames_ = 0;
    double statWheel_ = 0;
    double statMaxGap_ = 0;
    double statLastFrameAt_ = 0;
    platform::LogThrottle scrollLog_{1};
};
