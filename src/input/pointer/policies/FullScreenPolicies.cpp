/*
 * Compares window rectangles with screen areas, allowing a few points of slack, and turns playback
 * and exit flags into full-screen decisions. Nothing is remembered between calls: the caller keeps
 * the count of falses in a row and passes the coverage result in as a flag.
 */
#include "input/pointer/policies/FullScreenPolicies.h"

#include <algorithm>
#include <cmath>

bool FullScreenWindowPolicy::coversUsableArea(const platform::Rect& w, const platform::Rect& a) {
    if (!(a.width > 100 && a.height > 100)) return false;
    // For an area starting at y 25 the window top may lie from 19 to 73, which leaves room for a
    // bar above it.
    const bool top = w.y >= a.y - 6 && w.y <= a.y + 48;
    const bool size = w.width >= a.width - 16 && w.height >= a.height - 48;
    const bool left = std::fabs(w.x - a.x) <= 16;
    // Width has only a lower limit above, so this is what rejects a window reaching far past the
    // right side.
    const bool right = std::fabs((w.x + w.width) - (a.x + a.width)) <= 16;
    return top && size && left && right;
}

bool FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen(const platform::Rect& w, const platform::Rect& s) {
    if (!(s.width > 100 && s.height > 100)) return false;
    // Neither the size nor the upward offset has an outer limit, so a window larger than the
    // screen still passes.
    return std::fabs(w.x - s.x) <= 6 && w.y <= s.y + 4 && w.width >= s.width - 8 && w.height >= s.height - 6;
}

bool BrowserFullScreenContinuityPolicy::shouldKeepActiveWindow(std::optional<bool> axFullScreen,
                                                               bool windowStillCoversUsableArea, bool isOptedOut,
                                                               int consecutiveExplicitFalse, bool afterSpaceChange,
                                                               int requiredFalseToDrop) {
    if (!windowStillCoversUsableArea || isOptedOut) return false;
    if (!axFullScreen || *axFullScreen) return true;
    // The floor of 1 makes a zero or negative limit behave like 1. With the default 3, counts 1
    // and 2 keep the window and 3 drops it.
    const int required = std::max(1, afterSpaceChange ? 1 : requiredFalseToDrop);
    return consecutiveExplicitFalse < required;
}

VideoFullScreenIntent::Scope VideoFullScreenIntent::browser(bool playingNow, bool playedWithinGrace,
                                                            bool leftVideoFullScreen, BrowserFullScreenPolicy policy) {
    if (policy != BrowserFullScreenPolicy::videoOnlyTrue) return Scope::pseudoFullScreen;
    // Having left video full screen cancels only the grace period; a video playing now still gets
    // true full screen.
    if (playingNow || (playedWithinGrace && !leftVideoFullScreen)) return Scope::trueFullScreen;
    return Scope::pseudoFullScreen;
}

bool VideoFullScreenIntent::shouldKickBrowserOutOfNativeFullScreen(bool playingNow, bool leftVideoFullScreen,
                                                                   BrowserFullScreenPolicy policy) {
    switch (policy) {
        case BrowserFullScreenPolicy::neverKick:
            return false;
        case BrowserFullScreenPolicy::alwaysPseudo:
            return true;
        case BrowserFullScreenPolicy::videoOnlyTrue:
            return leftVideoFullScreen && !playingNow;
    }
    return false;
}
