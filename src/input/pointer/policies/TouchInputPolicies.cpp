/*
 * Turns touch samples, travel and timing into decisions about scrolling, swipes, taps and full
 * screen. The functions keep no state: the caller stores what accumulate and merge return and
 * passes it back with the next frame. Heartbeat time is gathered by accumulate until merge hands
 * it to a moving frame, and exit travel is gathered by accumulate and then tested by shouldExit.
 */
#include "input/pointer/policies/TouchInputPolicies.h"

#include <algorithm>
#include <cmath>

double TouchHeartbeatDt::accumulate(double pending, std::optional<double> heartbeat) {
    // An unusable heartbeat leaves the pending time as it was instead of clearing it.
    if (!heartbeat || !std::isfinite(*heartbeat) || *heartbeat <= 0 || *heartbeat >= 0.5) return pending;
    // The cap limits what a long rest can add to the next frame: 0.020 pending plus 0.016 gives
    // 0.032, not 0.036.
    return std::min(pending + *heartbeat, cap);
}

std::pair<double, std::optional<double>> TouchHeartbeatDt::merge(double pending, std::optional<double> frameDt) {
    if (pending > 0) {
        if (!frameDt) {
            frameDt = pending;
        } else if (*frameDt + pending > 0) {
            frameDt = *frameDt + pending;
        }
    }
    return {0, frameDt};
}

bool TouchScrollPointerPolicy::shouldMovePointerDuringScroll(bool isPanelGesture, bool isDockEscape, bool isTopEscape,
                                                             bool isFloatingInteractive) {
    // The pointer stays put only over a floating interactive window with none of the three
    // gestures under way.
    return isPanelGesture || isDockEscape || isTopEscape || !isFloatingInteractive;
}

std::pair<float, float> TouchScrollPointerPolicy::clampedNormalized(float nx, float ny,
                                                                    std::optional<NormalizedBounds> bounds,
                                                                    bool isPanelGesture, bool isDockEscape,
                                                                    bool isTopEscape, bool) {
    // These gestures have to leave the scrolled window, so its bounds must not hold the pointer
    // back.
    if (isPanelGesture || isDockEscape || isTopEscape || !bounds) return {nx, ny};
    // Max of min first, so bounds given the wrong way round still give a point inside them.
    const auto clamp = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
    return {clamp(nx, bounds->minNX, bounds->maxNX), clamp(ny, bounds->minNY, bounds->maxNY)};
}

// A height of 1080 needs 302.4 points; below about 429 the floor of 120 takes over.
double TouchFullScreenExit::threshold(double screenHeight) { return std::max(thresholdRatio * screenHeight, 120.0); }

double TouchFullScreenExit::accumulate(double current, double up, double idle) {
    // After a long pause the old total is dropped, but this frame's own upward travel still
    // counts.
    if (idle > idleReset) return std::max(up, 0.0);
    // A frame moving down more than 24 points wipes the total, while a smaller one only subtracts:
    // from 100, an up of -10 leaves 90 and -25 leaves 0.
    if (up < -reverseReset) return 0;
    return std::max(current + up, 0.0);
}

bool TouchFullScreenExit::shouldExit(double accumulated, double screenHeight) {
    return accumulated >= threshold(screenHeight);
}

bool DesktopDockRevealPolicy::shouldYieldSelectionToDock(double rawY, double lastY, double screenMaxY,
                                                         double bottomBandPt) {
    // Needs strict downward movement, so a finger resting in the band does not yield. With
    // screenMaxY 1080 and a band of 10, it starts at 1069.
    return bottomBandPt > 0 && lastY < rawY && rawY >= screenMaxY - 1 - bottomBandPt;
}

