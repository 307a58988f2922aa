/*
 * Tables of made-up window lists, run through the rules that decide what lies under a touch or
 * pointer: our own window, a foreign window's edge or content, a status item or the right end of
 * the menu bar. The lists run from front to back, so the order of entries in a row is part of the
 * case. Most rows put the point just inside or just outside one limit, so that a changed threshold
 * fails by the row's name. The last test checks the arithmetic that moves and resizes a window
 * below a top limit.
 */
#include <gtest/gtest.h>

#include "input/pointer/policies/WindowGrabPolicies.h"

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using Entry = OwnWindowZOrderPolicy::Entry;
using Result = OwnWindowZOrderPolicy::Result;
using Snapshot = UniversalTouchFastPath::WindowSnapshot;
using Scan = UniversalTouchFastPath::HotZoneScanDecision;

// The process id that counts as ours. Entries built with 77, 78, 79, 1 or 0 stand for other
// owners, so a row changes sides by its pid alone.
constexpr int64_t kMe = 500;
constexpr Point kAt{300, 300};

// The frame spans x 200 to 600 and y 200 to 500, so the probe point (300, 300) lies inside it, and
// the result depends on alpha and on what stands in front.
Entry own(int64_t number, double alpha = 1) { return {kMe, number, 0, alpha, "Lumaro", {200, 200, 400, 300}}; }
Entry foreign(std::string owner, int64_t layer, Rect frame) { return {77, 9, layer, 1, std::move(owner), frame}; }

