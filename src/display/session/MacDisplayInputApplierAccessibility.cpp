// The traffic-light buttons of a window, through accessibility.
#include <cmath>

#include "display/session/MacDisplayInputApplier.h"
#include "platform/WindowAccessibility.h"

using platform::Point;
using platform::Rect;

namespace {

// The label does double duty: it goes into the log text, and both files look for 绿 in it to
// recognise a green button. Changing that character changes behaviour as well as wording.
struct TrafficLight {
    const char* attribute;
    const char* label;
};
constexpr TrafficLight kTrafficLights[] = {
    {"AXCloseButton", "红·关闭"},
    {"AXMinimizeButton", "黄·最小化"},
    {"AXZoomButton", "绿·最大化"},
    {"AXFullScreenButton", "绿·最大化"},
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::optional<Rect> MacDisplayInputApplier::axFrame(platform::AccessibleElement element) {
    if (!env_.accessibility) return std::nullopt;
    return env_.accessibility->frame(element);
}

// The result has two parts that the caller reads separately. With anyButton false it falls back to
// title bar geometry; with anyButton true and no snap, the press counts as near no button and
// stays where it is.
MacDisplayInputApplier::ButtonSnap MacDisplayInputApplier::trafficLightButtons(int pid, Rect tb, Point p) {
    ButtonSnap out;
    if (!env_.accessibility) return out;
    // 3: the app's window whose frame matches the listed one.
    std::optional<platform::AccessibleElement> matched;
    if (const auto windows = env_.accessibility->applicationWindows(pid)) {
        for (const auto& window : *windows) {
            const auto frame = axFrame(window);
            // Each compared value may differ by up to 4 points, so a listed x of 100 accepts 96 to
            // 104. Height is not compared.
            if (frame && std::abs(frame->x - tb.x) <= 4 && std::abs(frame->y - tb.y) <= 4 &&
                std::abs(frame->width - tb.width) <= 4) {
                matched = window;
                break;
            }
        }
    }
    if (!matched) return out;
    // 4
    bool greenPresent = false;
    std::optional<Point> closeCentre;
    std::optional<Snap> best;
    double bestDistance = 0;
    for (const auto& row : kTrafficLights) {
        const auto element = env_.accessibility->elementAttribute(*matched, row.attribute);
        if (!element) continue;
        // Set before the frame is checked, so a button without a usable frame still rules out the
        // geometry fallback.
        out.anyButton = true;
        const auto frame = axFrame(*element);
        if (!frame || !(frame->width > 0 && frame->height > 0)) continue;
        const Point c{frame->x + frame->width / 2, frame->y + frame->height / 2};
        if (std::string(row.attribute) == "AXCloseButton") closeCentre = c;
        const std::string label = row.label;
        if (label.find("绿") != std::string::npos) greenPresent = true;
        const double d = distance(c, p);
        // The strict comparison keeps the earlier table row on a tie, for example when both green
        // attributes report the same centre.
        if (!best || d < bestDistance) {
            best = Snap{label, c};
            bestDistance = d;
        }
    }
    if (!out.anyButton) return out;
    // 5
    const auto nearBest = [&]() -> std::optional<Snap> { return best && bestDistance <= 18 ? best : std::nullopt; };
    if (greenPresent) {
        out.snap = nearBest();
        return out;
    }
    if (closeCentre) {
        // No green button: it sits 40 points right of the close button.
        const Point estimate{closeCentre->x + 40, closeCentre->y};
        const double d = distance(estimate, p);
        // With the close button centred at (20, 20) the estimate is (60, 20). A press at (70, 20)
        // is 10 away from it and 50 from the close button, so the estimate wins.
        if (d <= 14 && (!best || d < bestDistance)) {
            out.snap = Snap{"绿·最大化", estimate};
            return out;
        }
    }
    out.snap = nearBest();
    return out;
}
