/*
 * Works on rectangles alone and keeps no state, so each answer depends only on the arguments.
 * step() turns a window's frame and its target into the next move, leaning on matches() for the
 * comparison. bestDisplayIndex() stands apart from them and ranks displays by the area they share
 * with the window.
 */
#include "input/system/PseudoFullScreenSettle.h"

#include <algorithm>
#include <cmath>

namespace PseudoFullScreenSettle {

bool matches(const Frame& a, const Frame& b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.width - b.width) <= tolerance && std::fabs(a.height - b.height) <= tolerance;
}

// Native full screen is tested first, so the frame is not compared at all while that flag is set.
Step step(bool wasNativeFullScreen, const Frame& frame, const Frame& target, double tolerance) {
    if (wasNativeFullScreen) return Step::exitNativeFullScreenThenRecheck;
    return matches(frame, target, tolerance) ? Step::done : Step::setFrame;
}

std::optional<size_t> bestDisplayIndex(const Frame& frame, const std::vector<Frame>& displays) {
    // The negated comparisons also turn away NaN sizes, which `width <= 0` would let through.
    if (displays.empty() || !(frame.width > 0) || !(frame.height > 0)) return std::nullopt;
    const double cx = frame.x + frame.width * 0.5;
    const double cy = frame.y + frame.height * 0.5;
    std::optional<size_t> best;
    double bestArea = 0;
    bool bestHoldsCentre = false;
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        if (!(d.width > 0) || !(d.height > 0)) continue;
        const double ow = std::max(0.0, std::min(frame.x + frame.width, d.x + d.width) - std::max(frame.x, d.x));
        const double oh = std::min(frame.y + frame.height, d.y + d.height) - std::max(frame.y, d.y);
        const double area = oh < 0 ? 0 : ow * oh;
        if (!(area > 0)) continue;
        // The right and bottom edges are exclusive, so a centre on a shared border belongs to one
        // display: a window at x 900, 200 wide, overlaps displays 0–1000 and 1000–2000 equally,
        // and its centre 1000 picks the second.
        const bool holdsCentre = d.x <= cx && cx < d.x + d.width && d.y <= cy && cy < d.y + d.height;
        if (!best || area > bestArea || (area == bestArea && holdsCentre && !bestHoldsCentre)) {
            best = i;
            bestArea = area;
            bestHoldsCentre = holdsCentre;
        }
    }
    return best;
}

}  // namespace PseudoFullScreenSettle