PhotosHorizontalSwipePolicy::Decision PhotosHorizontalSwipePolicy::evaluate(bool isPhotosFrontmost, bool isZoomedIn,
                                                                            double secondsSinceLastPinch,
                                                                            double totalDX, double totalDY,
                                                                            double elapsedSec, bool alreadyTriggered) {
    if (!isPhotosFrontmost || isZoomedIn || secondsSinceLastPinch < postPinchCooldownSec) {
        return Decision::passThrough;
    }
    // Holds the rest of the swipe after a step, so one swipe steps once. It precedes the duration
    // check, so a slow finish is not passed through either.
    if (alreadyTriggered) return Decision::pendingHorizontal;
    const double ax = std::abs(totalDX);
    // Horizontal travel must be at least 1.8 times the vertical: 54 points across allow up to 30
    // up or down.
    if (elapsedSec > maxDurationSec || ax < pendingEngagePt || minHorizontalRatio * std::abs(totalDY) > ax) {
        return Decision::passThrough;
    }
    if (ax < triggerTravelPt) return Decision::pendingHorizontal;
    return totalDX < 0 ? Decision::switchNext : Decision::switchPrevious;
}

bool HotZoneClickSuppressionPolicy::didActuallyResize(double startX, double startY, double currentX, double currentY) {
    return std::hypot(currentX - startX, currentY - startY) >= minimumResizeMovementPoints;
}

bool HotZoneClickSuppressionPolicy::shouldSuppressTap(bool hotZoneWasActive, bool didActuallyResize) {
    return hotZoneWasActive && didActuallyResize;
}

VideoDoubleClickPolicy::Action VideoDoubleClickPolicy::decide(bool isDedicatedVideoPlayer, bool isFullScreenActive,
                                                              platform::Point point, platform::Rect screen,
                                                              std::optional<platform::Rect> windowFrame) {
    using platform::rect::maxY;
    using platform::rect::minY;
    const platform::Rect s = platform::rect::standardized(screen);
    if (s.height <= 40) return Action::passThrough;
    const double y = point.y;
    // On a screen 1000 points high starting at 0, the control area begins at 850 and the top strip
    // ends at 80.
    const double controlTop = maxY(s) - 0.15 * s.height;
    if (isFullScreenActive) {
        if (y >= controlTop) return Action::passThrough;
        if (y <= minY(s) + 0.08 * s.height) return Action::passThrough;
        return Action::exitFullScreen;
    }
    if (isDedicatedVideoPlayer) {
        if (windowFrame) {
            const platform::Rect f = platform::rect::standardized(*windowFrame);
            // A frame of 80 points or less is too low to divide into strips, so the screen rule
            // below decides instead.
            if (f.height > 80) {
                if (y <= minY(f) + 38) return Action::passThrough;
                // The bottom strip is 64 points for a window 400 high, and stops growing at 90.
                if (y >= maxY(f) - std::min(0.16 * f.height, 90.0)) return Action::passThrough;
                return Action::enterFullScreen;
            }
        }
        return y < controlTop ? Action::enterFullScreen : Action::passThrough;
    }
    return Action::passThrough;
}

std::optional<double> TouchSampleGap::measureSeconds(bool isHeartbeat, double now, double lastRealSent) {
    // Written as a negated comparison so that NaN is refused along with zero and negative times.
    if (isHeartbeat || !(lastRealSent > 0)) return std::nullopt;
    const double gap = now - lastRealSent;
    // A gap outside the range is dropped, not clamped: 0.3 s gives no value rather than 0.25.
    if (!std::isfinite(gap) || gap < minSeconds || gap > maxSeconds) return std::nullopt;
    return gap;
}

std::optional<uint16_t> TouchSampleGap::measureMs(bool isHeartbeat, double now, double lastRealSent) {
    const auto gap = measureSeconds(isHeartbeat, now, lastRealSent);
    if (!gap) return std::nullopt;
    const long ms = std::lround(*gap * 1000);
    // The accepted gaps already round to 1 to 250 ms, so the clamp only guards the narrowing cast.
    return static_cast<uint16_t>(std::clamp<long>(ms, 1, 65535));
}
