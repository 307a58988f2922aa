/*
 * Decides from positions, times and window facts when the pointer is pushed onto a screen edge,
 * which window a point hits and how double taps and candidate bar taps are treated. The bottom
 * band tracker and the double tap detector keep state between calls, so each needs its events in
 * time order and from one clock; the other rules depend on their arguments alone. Window picking
 * filters its list through the overlay test, and the popover test first rules out the ghost
 * overlay.
 */
#include "input/pointer/policies/DisplayInputPolicies.h"

#include <algorithm>
#include <cmath>

#include "platform/UnicodeText.h"

namespace {

double distance(platform::Point a, platform::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Owner names are localised: compared without case, in full Unicode.
std::string lowered(std::string_view text) { return platform::lowercased(text); }

}  // namespace

bool OverscrollEdgeGuardPolicy::allowBottomDockPush(bool isLeftDown, bool scrollGestureActive, float scrollGestureDY,
                                                    std::optional<double>) {
    // A dy of exactly 0 passes both here and at the top, so a scroll that is active but not moving
    // blocks neither edge.
    return !isLeftDown && (!scrollGestureActive || scrollGestureDY >= 0);
}

bool OverscrollEdgeGuardPolicy::allowTopMenuPush(bool isLeftDown, bool scrollGestureActive, float scrollGestureDY,
                                                 std::optional<double>) {
    return !isLeftDown && (!scrollGestureActive || scrollGestureDY <= 0);
}

double StageManagerEdgePolicy::pushedLeftEdgeX(double rawX, double screenMinX, double screenWidth, bool isLeftDown,
                                               bool scrollGestureActive) {
    // The hot band is 18 points wide, so on a screen of 19 points or less it would swallow nearly
    // the whole width.
    if (isLeftDown || scrollGestureActive || screenWidth <= 19) return rawX;
    // With screenMinX 100, a rawX of 118 becomes 100 and 119 stays; a value left of the edge is
    // also brought to 100.
    return rawX <= screenMinX + leftHotBandPt ? screenMinX : rawX;
}

void BottomDockHotBandTracker::reset() {
    startY_.reset();
    lastAt_ = 0;
    triggered_ = false;
}

std::pair<bool, double> BottomDockHotBandTracker::evaluate(double y, double edge, double now) {
    // Only leaving upward clears the state: with edge 1000 and the default 24 points, 975 resets
    // and 976 is still in the band.
    if (bandPoints <= 0 || y < edge - bandPoints) {
        reset();
        return {false, y};
    }
    // The first sample in the band, or the first after a pause, only sets the anchor. Travel is
    // therefore not carried over a pause, and a push already in force ends here.
    if (!startY_ || now - lastAt_ > idleResetSeconds) {
        startY_ = y;
        lastAt_ = now;
        triggered_ = false;
        return {false, y};
    }
    lastAt_ = now;
    // Once triggered, the pointer stays on the edge even if y moves back up within the band.
    if (triggered_) return {true, edge};
    // The anchor follows upward movement, so travel counts from the highest point reached and not
    // from where the band was entered.
    if (y < *startY_) {
        startY_ = y;
        return {false, y};
    }
    const double travel = y - *startY_;
    const bool nearEdge = y >= edge - edgeSnapPoints;
    // With the defaults and edge 1000, moving from 990 to 996 pushes by travel alone, while 995 to
    // 998 needs only 3 points because 998 is within the snap distance.
    const bool push = travel >= minDownwardPoints || (nearEdge && travel >= minEdgeDownwardPoints);
    if (!push) return {false, y};
    triggered_ = true;
    return {true, edge};
}

void VideoDoubleTapDetector::reset() {
    pendingFirstDown_ = false;
    hasCompletedFirstTap_ = false;
    firstDownAt_ = 0;
    firstUpAt_ = 0;
    firstDownPoint_ = {};
}

void VideoDoubleTapDetector::onPointerMove(platform::Point to, bool isLeftDown) {
    if (isLeftDown && pendingFirstDown_ && distance(to, firstDownPoint_) > maxFirstTapDrag) reset();
}

bool VideoDoubleTapDetector::onDown(platform::Point at, double now, bool inControlBar) {
    if (inControlBar) {
        reset();
        return false;
    }
    // The gap runs from the first release, the span from the first press. With the defaults, a
    // press at 0, release at 0.2 and press at 0.5 fits the gap (0.3) but fails the span (0.5
    // against 0.45).
    if (hasCompletedFirstTap_) {
        const double gap = now - firstUpAt_;
        if (gap >= 0.01 && gap <= maxSecondTapGap && now - firstDownAt_ <= maxTotalSpan &&
            distance(at, firstDownPoint_) <= maxMovePoints) {
            // Clearing first makes a third quick press start a new pair instead of completing
            // another one.
            reset();
            return true;
        }
    }
    // A press that came too late or too far away is not lost: it becomes the first press of a new
    // pair.
    pendingFirstDown_ = true;
    hasCompletedFirstTap_ = false;
    firstDownAt_ = now;
    firstDownPoint_ = at;
    return false;
}

void VideoDoubleTapDetector::onUp(platform::Point at, double now) {
    // The release after a completing press lands here, since onDown has cleared the pending flag;
    // it must not count as a first tap.
    if (!pendingFirstDown_) return;
    pendingFirstDown_ = false;
    if (now - firstDownAt_ <= maxFirstTapHold && distance(at, firstDownPoint_) <= maxFirstTapDrag) {
        hasCompletedFirstTap_ = true;
        firstUpAt_ = now;
    } else {
        reset();
    }
}

const std::vector<std::string>& IMECandidateTapPolicy::knownIMEOwners() {
    static const std::vector<std::string> owners = {
        "SCIM",  "TCIM", "Kotoeri", "TextInputMenuAgent", "IMK", "Sogou", "搜狗", "Squirrel", "鼠须管", "Rime",
        "Baidu", "百度", "WeType",  "微信输入法"};
    return owners;
}

bool IMECandidateTapPolicy::isCandidateWindow(std::string_view ownerName, int layer, platform::Size size) {
    const std::string owner = lowered(ownerName);
    for (const auto& known : knownIMEOwners()) {
        // A known owner is settled by layer alone and its size is ignored. The match is by
        // substring, so a longer owner name containing an entry also counts.
        if (owner.find(lowered(known)) != std::string::npos) return layer > 14;
    }
    // Unknown owners must look like a candidate bar in both layer and size.
    return layer >= 19 && layer <= 22 && size.width >= 40 && size.width <= 960 && size.height >= 18 &&
           size.height <= 260;
}

double IMECandidateTapPolicy::remainingHoldDelay(bool isCandidateDown, double elapsedSinceDown) {
    if (!isCandidateDown) return 0;
    // A negative elapsed time, as from a clock that stepped back, asks for the full hold and not a
    // longer one.
    if (elapsedSinceDown < 0) return minHoldDurationSec;
    const double remaining = minHoldDurationSec - elapsedSinceDown;
    // After 0.020 s the remaining 0.015 s is returned; after 0.034 s the last millisecond is
    // dropped as too short to wait for.
    return remaining > 0.002 ? remaining : 0;
}

bool IMECandidateTapPolicy::shouldAutoConfirmSecondClick(platform::Point clickPoint, platform::Rect candidateBounds) {
    // For a bar from x 100 to 400, clicks at 372 or further right are left to the expand chevron.
    return candidateBounds.width > 40 && geometry::contains(candidateBounds, clickPoint) &&
           clickPoint.x < geometry::maxX(candidateBounds) - expandChevronRightInsetPt;
}

bool IMECandidateTapPolicy::isSameCandidateBar(std::optional<platform::Rect> current, platform::Rect saved) {
    if (!current) return false;
    const double t = sameBarBoundsTolerancePt;
    // Each value is compared separately, so the right edge may drift by up to 8 points when x and
    // width both shift by 4.
    return std::abs(current->x - saved.x) <= t && std::abs(current->y - saved.y) <= t &&
           std::abs(current->width - saved.width) <= t && std::abs(current->height - saved.height) <= t;
}

bool WindowHitPolicy::isFullScreenSystemOverlay(int layer, platform::Rect bounds, std::string_view ownerName,
                                                const std::optional<std::string>& ownerBundleID,
                                                std::optional<platform::Rect> screen, bool skipWindowServer) {
    if (layer < 0) return true;
    if (skipWindowServer && ownerName == "Window Server") return true;
    // Must come before the size test below, or an ordinary window filling the screen would be
    // taken for an overlay.
    if (layer == 0) return false;
    if (layer == 20 && (ownerName == "程序坞" || ownerName == "Dock" || ownerBundleID == "com.apple.dock")) {
        return true;
    }
    // Sizes have only a lower limit, so an overlay larger than the screen also matches if its
    // origin is within 8 points.
    if (screen && screen->width > 0 && screen->height > 0 && std::abs(bounds.x - screen->x) <= 8 &&
        std::abs(bounds.y - screen->y) <= 8 && bounds.width >= screen->width - 8 &&
        bounds.height >= screen->height - 8) {
        return true;
    }
    if (layer == 21 &&
        (ownerName == "通知中心" || ownerName == "Notification Center" ||
         ownerBundleID == "com.apple.notificationcenterui") &&
        bounds.width >= 800 && bounds.height >= 600) {
        return true;
    }
    return false;
}

std::optional<WindowHitPolicy::Window> WindowHitPolicy::pick(const std::vector<Window>& windows, platform::Point at,
                                                             std::optional<platform::Rect> screen,
                                                             bool skipWindowServer) {
    // The first acceptable hit wins, so the list has to run from front to back.
    for (const auto& window : windows) {
        if (window.bounds.width <= 0 || window.bounds.height <= 0) continue;
        if (!geometry::contains(window.bounds, at)) continue;
        // Returned before the overlay test, so skipWindowServer has no effect on layer 0 windows.
        if (window.layer == 0) return window;
        if (isFullScreenSystemOverlay(window.layer, window.bounds, window.ownerName, window.ownerBundleID, screen,
                                      skipWindowServer)) {
            continue;
        }
        return window;
    }
    return std::nullopt;
}

const std::vector<std::string>& ControlCenterDragPolicy::popoverOwners() {
    static const std::vector<std::string> owners = {"控制中心", "Control Center", "SystemUIServer", "系统菜单"};
    return owners;
}

bool ControlCenterDragPolicy::isGhostControlCenterOverlay(std::string_view ownerName, int layer, bool menuBarHidden) {
    return menuBarHidden && layer == 101 && (ownerName == "控制中心" || ownerName == "Control Center");
}

bool ControlCenterDragPolicy::isInteractiveSystemPopover(std::string_view ownerName, int layer, double alpha,
                                                         platform::Rect frame, bool menuBarHidden) {
    // Without this check a ghost on layer 101 could pass the layer test below.
    if (isGhostControlCenterOverlay(ownerName, layer, menuBarHidden)) return false;
    const auto& owners = popoverOwners();
    return layer >= 25 && alpha > 0.05 && frame.width >= 120 && frame.height > 40 &&
           std::find(owners.begin(), owners.end(), ownerName) != owners.end();
}

std::vector<double> CursorBatchSpread::stamps(double now, double prev, int count, double maxSpan) {
    if (count <= 0) return {};
    // An absent or later prev gives no span, and all stamps then equal now.
    const double span = (prev > 0 && now > prev) ? std::min(maxSpan, now - prev) : 0;
    std::vector<double> out(static_cast<size_t>(count), now);
    if (span > 0.0005) {
        // The last stamp is now itself: now 10, prev 9.9, count 4 and maxSpan 0.05 give 9.9625,
        // 9.975, 9.9875 and 10.
        for (int k = 1; k <= count; ++k) out[static_cast<size_t>(k - 1)] = now - span + span * k / count;
    }
    return out;
}
