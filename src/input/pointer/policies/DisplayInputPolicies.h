#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Geometry.h"

// Decision rules the display input applier and the cursor connection consult. Points are
// global display points (y downward), times seconds.

// Keeps a drag, or a scroll going the other way, from pushing the cursor into the Dock or the
// menu bar. The origin distances do not change the answer.
struct OverscrollEdgeGuardPolicy {
    static bool allowBottomDockPush(bool isLeftDown, bool scrollGestureActive, float scrollGestureDY,
                                    std::optional<double> scrollOriginDistanceFromBottom);
    static bool allowTopMenuPush(bool isLeftDown, bool scrollGestureActive, float scrollGestureDY,
                                 std::optional<double> scrollOriginDistanceFromTop);
};

// Snaps the pointer onto the left edge, where Stage Manager shows its strip.
struct StageManagerEdgePolicy {
    static constexpr double leftHotBandPt = 18;
    static double pushedLeftEdgeX(double rawX, double screenMinX, double screenWidth, bool isLeftDown,
                                  bool scrollGestureActive);
};

// Pushes the pointer onto the bottom edge while the finger keeps moving down in the bottom band.
class BottomDockHotBandTracker {
public:
    BottomDockHotBandTracker(double bandPoints = 24, double minDownwardPoints = 6, double edgeSnapPoints = 2,
                             double minEdgeDownwardPoints = 3, double idleResetSeconds = 0.35)
        : bandPoints(bandPoints),
          minDownwardPoints(minDownwardPoints),
          edgeSnapPoints(edgeSnapPoints),
          minEdgeDownwardPoints(minEdgeDownwardPoints),
          idleResetSeconds(idleResetSeconds) {}
    void reset();
    // (push, y): `edge` is the bottom-most pointer y.
    std::pair<bool, double> evaluate(double y, double edge, double now);

    double bandPoints, minDownwardPoints, edgeSnapPoints, minEdgeDownwardPoints, idleResetSeconds;

private:
    std::optional<double> startY_;
    double lastAt_ = 0;
    bool triggered_ = false;
};

// A mouse double tap while a video is full screen.
class VideoDoubleTapDetector {
public:
    VideoDoubleTapDetector(double maxFirstTapHold = 0.25, double maxSecondTapGap = 0.32, double maxTotalSpan = 0.45,
                           double maxMovePoints = 12, double maxFirstTapDrag = 8)
        : maxFirstTapHold(maxFirstTapHold),
          maxSecondTapGap(maxSecondTapGap),
          maxTotalSpan(maxTotalSpan),
          maxMovePoints(maxMovePoints),
          maxFirstTapDrag(maxFirstTapDrag) {}
    void reset();
    void onPointerMove(platform::Point to, bool isLeftDown);
    // True when the press completes a double tap.
    bool onDown(platform::Point at, double now, bool inControlBar);
    void onUp(platform::Point at, double now);

    double maxFirstTapHold, maxSecondTapGap, maxTotalSpan, maxMovePoints, maxFirstTapDrag;

private:
    bool pendingFirstDown_ = false;
    bool hasCompletedFirstTap_ = false;
    double firstDownAt_ = 0;
    double firstUpAt_ = 0;
    platform::Point firstDownPoint_;
};

// Makes taps on input-method candidate bars register.
struct IMECandidateTapPolicy {
    static constexpr double minHoldDurationSec = 0.035;
    static constexpr double confirmProbeDelaySec = 0.05;
    static constexpr double confirmHoldDurationSec = 0.05;
    static constexpr int confirmClickState = 2;
    static constexpr double expandChevronRightInsetPt = 28;
    static constexpr double sameBarBoundsTolerancePt = 4;
    static const std::vector<std::string>& knownIMEOwners();

    static bool isCandidateWindow(std::string_view ownerName, int layer, platform::Size size);
    static double remainingHoldDelay(bool isCandidateDown, double elapsedSinceDown);
    static bool shouldAutoConfirmSecondClick(platform::Point clickPoint, platform::Rect candidateBounds);
    static bool isSameCandidateBar(std::optional<platform::Rect> currentBounds, platform::Rect savedBounds);
};

// Skips screen-sized system overlays when finding the window under a point.
struct WindowHitPolicy {
    struct Window {
        int number = 0;
        int layer = 0;
        platform::Rect bounds;
        std::optional<std::string> ownerBundleID;
        std::string ownerName;
        bool operator==(const Window&) const = default;
    };
    static bool isFullScreenSystemOverlay(int layer, platform::Rect bounds, std::string_view ownerName,
                                          const std::optional<std::string>& ownerBundleID,
                                          std::optional<platform::Rect> screen, bool skipWindowServer);
    static std::optional<Window> pick(const std::vector<Window>& windows, platform::Point at,
                                      std::optional<platform::Rect> screen, bool skipWindowServer);
};

// Control Center's panels.
struct ControlCenterDragPolicy {
    static const std::vector<std::string>& popoverOwners();
    static bool isGhostControlCenterOverlay(std::string_view ownerName, int layer, bool menuBarHidden);
    static bool isInteractiveSystemPopover(std::string_view ownerName, int layer, double alpha, platform::Rect frame,
                                           bool menuBarHidden = false);
};

// Spreads the operations of one received batch over the time since the previous batch.
struct CursorBatchSpread {
    static std::vector<double> stamps(double now, double prev, int count, double maxSpan);
};

// Small geometry shared by the rules and their callers.
namespace geometry {
inline bool contains(const platform::Rect& r, platform::Point p) {
    // Half-open, as the window system tests a point against a rectangle (negative sizes read
    // as their standardised form).
    return platform::rect::contains(r, p);
}
inline double maxX(const platform::Rect& r) { return r.x + r.width; }
inline double maxY(const platform::Rect& r) { return r.y + r.height; }
inline double midX(const platform::Rect& r) { return r.x + r.width / 2; }
}  // namespace geometry
