#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/KeyEvents.h"
#include "platform/LogThrottle.h"
#include "seams/HubInputSeams.h"
#include "seams/InputSeams.h"

// What the media gestures ask of the media router: whether a playing video player is the
// context, and which app that is.
class MediaContextSource {
public:
    virtual ~MediaContextSource() = default;
    // Starts a fresh decision when one is due; the cached answer.
    virtual bool isMediaContext() = 0;
    // The decision as the gestures use it: recent enough, or video full screen.
    virtual bool isMediaContextLenient() = 0;
    virtual std::optional<std::string> currentMediaAppName() = 0;
    virtual std::optional<std::string> currentMediaAppBundleID() = 0;
};

// The system's media transport keys.
enum class MediaPlaybackCommand { fast, rewind };

// Hands each scroll to a media gesture set later (the gesture needs the pointer, which needs
// this seam first); none set: the scroll is not a media gesture.
class MediaGestureSlot final : public MacMediaGestureSeam {
public:
    void set(std::shared_ptr<MacMediaGestureSeam> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    bool routeScroll(float dx, float dy) override {
        std::shared_ptr<MacMediaGestureSeam> target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        return target && target->routeScroll(dx, dy);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<MacMediaGestureSeam> target_;
};

// Over a playing video a two-finger scroll is a remote control: vertical strokes change the
// output volume in sixteenths, horizontal strokes seek in tiers.
class MacMediaGesture final : public MacMediaGestureSeam, public std::enable_shared_from_this<MacMediaGesture> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        MediaContextSource& context;
        SystemVolumeServiceSeam& volume;
        platform::KeyEventSink& keys;
        std::function<void(MediaPlaybackCommand)> sendPlayback;
        // Stops the pointer's momentum without closing a real gesture.
        std::function<void()> cancelMomentum;
        // Whatever the references above live in, kept as long as the gesture.
        std::shared_ptr<void> backends;
    };

    struct SeekTier {
        float points;
        int presses;
    };
    static constexpr std::array<SeekTier, 4> seekTiers{{{30, 1}, {100, 2}, {150, 3}, {250, 4}}};

    static std::shared_ptr<MacMediaGesture> make(Environment environment);

    bool routeScroll(float dx, float dy) override;
    // One volume change of `step` sixteenths (clamped to ±4); the new level, or none.
    std::optional<float> volume(int step);
    void seek(int step);
    void resetGestures();

private:
    enum class SeekStrategy { mediaRemote, arrows, shiftArrows };
    struct Tick {
        int tier;
        bool forward;
        float points;
    };
    explicit MacMediaGesture(Environment environment);
    int reachedTierLocked() const;
    std::optional<Tick> seekTickLocked(double now);
    void routeSeek(float dx, double now);
    void routeVolume(float dy, double now);
    void scheduleSeekFlush(double delay);
    void deliver(int tier, bool forward, float points);

    std::shared_ptr<void> backends_;  // outlives everything below
    Environment env_;
    platform::QueuePtr seekQueue_;
    std::mutex lock_;
    float axisAccumDX_ = 0;
    float axisAccumDY_ = 0;
    std::optional<bool> axisLatchedVertical_;
    double lastAxisAt_ = 0;
    float seekAccumDx_ = 0;
    int seekDeliveredTier_ = 0;
    double seekNextAllowedAt_ = 0;
    bool seekFlushScheduled_ = false;
    double lastSeekScrollAt_ = 0;
    float volumeAccum_ = 0;
    std::optional<float> volumeTarget_;
    double lastVolumeScrollAt_ = 0;
    std::optional<std::pair<int, int>> lastVolumeTransition_;
    platform::LogThrottle volumeLog_{1};
};
