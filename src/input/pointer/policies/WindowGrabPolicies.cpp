/*
 * Decides what a finger is over, from a point and a list of windows or a single rectangle, and how
 * far a window may be moved or resized. The list scans skip nearly transparent and tiny windows
 * and stop at the first decisive hit from the front, so the answer depends on the order of the
 * list. Results come from the arguments and constants alone, so the calls need no order among
 * themselves.
 */
#include "input/pointer/policies/WindowGrabPolicies.h"

#include <algorithm>

using platform::Point;
using platform::Rect;

namespace {

bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Touching edges do not intersect.
bool intersects(const Rect& a, const Rect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
           a.y < b.y + b.height && b.y < a.y + a.height;
}

bool isIn(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool largerThanASliver(const Rect& r) { return r.width > 4 && r.height > 4; }

}  // namespace

const std::vector<std::string>& OwnWindowZOrderPolicy::nonInteractiveOverlays() {
    static const std::vector<std::string> names{"Window Server", "程序坞", "Dock"};
    return names;
}

// The first window that passes the filters is the topmost. If it is ours the answer is immediate;
// otherwise the walk goes on only to see whether one of ours lies further back at the same point.
// `coveredOwn` then carries the data of the topmost window, not of ours.
OwnWindowZOrderPolicy::Result OwnWindowZOrderPolicy::classify(Point point, const std::vector<Entry>& windows,
                                                              int64_t myPID) {
    const Entry* topmost = nullptr;
    for (const auto& e : windows) {
        if (e.layer < 0 || e.alpha <= 0.05 || !largerThanASliver(e.frame) || !contains(e.frame, point)) continue;
        if (isIn(nonInteractiveOverlays(), e.ownerName)) continue;
        // A notification overlay the size of the screen catches nothing.
        if (e.layer == 21 && (e.ownerName == "通知中心" || e.ownerName == "Notification Center") &&
            e.frame.width >= 800 && e.frame.height >= 600) {
            continue;
        }
        if (topmost == nullptr) {
            if (e.ownerPID == myPID) return Result::topmostOwn(e.windowNumber);
            topmost = &e;
            continue;
        }
        if (e.ownerPID == myPID) return Result::coveredOwn(topmost->ownerName, topmost->frame, topmost->layer);
    }
    // Reached only when no window of ours that passes the filters holds the point. With nothing
    // hit the flag is false, as it is for a window on layer 0 or one smaller than 160 × 120.
    const bool floating = topmost != nullptr && topmost->layer >= 1 && topmost->layer <= 25 &&
                          topmost->frame.width >= 160 && topmost->frame.height >= 120;
    return Result::other(floating);
}

const std::vector<std::string>& UniversalTouchFastPath::ignoredOverlayOwners() {
    static const std::vector<std::string> names{"Window Server", "通知中心",       "Notification Center",
                                                "控制中心",      "Control Center", "程序坞",
                                                "Dock",          "Spotlight",      "聚焦"};
    return names;
}

// The first decisive window from the front ends the scan. Our own windows and those off layer 0
// can only block, and only where they hold the point; the others can also match by a handle.
UniversalTouchFastPath::HotZoneScanDecision UniversalTouchFastPath::scanHotZone(
    Point point, Rect screen, const std::vector<WindowSnapshot>& windows, int64_t myPID, const HandleTest& hasHandle) {
    using Kind = HotZoneScanDecision::Kind;
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        if (w.layer < 0 || w.alpha <= 0.05 || isIn(ignoredOverlayOwners(), w.ownerName)) continue;
        if (!largerThanASliver(w.bounds) || !intersects(w.bounds, screen)) continue;
        if (w.ownerPID == myPID || w.layer != 0) {
            if (contains(w.bounds, point)) return {Kind::occludedInterior, 0};
            continue;
        }
        // The handle test comes before containment: it can accept a point outside the bounds, and
        // a handle inside them would otherwise count as interior. With an empty `hasHandle`
        // nothing matches.
        if (hasHandle && hasHandle(point, w.bounds)) return {Kind::matchedWindow, i};
        if (contains(w.bounds, point)) return {Kind::occludedInterior, 0};
    }
    return {Kind::missNoAXFallback, 0};
}

