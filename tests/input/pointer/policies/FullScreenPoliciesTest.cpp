/*
 * Checks the rules that decide when a window counts as full screen, when it stops counting, and
 * which kind of full screen a browser gets. The two geometry tests put rectangles on either side
 * of each margin. The continuity test passes the number of false answers in by hand, since the
 * policy takes it as an argument. The last test runs through the flag combinations and compares
 * the policies with a rule written out in the test.
 */
#include <gtest/gtest.h>

#include "input/pointer/policies/FullScreenPolicies.h"

namespace {

using platform::Rect;
using Policy = VideoFullScreenIntent::BrowserFullScreenPolicy;
using Scope = VideoFullScreenIntent::Scope;

TEST(FullScreenWindowPolicyTest, CoversTheUsableAreaWithinItsMargins) {
    const Rect usable{0, 30, 1440, 870};
    struct Row {
        Rect window;
        bool covers;
    };
    // Mostly pairs on either side of one limit. The usable area starts at y 30, so a window over
    // the whole screen fails for starting too high. In the last row the left edge is within its
    // margin, but the right one ends at 1460.
    const Row rows[] = {
        {{0, 30, 1440, 870}, true},    {{0, 0, 1440, 900}, false},      // 30 above the area
        {{0, 24, 1440, 870}, true},    {{0, 23.9, 1440, 870}, false},   // top at most 6 above
        {{0, 78, 1440, 822}, true},    {{0, 78.1, 1440, 822}, false},   // at most 48 below
        {{16, 30, 1424, 870}, true},   {{16.1, 30, 1424, 870}, false},  // left within 16
        {{0, 30, 1424, 870}, true},    {{0, 30, 1423.9, 870}, false},   // width within 16
        {{0, 30, 1440, 822}, true},    {{0, 30, 1440, 821.9}, false},   // height within 48
        {{-10, 30, 1470, 870}, false},                                  // right edge 20 past
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FullScreenWindowPolicy::coversUsableArea(r.window, usable), r.covers)
            << r.window.x << "," << r.window.y << " " << r.window.width << "x" << r.window.height;
    }
    // An exact match still fails when the area is this small.
    EXPECT_FALSE(FullScreenWindowPolicy::coversUsableArea({0, 0, 100, 100}, {0, 0, 100, 100}));
}

TEST(FullScreenOptOutPolicyTest, OnlyAWindowFillingTheWholeScreenBypassesTheLatch) {
    const Rect screen{0, 0, 1440, 900};
    EXPECT_TRUE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({0, 0, 1440, 900}, screen));
    // The top may lie far above the screen, while the left edge may be off by 6 and the size may
    // fall a little short.
    EXPECT_TRUE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({6, -50, 1432, 894}, screen));
    EXPECT_FALSE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({6.1, 0, 1440, 900}, screen));
    EXPECT_FALSE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({0, 4.1, 1440, 900}, screen));
    // A window that merely fills the area under a 30-point menu bar keeps the opt-out.
    EXPECT_FALSE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({0, 30, 1440, 870}, screen));
    EXPECT_FALSE(FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen({0, 0, 100, 100}, {0, 0, 100, 100}));
}

TEST(BrowserFullScreenContinuityPolicyTest, TheThirdExplicitFalseDropsTheWindow) {
    using P = BrowserFullScreenContinuityPolicy;
    // The last number here counts the false answers with the present one included, so 3 is the
    // third and drops the window.
    EXPECT_TRUE(P::shouldKeepActiveWindow(false, true, false, 0));
    EXPECT_TRUE(P::shouldKeepActiveWindow(false, true, false, 1));
    EXPECT_TRUE(P::shouldKeepActiveWindow(false, true, false, 2));
    EXPECT_FALSE(P::shouldKeepActiveWindow(false, true, false, 3));
    // After a desktop switch the first false drops it.
    EXPECT_TRUE(P::shouldKeepActiveWindow(false, true, false, 0, true));
    EXPECT_FALSE(P::shouldKeepActiveWindow(false, true, false, 1, true));
    // Unreadable answers never drop it; true keeps it.
    EXPECT_TRUE(P::shouldKeepActiveWindow(std::nullopt, true, false, 99));
    EXPECT_TRUE(P::shouldKeepActiveWindow(true, true, false, 99));
    // Shrunk or opted out: dropped at once.
    EXPECT_FALSE(P::shouldKeepActiveWindow(true, false, false, 0));
    EXPECT_FALSE(P::shouldKeepActiveWindow(std::nullopt, true, true, 0));
    // A count of 0 required still needs one false.
    EXPECT_TRUE(P::shouldKeepActiveWindow(false, true, false, 0, false, 0));
    // A requirement of 0 therefore acts like 1.
    EXPECT_FALSE(P::shouldKeepActiveWindow(false, true, false, 1, false, 0));
}

TEST(VideoFullScreenIntentTest, OnlyVideoOnlyTrueEverGivesTrueFullScreen) {
    // Pins the default, because the calls below without a policy argument rely on it.
    EXPECT_EQ(VideoFullScreenIntent::shipped, Policy::neverKick);
    for (bool playing : {false, true}) {
        for (bool grace : {false, true}) {
            for (bool left : {false, true}) {
                EXPECT_EQ(VideoFullScreenIntent::browser(playing, grace, left), Scope::pseudoFullScreen);
                EXPECT_EQ(VideoFullScreenIntent::browser(playing, grace, left, Policy::alwaysPseudo),
                          Scope::pseudoFullScreen);
                // Playing alone is enough; the grace period helps only while the third flag is
                // unset. With grace and no playback, left false gives true full screen and left
                // true the pseudo one.
                const bool trueFull = playing || (grace && !left);
                EXPECT_EQ(VideoFullScreenIntent::browser(playing, grace, left, Policy::videoOnlyTrue),
                          trueFull ? Scope::trueFullScreen : Scope::pseudoFullScreen);
            }
            EXPECT_FALSE(VideoFullScreenIntent::shouldKickBrowserOutOfNativeFullScreen(playing, grace));
            EXPECT_TRUE(
                VideoFullScreenIntent::shouldKickBrowserOutOfNativeFullScreen(playing, grace, Policy::alwaysPseudo));
            // Under this policy playback protects the browser, and without a grace period it is
            // left alone too.
            EXPECT_EQ(
                VideoFullScreenIntent::shouldKickBrowserOutOfNativeFullScreen(playing, grace, Policy::videoOnlyTrue),
                grace && !playing);
        }
    }
}

}  // namespace
