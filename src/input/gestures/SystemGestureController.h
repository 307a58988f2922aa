#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/gestures/GestureChords.h"
#include "input/gestures/LinearPinchZoomPolicy.h"
#include "input/gestures/ZoomMenuProbe.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/Workspace.h"
#include "seams/HubInputSeams.h"

// How a pinch zooms the frontmost app.
enum class ZoomInjection {
    continuous,  // Command + scroll wheel
    stepped,     // Command-plus / Command-minus keys, or silent menu presses
};

// The "zoom_mode" marker's text (trimmed) when it could be read, else the environment value
// as it is: "keys" forces key steps, "scroll" the wheel, anything else leaves no override.
std::optional<ZoomInjection> parseZoomModeOverride(const std::optional<std::string>& markerText,
                                                   const char* environmentValue);

// The pinch smoothing filter of the zoom.
class ZoomSignalProcessor {
public:
    static constexpr double gestureGap = 0.4;
    double process(double delta, double at) { return filter_.process(delta, at); }

private:
    LinearPinchZoomPolicy::LinearSignalFilter filter_{0.45, 0.4};
};

// Turns the tablet's pinch into zoom input for the frontmost app and its system gestures into
// fixed key chords.
class SystemGestureController final : public SystemGestureControllerSeam,
                                      public std::enable_shared_from_this<SystemGestureController> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::Workspace& workspace;
        GestureEventPoster& poster;
        std::shared_ptr<ZoomMenuState> menuProbe;
        std::function<bool()> isTrusted;
        // Stops the pointer's scroll momentum, closing a real gesture.
        std::function<void()> cancelMomentum;
        // Read once at creation.
        std::optional<ZoomInjection> zoomModeOverride;
        // Whatever the references above live in, kept as long as the controller.
        std::shared_ptr<void> backends;
    };

    static constexpr float zoomStepThreshold = 52;
    static constexpr double zoomScrollPerPoint = 4;
    static constexpr double zoomStepMinInterval = 0.09;
    static constexpr int zoomStepMaxBurst = 1;
    static constexpr int zoomPendingStepCap = 2;
    static constexpr int zoomStepCapPerGesture = 12;
    // The largest pinch delta taken, in points; larger ones are held to it.
    static constexpr double maxPinchDelta = 10'000;

    static std::shared_ptr<SystemGestureController> make(Environment environment);
    // The override from the marker folder's "zoom_mode" file and "LUMARO_ZOOM_MODE".
    static std::optional<ZoomInjection> readZoomModeOverride(const std::string& markerDirectory);

    void pinch(float delta, bool momentum) override;
    void rotate(bool clockwise) override;
    void browserNavigate(bool forward) override;
    void lookupDictionary() override;
    void missionControl() override;
    void appExpose() override;
    void switchSpace(bool forward) override;
    void paste();
    void stepPhotosPhoto(bool next);

    double secondsSinceLastPinch() const;
    bool isPhotosZoomedIn() const;

private:
    explicit SystemGestureController(Environment environment);
    bool trusted() const { return env_.isTrusted && env_.isTrusted(); }
    void flushZoomSteps(double now);
    void scheduleStepDrain(double after);
    void scheduleContinuousZoomEnd();
    void pinchContinuous(double amount, double now);
    void logZoomInjection(const std::string& text, double now);
    std::string frontmostName() const;

    std::shared_ptr<void> backends_;  // outlives everything below
    Environment env_;
    platform::QueuePtr zoomMomentumQueue_;
    mutable std::recursive_mutex zoomLock_;
    LinearPinchZoomPolicy::SteppedZoomPacer steppedPacer_{zoomScrollPerPoint, zoomStepThreshold, zoomStepMinInterval,
                                                          zoomPendingStepCap};
    std::optional<platform::CancelToken> zoomStepDrainWork_;
    int zoomGestureSteps_ = 0;
    platform::LogThrottle zoomCapLog_{1};
    platform::LogThrottle zoomMenuDisabledLog_{1};
    bool zoomMenuBlockedOnce_ = false;
    double zoomStarveSince_ = 0;
    ZoomSignalProcessor zoomProcessor_;
    double zoomRemainder_ = 0;
    bool continuousZoomOpen_ = false;
    int64_t continuousZoomScrollCount_ = 0;
    double lastContinuousZoomAt_ = 0;
    std::optional<platform::CancelToken> continuousZoomEndWork_;
    double lastPinchAt_ = 0;
    int photosZoomDepth_ = 0;
    std::optional<std::string> lastLoggedBundleID_;
    std::optional<ZoomInjection> lastLoggedInjection_;
    int64_t zoomWheelUnitsTotal_ = 0;
    int64_t zoomWheelEventsTotal_ = 0;
    int64_t zoomStepTotal_ = 0;
    platform::LogThrottle zoomInjectionLog_{0.25};
};
