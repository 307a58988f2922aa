#pragma once

#include <optional>
#include <vector>

#include "platform/Geometry.h"

// Three decisions of framing a window to its display's usable area, apart from every window
// call: what to do next with the window, whether two frames agree, and which display a window
// belongs to. Global display points, y downward.
namespace PseudoFullScreenSettle {

using Frame = platform::Rect;

enum class Step {
    done,                             // already fills the target: register it, move nothing
    exitNativeFullScreenThenRecheck,  // in native full screen: take it out, read it again
    setFrame,                         // move and resize it to the target
};

inline constexpr double defaultTolerance = 10;

// Every field within the tolerance, inclusive.
bool matches(const Frame& a, const Frame& b, double tolerance = defaultTolerance);
Step step(bool wasNativeFullScreen, const Frame& frame, const Frame& target, double tolerance = defaultTolerance);
// The display holding most of the window; a tie goes to the one holding its centre, then to
// the first. None for an empty list, an empty window or a window on no display.
std::optional<size_t> bestDisplayIndex(const Frame& frame, const std::vector<Frame>& displays);

}  // namespace PseudoFullScreenSettle