std::optional<Rect> UniversalTouchFastPath::universalContentWindow(Point point, std::optional<Point> startPoint,
                                                                   const std::vector<WindowSnapshot>& windows,
                                                                   int64_t myPID, double titleBand,
                                                                   const HandleTest& hasHandle) {
    const WindowSnapshot* hit = nullptr;
    for (const auto& w : windows) {
        if (!largerThanASliver(w.bounds) || !contains(w.bounds, point)) continue;
        if (w.layer < 0 || w.alpha <= 0.05 || isIn(ignoredOverlayOwners(), w.ownerName)) continue;
        hit = &w;
        break;
    }
    if (hit == nullptr) return std::nullopt;
    const Rect& b = hit->bounds;
    // From here on only the front window counts: if it fails a check the answer is none, never the
    // window behind it.
    if (hit->layer != 0 || hit->ownerPID < 1 || hit->ownerPID == myPID) return std::nullopt;
    if (hit->bundleID && *hit->bundleID == "com.apple.finder") return std::nullopt;
    if (b.width < 160 || b.height < 120) return std::nullopt;
    // The point must be strictly below the band: with the top at 100 and a band of 28, y = 128 is
    // refused and 128.5 accepted.
    const auto inContent = [&](Point p) { return p.y > b.y + titleBand && !(hasHandle && hasHandle(p, b)); };
    if (!inContent(point)) return std::nullopt;
    if (!startPoint) return b;
    // A gesture with a start point must also have begun in this window's content, so one that
    // started on the title band or in another place gets nothing.
    if (!contains(b, *startPoint) || !inContent(*startPoint)) return std::nullopt;
    return b;
}

UniversalTouchFastPath::StatusItemHit UniversalTouchFastPath::classifyMenuBarStatusLayer(
    Point point, const std::vector<WindowSnapshot>& windows, int64_t myPID) {
    for (const auto& w : windows) {
        if (w.layer != 25 || w.alpha <= 0.05 || !largerThanASliver(w.bounds)) continue;
        // Two points of slack on each side: an item from x = 100 to 130 catches 98 up to, but not
        // including, 132.
        const Rect grown{w.bounds.x - 2, w.bounds.y - 2, w.bounds.width + 4, w.bounds.height + 4};
        if (!contains(grown, point)) continue;
        if (w.ownerPID == myPID) return StatusItemHit::ownStatusItem;
        if (w.ownerName != "Window Server") return StatusItemHit::otherStatusItem;
    }
    return StatusItemHit::none;
}

bool PlainContentPath::accepts(Point point, Rect window, double titleBand, bool tooSmall, bool onHandle) {
    if (tooSmall || onHandle || !largerThanASliver(window)) return false;
    return contains(window, point) && point.y > window.y + titleBand;
}

bool MenuBarRightExtrasPolicy::isSystemStatusArea(Point point, Rect screen) {
    const double maxX = screen.x + screen.width;
    // On a screen ending at x = 1440 this covers 1200 to 1442. The point's y plays no part, so the
    // caller has to know that it is in the menu bar.
    return screen.width >= 600 && point.x >= maxX - systemStatusRightWidth && point.x <= maxX + 2;
}

Point SidecarWindowMotionPolicy::clampedMoveOrigin(Point startOrigin, double dx, double dy, double minTopY) {
    return {startOrigin.x + dx, std::max(minTopY, startOrigin.y + dy)};
}

// The signs say which way a drag grows the window, the flags whether the origin follows so that
// the opposite edge stays put. With `widthSign` -1 and `movesOriginX`, dx = 30 turns a width of
// 400 into 370 and moves x right by 30.
SidecarWindowMotionPolicy::ResizeFrame SidecarWindowMotionPolicy::clampedResizeFrame(
    Point startOrigin, platform::Size startSize, double dx, double dy, double widthSign, double heightSign,
    bool movesOriginX, bool movesOriginY, platform::Size minSize, double minTopY) {
    const double width = std::max(minSize.width, startSize.width + dx * widthSign);
    double height = std::max(minSize.height, startSize.height + dy * heightSign);
    const double x = movesOriginX ? startOrigin.x + (startSize.width - width) : startOrigin.x;
    double y = startOrigin.y;
    if (movesOriginY) {
        y = startOrigin.y + (startSize.height - height);
        if (y < minTopY) {
            // The top stops at the limit while the bottom edge holds.
            y = minTopY;
            // Start y 100, height 300, limit 50, dragged up by 80 with sign -1: the height of 380
            // would put the top at 20, so the top becomes 50 and the height 400 - 50 = 350. The
            // minimum height still wins, and then the bottom edge moves down.
            height = std::max(minSize.height, startOrigin.y + startSize.height - minTopY);
        }
    }
    ResizeFrame out;
    out.size = {width, height};
    if (movesOriginX || movesOriginY) out.origin = Point{x, y};
    return out;
}
