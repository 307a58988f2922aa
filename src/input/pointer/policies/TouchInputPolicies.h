#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/Geometry.h"

// The touchscreen interpreter's decision rules, apart from the code that acts on the system.
// Points are global display points (y downward), times seconds.

// Folds the time of still frames (heartbeats) into the next moving frame's interval.
struct TouchHeartbeatDt {
    static constexpr double cap = 0.032;
    static double accumulate(double pending, std::optional<double> heartbeat);
    // (pending, frameDt): the pending time joins the frame's interval and is cleared.
    static std::pair<double, std::optional<double>> merge(double pending, std::optional<double> frameDt);
};

// The normalised rectangle that keeps the pointer inside the window a finger scrolls.
struct NormalizedBounds {
    float minNX = 0;
    float maxNX = 1;
    float minNY = 0;
    float maxNY = 1;
    bool operator==(const NormalizedBounds&) const = default;
};

// Whether and where the pointer follows a one-finger scroll.
struct TouchScrollPointerPolicy {
    static bool shouldMovePointerDuringScroll(bool isPanelGesture, bool isDockEscape, bool isTopEscape,
                                              bool isFloatingInteractive);
    static std::pair<float, float> clampedNormalized(float nx, float ny, std::optional<NormalizedBounds> bounds,
                                                     bool isPanelGesture, bool isDockEscape, bool isTopEscape,
                                                     bool isFloatingInteractive);
};

// A long upward swipe that leaves video full screen.
struct TouchFullScreenExit {
    static constexpr double thresholdRatio = 0.28;
    static constexpr double idleReset = 0.5;
    static constexpr double reverseReset = 24;
    static double threshold(double screenHeight);
    // `up` is this frame's upward travel (positive upward), `idle` the time since the last one.
    static double accumulate(double current, double up, double idle);
    static bool shouldExit(double accumulated, double screenHeight);
};

// Hands a desktop rubber-band selection over to the Dock.
struct DesktopDockRevealPolicy {
    static bool shouldYieldSelectionToDock(double rawY, double lastY, double screenMaxY, double bottomBandPt);
};

// A one-finger horizontal swipe in Photos steps one photo.
struct PhotosHorizontalSwipePolicy {
    static constexpr double triggerTravelPt = 48;
    static constexpr double minHorizontalRatio = 1.8;
    static constexpr double maxDurationSec = 0.55;
    static constexpr double postPinchCooldownSec = 0.32;
    static constexpr double pendingEngagePt = 8;
    enum class Decision { passThrough, pendingHorizontal, switchNext, switchPrevious };
    static Decision evaluate(bool isPhotosFrontmost, bool isZoomedIn, double secondsSinceLastPinch, double totalDX,
                             double totalDY, double elapsedSec, bool alreadyTriggered);
};

// Whether the tap that ends a hot-zone resize is swallowed.
struct HotZoneClickSuppressionPolicy {
    static constexpr double minimumResizeMovementPoints = 6;
    static bool didActuallyResize(double startX, double startY, double currentX, double currentY);
    static bool shouldSuppressTap(bool hotZoneWasActive, bool didActuallyResize);
};

// What a touchscreen double tap does to a video.
struct VideoDoubleClickPolicy {
    enum class Action { passThrough, enterFullScreen, exitFullScreen };
    static Action decide(bool isDedicatedVideoPlayer, bool isFullScreenActive, platform::Point point,
                         platform::Rect screen, std::optional<platform::Rect> windowFrame);
};

// The interval between two real touch samples, as the tablet measures its `dtMs` field.
struct TouchSampleGap {
    static constexpr double minSeconds = 0.001;
    static constexpr double maxSeconds = 0.25;
    static std::optional<double> measureSeconds(bool isHeartbeat, double now, double lastRealSent);
    static std::optional<uint16_t> measureMs(bool isHeartbeat, double now, double lastRealSent);
};
