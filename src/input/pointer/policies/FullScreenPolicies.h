#pragma once

#include <optional>

#include "platform/Geometry.h"

// The rules behind video full screen: does a window fill the usable area or the whole screen,
// does a captured browser window stay captured while its full-screen answer wavers, and what a
// browser's green button or native full screen should end in. Global display points, y downward.

struct FullScreenWindowPolicy {
    // The window fills the usable area as a maximised or full-screen video window does.
    static bool coversUsableArea(const platform::Rect& window, const platform::Rect& usable);
};

struct FullScreenOptOutPolicy {
    // A window that fills the whole screen is true full screen even while the user's exit latch
    // holds.
    static bool shouldBypassOptOutForTrueFullScreen(const platform::Rect& windowFrame, const platform::Rect& screen);
};

struct BrowserFullScreenContinuityPolicy {
    static constexpr int requiredExplicitFalseToDrop = 3;
    // Whether a browser window already captured as full screen stays so: dropped when it no
    // longer covers or the user opted out, else kept while the answer is absent or true, and
    // while the explicit falses in a row stay below the count (1 after a desktop switch).
    static bool shouldKeepActiveWindow(std::optional<bool> axFullScreen, bool windowStillCoversUsableArea,
                                       bool isOptedOut, int consecutiveExplicitFalse, bool afterSpaceChange = false,
                                       int requiredFalseToDrop = requiredExplicitFalseToDrop);
};

struct VideoFullScreenIntent {
    enum class Scope { trueFullScreen, pseudoFullScreen };
    enum class BrowserFullScreenPolicy { neverKick, alwaysPseudo, videoOnlyTrue };
    // The policy in force: a browser's own full screen is left alone, its green button frames.
    static constexpr BrowserFullScreenPolicy shipped = BrowserFullScreenPolicy::neverKick;

    static Scope browser(bool playingNow, bool playedWithinGrace, bool leftVideoFullScreen,
                         BrowserFullScreenPolicy policy = shipped);
    static bool shouldKickBrowserOutOfNativeFullScreen(bool playingNow, bool leftVideoFullScreen,
                                                       BrowserFullScreenPolicy policy = shipped);
};