TEST(OwnWindowZOrderPolicyTest, OverlaysThatCatchNothingDoNotCoverOurWindow) {
    struct Row {
        const char* name;
        std::vector<Entry> windows;
        Result expected;
    };
    // The same owner gives two results by size: a Notification Center window as large as the
    // screen is passed over, while one of 300 × 200 counts as covering ours.
    const Rect screen{0, 0, 1440, 900};
    const Rect panel{250, 250, 300, 200};
    // A covering result carries the owner, frame and layer of the frontmost window that counts:
    // with Safari before Notes it names Safari. With none of our windows under the point, the flag
    // in other() tells whether a floating panel is there: 200 × 150 on layer 3 gives true, while a
    // width of 159 or layer 26 gives false.
    const Row rows[] = {
        {"own on top", {own(4)}, Result::topmostOwn(4)},
        {"own at alpha 0.05 is invisible", {own(4, 0.05)}, Result::other(false)},
        {"the Dock above ours", {foreign("Dock", 20, screen), own(4)}, Result::topmostOwn(4)},
        {"the Window Server above ours", {foreign("Window Server", 0, screen), own(4)}, Result::topmostOwn(4)},
        {"a screen-sized notification overlay",
         {foreign("Notification Center", 21, screen), own(4)},
         Result::topmostOwn(4)},
        {"a small notification covers",
         {foreign("Notification Center", 21, panel), own(4)},
         Result::coveredOwn("Notification Center", panel, 21)},
        {"a plain window covers",
         {foreign("Safari", 0, panel), foreign("Notes", 0, panel), own(4)},
         Result::coveredOwn("Safari", panel, 0)},
        {"a floating panel over no own window", {foreign("Spotlight", 3, {250, 250, 200, 150})}, Result::other(true)},
        {"a panel on layer 26 does not float", {foreign("Spotlight", 26, {250, 250, 200, 150})}, Result::other(false)},
        {"a small floating panel", {foreign("Spotlight", 3, {250, 250, 159, 150})}, Result::other(false)},
        {"nothing", {}, Result::other(false)},
        {"the point outside", {foreign("Safari", 3, {0, 0, 100, 100}), own(4)}, Result::topmostOwn(4)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(OwnWindowZOrderPolicy::classify(kAt, r.windows, kMe), r.expected) << r.name;
    }
}

// Defaults describe a visible window of an ordinary app without a bundle id, so a row spells out
// just the owner, bundle or alpha that its case depends on.
Snapshot snap(int64_t pid, int64_t layer, Rect bounds, std::string owner = "App",
              std::optional<std::string> bundle = std::nullopt, double alpha = 1) {
    return {pid, std::move(bundle), std::move(owner), layer, alpha, bounds};
}

// A handle wherever the point is within 10 pt of the bounds' left edge.
bool leftHandle(Point p, Rect b) { return p.x >= b.x - 10 && p.x <= b.x + 10 && p.y >= b.y && p.y <= b.y + b.height; }

TEST(UniversalTouchFastPathTest, HotZoneScanStopsAtTheFirstWindowThatHidesThePoint) {
    // The scan also needs the point to be on this screen. The row at x 1500 would pass leftHandle
    // for a window starting at 1490, since its handle reaches from 1480 to 1500, and yet it has to
    // miss.
    const Rect screen{0, 0, 1440, 900};
    const Rect window{200, 200, 400, 300};
    struct Row {
        const char* name;
        Point point;
        std::vector<Snapshot> windows;
        Scan expected;
    };
    // The number beside the kind is an index into the row's list, so a match behind one skipped
    // window is 1 and behind two is 2. At (195, 300) the point is 5 pt left of the window at x 200
    // and therefore on its handle, but inside the window at x 100 that runs to 400; when that one
    // is in front, it ends the scan as occluded.
    const Row rows[] = {
        {"the left edge of a foreign window", {195, 300}, {snap(77, 0, window)}, {Scan::Kind::matchedWindow, 0}},
        {"its interior without a handle", {400, 300}, {snap(77, 0, window)}, {Scan::Kind::occludedInterior, 0}},
        {"our own window hides the one behind",
         {195, 300},
         {snap(kMe, 0, {100, 100, 300, 300}), snap(77, 0, window)},
         {Scan::Kind::occludedInterior, 0}},
        {"a floating window hides too",
         {195, 300},
         {snap(78, 3, {100, 100, 300, 300}), snap(77, 0, window)},
         {Scan::Kind::occludedInterior, 0}},
        {"our window elsewhere is passed over",
         {195, 300},
         {snap(kMe, 0, {900, 100, 300, 300}), snap(77, 0, window)},
         {Scan::Kind::matchedWindow, 1}},
        {"overlays are passed over",
         {195, 300},
         {snap(1, 0, screen, "Dock"), snap(77, 0, window)},
         {Scan::Kind::matchedWindow, 1}},
        {"invisible and negative layers too",
         {195, 300},
         {snap(78, 0, screen, "X", std::nullopt, 0.05), snap(79, -1, screen), snap(77, 0, window)},
         {Scan::Kind::matchedWindow, 2}},
        {"a window off the screen is ignored",
         {1500, 300},
         {snap(77, 0, {1490, 200, 400, 300})},
         {Scan::Kind::missNoAXFallback, 0}},
        {"a sliver is ignored", {195, 300}, {snap(77, 0, {190, 200, 4, 300})}, {Scan::Kind::missNoAXFallback, 0}},
        {"nothing there", {50, 50}, {snap(77, 0, window)}, {Scan::Kind::missNoAXFallback, 0}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(UniversalTouchFastPath::scanHotZone(r.point, screen, r.windows, kMe, leftHandle), r.expected)
            << r.name;
    }
}

TEST(UniversalTouchFastPathTest, PlainContentOfAForeignWindowOnlyBelowItsTitleAndOffItsHandles) {
    const Rect window{200, 200, 400, 300};
    struct Row {
        const char* name;
        Point point;
        std::optional<Point> start;
        std::vector<Snapshot> windows;
        std::optional<Rect> expected;
    };
    // The title band is 44 high and includes its lower edge: for a window with its top at 200, y
    // 244 is refused and 244.5 accepted. A given start point must pass too, so a touch now at
    // (400, 300) is refused if it began at y 230 in the band, at x 205 on the handle or at x 100
    // outside.
    const Row rows[] = {
        {"content", {400, 300}, std::nullopt, {snap(77, 0, window)}, window},
        {"the Finder", {400, 300}, std::nullopt, {snap(77, 0, window, "Finder", "com.apple.finder")}, std::nullopt},
        {"a 150 x 400 window", {250, 300}, std::nullopt, {snap(77, 0, {200, 200, 150, 400})}, std::nullopt},
        {"in the title band", {400, 244}, std::nullopt, {snap(77, 0, window)}, std::nullopt},
        {"just below it", {400, 244.5}, std::nullopt, {snap(77, 0, window)}, window},
        {"on a handle", {205, 300}, std::nullopt, {snap(77, 0, window)}, std::nullopt},
        {"our own window", {400, 300}, std::nullopt, {snap(kMe, 0, window)}, std::nullopt},
        {"no owner", {400, 300}, std::nullopt, {snap(0, 0, window)}, std::nullopt},
        {"a floating window decides alone",
         {400, 300},
         std::nullopt,
         {snap(78, 3, {350, 250, 200, 200}), snap(77, 0, window)},
         std::nullopt},
        {"an overlay is passed over",
         {400, 300},
         std::nullopt,
         {snap(1, 0, {0, 0, 1440, 900}, "Window Server"), snap(77, 0, window)},
         window},
        {"start in the content too", {400, 300}, Point{450, 350}, {snap(77, 0, window)}, window},
        {"start on a handle", {400, 300}, Point{205, 350}, {snap(77, 0, window)}, std::nullopt},
        {"start in the title band", {400, 300}, Point{450, 230}, {snap(77, 0, window)}, std::nullopt},
        {"start outside", {400, 300}, Point{100, 350}, {snap(77, 0, window)}, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(UniversalTouchFastPath::universalContentWindow(r.point, r.start, r.windows, kMe, 44, leftHandle),
                  r.expected)
            << r.name;
    }
}

TEST(UniversalTouchFastPathTest, StatusItemsOnLayer25WithATwoPointMargin) {
    using Hit = UniversalTouchFastPath::StatusItemHit;
    // With 2 pt of margin the item at x 1000 is hit from 998 on, while 997.5 misses. The layer
    // matters as much as the place: the menu bar's window on layer 24 contains the point as well
    // and gives none.
    const Rect item{1000, 0, 30, 24};
    struct Row {
        const char* name;
        Point point;
        std::vector<Snapshot> windows;
        Hit expected;
    };
    const Row rows[] = {
        {"ours", {1010, 10}, {snap(kMe, 25, item)}, Hit::ownStatusItem},
        {"ours, 2 pt off its left edge", {998, 10}, {snap(kMe, 25, item)}, Hit::ownStatusItem},
        {"ours, 2.5 pt off", {997.5, 10}, {snap(kMe, 25, item)}, Hit::none},
        {"another app's", {1010, 10}, {snap(77, 25, item)}, Hit::otherStatusItem},
        {"the Window Server's is passed over",
         {1010, 10},
         {snap(1, 25, item, "Window Server"), snap(kMe, 25, item)},
         Hit::ownStatusItem},
        {"the menu bar itself", {1010, 10}, {snap(1, 24, {0, 0, 1440, 24}, "Window Server")}, Hit::none},
        {"invisible", {1010, 10}, {snap(77, 25, item, "App", std::nullopt, 0.05)}, Hit::none},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(UniversalTouchFastPath::classifyMenuBarStatusLayer(r.point, r.windows, kMe), r.expected) << r.name;
    }
}

// The two trailing flags each refuse the point on their own, even where the first call accepts the
// same point and window. The caller works them out beforehand, so this rule can be tested without
// a handle function.
TEST(PlainContentPathTest, BelowTheTitleBandAndNeitherSmallNorOnAHandle) {
    const Rect window{200, 200, 400, 300};
    EXPECT_TRUE(PlainContentPath::accepts({400, 300}, window, 44, false, false));
    EXPECT_FALSE(PlainContentPath::accepts({400, 244}, window, 44, false, false));
    EXPECT_TRUE(PlainContentPath::accepts({400, 244.5}, window, 44, false, false));
    EXPECT_FALSE(PlainContentPath::accepts({400, 300}, window, 44, true, false));
    EXPECT_FALSE(PlainContentPath::accepts({400, 300}, window, 44, false, true));
    EXPECT_FALSE(PlainContentPath::accepts({700, 300}, window, 44, false, false));
    // The band is 0 and both flags are false here, and the point lies inside the frame, so the
    // width of 4 is what makes the answer no.
    EXPECT_FALSE(PlainContentPath::accepts({202, 300}, {200, 200, 4, 300}, 0, false, false));
}

TEST(MenuBarRightExtrasPolicyTest, TheRight240PointsOfAWideScreen) {
    // The area starts 240 points from the right edge and ends 2 points past it: 1512 - 240 = 1272
    // and 1512 + 2 = 1514, both included. A screen 599 wide has no such area, while one of 600
    // does.
    const Rect wide{0, 0, 1512, 982};
    EXPECT_TRUE(MenuBarRightExtrasPolicy::isSystemStatusArea({1272, 5}, wide));
    EXPECT_TRUE(MenuBarRightExtrasPolicy::isSystemStatusArea({1514, 5}, wide));
    EXPECT_FALSE(MenuBarRightExtrasPolicy::isSystemStatusArea({1271.9, 5}, wide));
    EXPECT_FALSE(MenuBarRightExtrasPolicy::isSystemStatusArea({1514.1, 5}, wide));
    EXPECT_TRUE(MenuBarRightExtrasPolicy::isSystemStatusArea({500, 5}, {0, 0, 600, 400}));
    EXPECT_FALSE(MenuBarRightExtrasPolicy::isSystemStatusArea({590, 5}, {0, 0, 599, 400}));
    // A display to the right of the main one.
    EXPECT_TRUE(MenuBarRightExtrasPolicy::isSystemStatusArea({2800, 5}, {1512, 0, 1440, 900}));
}

TEST(SidecarWindowMotionPolicyTest, TheTopNeverRisesAboveTheLimit) {
    // Moving up by 50 from y 40 would give -10, so y stops at the limit of 25, while x takes its
    // full 30. Downward nothing is clamped here: 40 + 50 = 90.
    EXPECT_EQ(SidecarWindowMotionPolicy::clampedMoveOrigin({100, 40}, 30, -50, 25), (Point{130, 25}));
    EXPECT_EQ(SidecarWindowMotionPolicy::clampedMoveOrigin({100, 40}, -30, 50, 25), (Point{70, 90}));

    using Frame = SidecarWindowMotionPolicy::ResizeFrame;
    struct Row {
        const char* name;
        double dx, dy, widthSign, heightSign;
        bool movesX, movesY;
        Frame expected;
    };
    // When the top or left edge is dragged, the opposite edge stays put. The bottom is at 40 + 300
    // = 340, so a top stopped at 25 leaves a height of 315, and the minimum height of 150 puts the
    // top at 190. Likewise the right edge at 500 and the minimum width of 200 give x 300. Drags
    // that move neither origin coordinate return no origin, just a size.
    const Row rows[] = {
        {"top edge up past the limit", 0, -50, 0, -1, false, true, {Point{100, 25}, Size{400, 315}}},
        {"top edge down", 0, 50, 0, -1, false, true, {Point{100, 90}, Size{400, 250}}},
        {"top edge down past the minimum", 0, 200, 0, -1, false, true, {Point{100, 190}, Size{400, 150}}},
        {"left edge right past the minimum", 300, 0, -1, 0, true, false, {Point{300, 40}, Size{200, 300}}},
        {"bottom right grows", 20, 30, 1, 1, false, false, {std::nullopt, Size{420, 330}}},
        {"right edge in past the minimum", -300, 0, 1, 0, false, false, {std::nullopt, Size{200, 300}}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(SidecarWindowMotionPolicy::clampedResizeFrame({100, 40}, {400, 300}, r.dx, r.dy, r.widthSign,
                                                                r.heightSign, r.movesX, r.movesY, {200, 150}, 25),
                  r.expected)
            << r.name;
    }
}

}  // namespace
