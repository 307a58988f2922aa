/*
 * Checks how normalized pointer moves and button presses become cursor warps, mouse events and
 * calls to the window, video and scroll neighbours. The fixture builds the applier from scripted
 * neighbours; a test sets their answers, moves with moveTo(), presses with button(), then reads
 * the recorded warps, the routed events, the call log and the text log. Many decisions depend on
 * the time between two moves, so the interval given to moveTo() is part of the case.
 * DisplayInputContext is shared by the whole process, which is why the fixture resets it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplayInputApplier.h"
#include "platform/Displays.h"
#include "platform/Settings.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/ScriptedWindowAccessibility.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DisplayInputFakes.h"
#include "support/LogCapture.h"

namespace {

using platform::MouseEvent;
using platform::MouseEventType;
using platform::Point;
using platform::Rect;
using platform::WindowListEntry;

WindowListEntry window(uint64_t number, std::string owner, int layer, Rect bounds, int pid = 0) {
    WindowListEntry w;
    w.windowNumber = number;
    w.ownerName = std::move(owner);
    w.layer = layer;
    w.bounds = bounds;
    w.ownerPID = pid;
    return w;
}

// Its presence in the window list stands for a visible menu bar. A list without it makes the
// applier treat the bar as hidden, which changes the top band and the hit tests.
const WindowListEntry kMenuBar = window(1, "Window Server", 24, {0, 0, 1000, 24});

// The applier on a 1024 × 512 display (id 1, sizes whose fractions floats hold exactly) with
// scripted neighbours, on the virtual clock. Display 2 is the 1000 × 800 of the mapping example.
class DisplayInputApplierTest : public ::testing::Test {
protected:
    DisplayInputApplierTest() {
        // A streamed display left over from an earlier test would change where the moves land, so
        // the shared context is cleared before the applier is built.
        DisplayInputContext::resetForTesting();
        // With no streamed display set, the mapping falls back to the main display, here display
        // 1.
        DisplayInputContext::setMainDisplayLookup([] { return 1u; });
        windows->set(std::vector<WindowListEntry>{kMenuBar});
        MacDisplayInputApplier::Environment e;
        e.clock = &clock;
        e.executor = &executor;
        e.settings = &settings;
        e.displays = &displays;
        e.pointer = sink;
        e.route = route;
        e.windows = windows;
        e.accessibility = accessibility;
        e.ownPID = 4242;
        // Records the wait in whole milliseconds instead of waiting, so 0.09 s appears as "sleep
        // 90". The virtual clock does not move.
        e.sleep = [this](double seconds) { calls.note("sleep " + std::to_string(int(seconds * 1000))); };
        e.windowGrab = grab;
        e.videoFullScreen = video;
        e.touchDrag = touch;
        e.scrolling = scrolling;
        e.side = side;
        applier = MacDisplayInputApplier::make(std::move(e));
    }
    ~DisplayInputApplierTest() override { DisplayInputContext::resetForTesting(); }

    // A move to a global point of the unit input rectangle, `dt` after the previous one.
    void moveTo(double x, double y, double dt = 0.02) {
        // The clock moves first, so `dt` is the gap the applier sees before this move. Both
        // divisors are powers of two: 400 / 512 is exactly 0.78125 and maps back to exactly 400,
        // which lets the tests compare points for equality.
        clock.advance(dt);
        applier->movePointer(static_cast<float>(x / 1024), static_cast<float>(y / 512));
    }
    Point last() const { return applier->lastGlobalPoint(); }
    // The log once the queued lines are written.
    LogCapture& log() {
        executor.runUntilIdle();
        return logs;
    }
    std::vector<MouseEvent> buttons() const { return route->buttons(); }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::MemorySettings settings;
    platform::FixedDisplays displays{{{1, {0, 0, 1024, 512}, true}, {2, {0, 0, 1000, 800}, false}}};
    std::shared_ptr<platform::RecordingPointerEventSink> sink = std::make_shared<platform::RecordingPointerEventSink>();
    std::shared_ptr<RecordingMouseRoute> route = std::make_shared<RecordingMouseRoute>();
    std::shared_ptr<ListedWindows> windows = std::make_shared<ListedWindows>();
    std::shared_ptr<platform::ScriptedWindowAccessibility> accessibility =
        std::make_shared<platform::ScriptedWindowAccessibility>();
    InputCallLog calls;
    std::shared_ptr<ScriptedWindowGrab> grab = std::make_shared<ScriptedWindowGrab>(calls);
    std::shared_ptr<ScriptedVideoFullScreen> video = std::make_shared<ScriptedVideoFullScreen>(calls);
    std::shared_ptr<ScriptedTouchDrag> touch = std::make_shared<ScriptedTouchDrag>(calls);
    std::shared_ptr<ScriptedScrolling> scrolling = std::make_shared<ScriptedScrolling>(calls);
    std::shared_ptr<ScriptedInputSide> side = std::make_shared<ScriptedInputSide>(calls);
    // Declared last and so destroyed first, because it was given plain pointers to the clock,
    // executor, settings and displays above.
    std::shared_ptr<MacDisplayInputApplier> applier;
};

TEST_F(DisplayInputApplierTest, MappingBothWaysThroughTheInputRectangle) {
    // The rectangle covers the middle half of the 1000 points of width, so x = 0 lands at 0.25 *
    // 1000 = 250, and y = 0.5 lands at 0.5 * 800 = 400.
    DisplayInputContext::withDisplay(2, {0.25, 0, 0.5, 1}, [&] {
        EXPECT_EQ(applier->point(0, 0.5f), (Point{250, 400}));
        EXPECT_EQ(applier->normalized({250, 400}), (std::pair<float, float>{0, 0.5f}));
        // Out of range clamps to the rectangle's edges; not a number counts as 0.
        EXPECT_EQ(applier->point(-0.2f, 1.7f), (Point{250, 800}));
        EXPECT_EQ(applier->point(std::numeric_limits<float>::quiet_NaN(), 0.5f), (Point{250, 400}));
    });
    // An empty rectangle has no inverse, since it would mean dividing by a width of zero; the
    // answer expected is the origin.
    DisplayInputContext::withDisplay(2, {0, 0, 0, 0}, [&] {
        EXPECT_EQ(applier->normalized({250, 400}), (std::pair<float, float>{0, 0}));
    });
    // Outside withDisplay() the mapping is back on display 1: 512 / 1024 is 0.5 and 128 / 512 is
    // 0.25.
    sink->setCursor(Point{512, 128});
    EXPECT_EQ(applier->currentCursorNormalized(), (std::pair<float, float>{0.5f, 0.25f}));
    // An unknown cursor position must stay distinguishable from the corner (0, 0), so there is no
    // value at all.
    sink->setCursor(std::nullopt);
    EXPECT_FALSE(applier->currentCursorNormalized());
}

TEST_F(DisplayInputApplierTest, GainIsClampedStoredAndKeptOverANonFiniteValue) {
    // Reading and setting treat a bad gain differently. A stored 0.1 is ignored and read as 1,
    // while setting 0.1 further down is clamped to the lower bound, 0.25.
    settings.setDouble(MacDisplayInputApplier::gainKey, 0.1);
    EXPECT_EQ(applier->pointerGain(), 1.0f);  // out of range reads as 1
    applier->setPointerGain(5);
    EXPECT_EQ(applier->pointerGain(), 3.0f);
    EXPECT_EQ(settings.doubleValue(MacDisplayInputApplier::gainKey), 3.0);
    // A NaN compares false with both bounds and would slip through a plain clamp, so the earlier 3
    // has to survive it.
    applier->setPointerGain(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(applier->pointerGain(), 3.0f);
    applier->setPointerGain(0.1f);
    EXPECT_EQ(applier->pointerGain(), 0.25f);
}

TEST_F(DisplayInputApplierTest, AMoveWarpsAndPostsAMoveOrADragWithTheHeldPressNumber) {
    moveTo(500, 400);
    EXPECT_EQ(sink->warps().back(), (Point{500, 400}));
    auto events = route->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, MouseEventType::mouseMoved);
    EXPECT_EQ(events[0].location, (Point{500, 400}));
    EXPECT_EQ(events[0].flags, 0u);
    // With no button held there is no press for the move to belong to, hence no event number.
    EXPECT_FALSE(events[0].eventNumber);

    applier->button(0, true);
    moveTo(510, 400);
    events = route->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, MouseEventType::leftMouseDragged);
    EXPECT_EQ(events[2].clickState, 1);
    // The drag carries the number of the press that began it, 101, so the two can be matched.
    EXPECT_EQ(events[2].eventNumber, 101);

    // Without the move event only the cursor moves; a window grab takes the pointer whole.
    clock.advance(0.02);
    applier->movePointer(600.0f / 1024, 400.0f / 512, false);
    // Still three events: the first move, the press and the drag.
    EXPECT_EQ(route->events().size(), 3u);
    EXPECT_EQ(sink->warps().back(), (Point{600, 400}));
    grab->absorbs = true;
    moveTo(700, 400);
    EXPECT_EQ(route->events().size(), 3u);
    EXPECT_EQ(sink->warps().back(), (Point{600, 400}));
    // The grab received the move to 700, while the last warp stays at 600: an absorbed move
    // neither warps the cursor nor posts an event.
    EXPECT_EQ(calls.count("grab.update 700"), 1u);
}

// A screen layout read once and kept until it is invalidated, as a cached one is: a display the
// server has meanwhile switched on is in `server` but not yet in what the readers get.
class CachedLayout final : public platform::Displays {
public:
    // Goes through activeDisplays(), so the main display is as stale as the rest of the layout.
    std::optional<platform::DisplayInfo> mainDisplay() override {
        for (const auto& d : activeDisplays()) {
            if (d.isMain) return d;
        }
        return std::nullopt;
    }
    std::vector<platform::DisplayInfo> activeDisplays() override {
        // Copies the server's list on the first read only. A display pushed to `server` later
        // stays unseen until invalidateLayout() drops the copy.
        if (!read) read = server;
        return *read;
    }
    void invalidateLayout() override { read.reset(); }

    std::vector<platform::DisplayInfo> server{{1, {0, 0, 1024, 768}, true}};
    std::optional<std::vector<platform::DisplayInfo>> read;
};

// The first move after the stream began on a display that is still being switched on lands on
// that display, or nowhere, never on the main one.
TEST_F(DisplayInputApplierTest, AMoveDuringTheSwitchOnOfTheStreamedDisplayLandsThereOrNowhere) {
    CachedLayout layout;
    MacDisplayInputApplier::Environment e;
    e.clock = &clock;
    e.executor = &executor;
    e.settings = &settings;
    e.displays = &layout;
    e.pointer = sink;
    e.route = route;
    // Built without windows, grab, video, touch, scrolling or side, so plain moves must work with
    // those neighbours absent. `layout` is declared earlier and therefore outlives this applier.
    auto extended = MacDisplayInputApplier::make(std::move(e));
    ASSERT_EQ(layout.activeDisplays().size(), 1u);  // read before the output came on

    // The output is on at the server and the stream shows it: the stale layout is read again.
    layout.server.push_back({7, {1024, 0, 2184, 1636}, false});
    // Display 7 is known to the server but not to the cached copy, so the move can land only if
    // the applier invalidates the layout and looks again.
    DisplayInputContext::setDisplayID(7);
    clock.advance(0.02);
    extended->movePointer(0.5f, 0.5f);
    ASSERT_EQ(sink->warps().size(), 1u);
    // Half of 2184 is 1092, added to the display's left edge at 1024; half of 1636 is 818.
    EXPECT_EQ(sink->warps().back(), (Point{1024 + 1092, 818}));

    // Display 8 is streamed before the server has it: its moves are dropped, logged once, and
    // the next one after it came on lands on it.
    DisplayInputContext::setDisplayID(8);
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.02);
        extended->movePointer(0.25f, 0.25f);
    }
    // Still the single warp from display 7. A fallback to the main display would have added warps
    // at a wrong place.
    EXPECT_EQ(sink->warps().size(), 1u);
    EXPECT_EQ(route->events().size(), 1u);
    EXPECT_EQ(log().countContaining("串流的 display 8 还不在屏幕布局里"), 1u) << log().dump();
    layout.server.push_back({8, {0, 768, 800, 600}, false});
    // Lets the re-read interval pass, so the next move may fetch the layout again and find display
    // 8.
    clock.advance(MacDisplayInputApplier::layoutRereadInterval);
    extended->movePointer(0.25f, 0.25f);
    ASSERT_EQ(sink->warps().size(), 2u);
    // A quarter of 800 x 600 is (200, 150), and the display begins at y = 768.
    EXPECT_EQ(sink->warps().back(), (Point{200, 768 + 150}));
}

// The press itself went through before the scroll began. During the scroll the button still counts
// as held, but moves are posted as plain ones, since drags would extend a selection while the
// content runs.
TEST_F(DisplayInputApplierTest, ADragThatMeetsAScrollHoversUntilTheScrollStopsThenLetsGo) {
    moveTo(500, 400);
    applier->button(0, true);
    scrolling->scrolling = true;
    moveTo(520, 400);
    // The second move in the same scroll adds no second log line.
    moveTo(540, 400);
    EXPECT_EQ(route->events().back().type, MouseEventType::mouseMoved);
    EXPECT_EQ(log().count("🖱 移动降级为纯悬停：这一刻滚动在流 ⇒ 光标跟手、不扩张选区"),
              1u);
    EXPECT_TRUE(applier->leftButtonIsDown());
    scrolling->scrolling = false;
    // The first move after the scroll ends posts the missing release and then an ordinary move. No
    // button(0, false) was ever sent.
    moveTo(560, 400);
    EXPECT_FALSE(applier->leftButtonIsDown());
    const auto presses = buttons();
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(route->events().back().type, MouseEventType::mouseMoved);
}

// Each row starts outside the bottom band, enters it at y = 498 and travels further down. A free
// pointer leaves full screen after 6 points, a held one needs 12, and a player bar under the
// pointer prevents it.
TEST_F(DisplayInputApplierTest, TheVideoExitBandsLeaveFullScreenUnlessThePlayerBarIsUnderTheFinger) {
    video->active = true;
    struct Row {
        bool held;
        bool playerBar;
        double travel;
        bool exits;
    };
    const Row rows[] = {
        {false, false, 5, false}, {false, false, 6, true}, {true, false, 11, false},
        {true, false, 12, true},  {false, true, 6, false},
    };
    for (const auto& row : rows) {
        calls.clear();
        // Releases the held button and forgets the travel of the row before, so the rows do not
        // add up.
        applier->releaseTransientInputState();
        video->onPlayerControl = row.playerBar;
        moveTo(300, 300, 1.0);
        if (row.held) applier->button(0, true);
        moveTo(300, 498, 0.1);  // within the bottom 17 points
        moveTo(300, 498 + row.travel, 0.1);
        EXPECT_EQ(calls.count("exitNativeFullScreen 下滑到底 park"), row.exits ? 1u : 0u)
            << row.held << " " << row.travel;
        if (row.exits) {
            // Leaving by the bottom parks the pointer in the middle of the last row: 1024 / 2 =
            // 512 and 512 - 1 = 511.
            EXPECT_EQ(last(), (Point{512, 511}));
        } else {
            // With the video active the pointer stays where it was mapped, even after the 6 points
            // that would otherwise push it onto the last row.
            EXPECT_EQ(last().y, 498 + row.travel);
        }
    }
    // A pause of more than 0.35 s starts the travel again.
    calls.clear();
    applier->releaseTransientInputState();
    moveTo(300, 498, 1.0);
    moveTo(300, 504, 0.4);
    EXPECT_EQ(calls.count("exitNativeFullScreen 下滑到底 park"), 0u);

    // Upward at the top: the pseudo full screen with the menu bar.
    video->onPlayerControl = false;
    calls.clear();
    moveTo(300, 12, 1.0);
    // Six points upward inside the top band are enough. Unlike the exit at the bottom, the
    // recorded call has no "park".
    moveTo(300, 6, 0.1);
    EXPECT_EQ(calls.count("exitNativeFullScreen 上滑到顶"), 1u);
}

TEST_F(DisplayInputApplierTest, TheTopBandReachesAHiddenMenuBarOnly) {
    moveTo(400, 10);
    EXPECT_EQ(last(), (Point{400, 10}));  // visible menu bar: as mapped
    windows->set(std::vector<WindowListEntry>{});
    // Time passes after the list is changed, so the next move does not rest on an earlier answer
    // about the menu bar.
    clock.advance(0.5);
    moveTo(400, 20);
    // Inside the band, y = 20 is pulled to 0, the row where a hidden menu bar can be reached.
    EXPECT_EQ(last(), (Point{400, 0}));
    EXPECT_EQ(
        log().count("🖱 顶边热区：菜单栏被隐藏（原生全屏）⇒ 启用顶边外推（v3.108.207）"),
        1u);
    moveTo(400, 30);
    EXPECT_EQ(last(), (Point{400, 30}));  // below the band
    // An unreadable window list counts as a visible menu bar.
    windows->set(std::nullopt);
    clock.advance(0.5);
    EXPECT_TRUE(applier->menuBarIsVisible());
}

// The edges pull the pointer only outside a scroll that would conflict with them. The left edge
// takes x up to 18, and 19 is left alone.
TEST_F(DisplayInputApplierTest, TheLeftEdgeAndTheDockBand) {
    moveTo(18, 400);
    EXPECT_EQ(last(), (Point{0, 400}));
    moveTo(19, 400);
    EXPECT_EQ(last(), (Point{19, 400}));
    // During a scroll gesture x = 10 stays 10, although it lies well within the left edge.
    applier->setScrollGesture(true, 1, Point{300, 300});
    moveTo(10, 400);
    EXPECT_EQ(last(), (Point{10, 400}));
    applier->setScrollGesture(false, 0, std::nullopt);

    // Six points down in the bottom band push the cursor onto the last row.
    moveTo(300, 490);
    // From 490 to 496 is exactly six points of travel, and the pointer jumps to 511 instead of
    // staying at 496.
    moveTo(300, 496);
    EXPECT_EQ(last(), (Point{300, 511}));
    // A scroll moving up keeps the Dock shut.
    applier->setScrollGesture(true, -2, Point{300, 400});
    moveTo(300, 490, 1.0);
    // Ten points of travel, more than the six that sufficed above, yet the point stays as mapped
    // because of the upward scroll.
    moveTo(300, 500);
    EXPECT_EQ(last(), (Point{300, 500}));
}

// The list is searched in order, and the first window that holds the point and is not passed over
// wins. That is why "Tiny" is found ahead of the larger "Editor" behind it.
TEST_F(DisplayInputApplierTest, HitTestsPassOverSystemOverlays) {
    windows->set(std::vector<WindowListEntry>{
        kMenuBar,
        window(7, "Notification Center", 21, {100, 100, 800, 600}),
        window(8, "Control Center", 101, {600, 30, 300, 200}),
        window(9, "Tiny", 0, {50, 50, 3, 3}),
        window(10, "Editor", 0, {0, 0, 1000, 800}, 321),
    });
    auto under = applier->windowUnderDetailed({10, 10});  // the menu bar is passed over
    EXPECT_EQ(under.number, 10);
    // The description is made of the owner, the layer and the size.
    EXPECT_EQ(under.describe, "Editor·层0·1000×800");
    EXPECT_EQ(applier->windowUnderDetailed({200, 200}).number, 10);  // over Notification Center
    EXPECT_EQ(applier->windowUnderDetailed({700, 100}).number, 8);   // menu bar visible: hit
    EXPECT_EQ(applier->windowUnderDetailed({51, 51}).number, 9);
    // A window of 3 x 3 points is too small to click, so this lookup goes on to the Editor, while
    // windowUnderDetailed() at the same point reports "Tiny".
    const auto clickable = applier->clickableWindow({51, 51});
    ASSERT_TRUE(clickable);
    EXPECT_EQ(clickable->processIdentifier, 321);

    // With the menu bar hidden, Control Center's leftover overlay is a ghost.
    windows->set(std::vector<WindowListEntry>{window(8, "Control Center", 101, {600, 30, 300, 200})});
    clock.advance(0.5);
    under = applier->windowUnderDetailed({700, 100});
    // No hit is reported as number 0 with layer -1. The layer cannot be 0 here, because ordinary
    // windows such as the Editor have it.
    EXPECT_EQ(under.number, 0);
    EXPECT_EQ(under.layer, -1);
    EXPECT_EQ(under.describe, "无");
    EXPECT_FALSE(applier->clickableWindowFrame({700, 100}));
    // A point on no display gets the bounds of the main display.
    EXPECT_EQ(applier->screenBounds({5000, 5000}), (Rect{0, 0, 1024, 512}));
}

// Each press takes the next number and its release repeats it: the left pair has 101, the right
// pair 102. Giving the release a number of its own would break the match between the two.
TEST_F(DisplayInputApplierTest, EventNumbersStartAt101AndReleasesReuseTheirPress) {
    windows->set(std::vector<WindowListEntry>{kMenuBar, window(55, "Editor", 0, {0, 0, 1000, 800}, 321)});
    moveTo(500, 400, 1.0);
    applier->button(0, true);
    applier->button(0, false);
    applier->button(1, true);
    applier->button(1, false);
    const auto events = buttons();
    ASSERT_EQ(events.size(), 4u);
    const std::pair<MouseEventType, int64_t> want[] = {{MouseEventType::leftMouseDown, 101},
                                                       {MouseEventType::leftMouseUp, 101},
                                                       {MouseEventType::rightMouseDown, 102},
                                                       {MouseEventType::rightMouseUp, 102}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].type, want[i].first) << i;
        EXPECT_EQ(events[i].eventNumber, want[i].second) << i;
        EXPECT_EQ(events[i].clickState, 1) << i;
        // The window under the point is written into both window fields, on the releases as well
        // as the presses.
        EXPECT_EQ(events[i].windowUnderPointer, 55) << i;
        EXPECT_EQ(events[i].windowThatCanHandleIt, 55) << i;
        EXPECT_EQ(events[i].location, (Point{500, 400})) << i;
    }
    EXPECT_EQ(
        log().count("🖱 左键按下 pt=(500, 400) 光标=(500, 400) 落点窗口=Editor·层0·1000×800 win=55"),
        1u)
        << log().dump();
    // On the locked screen the press says where it went.
    route->setAnswer("lock");
    applier->button(0, true);
    EXPECT_EQ(
        log().count("🔒 锁屏点击已投递给 loginwindow pt=(500, 400)（锁屏界面只收这个投递方式；走 HID tap 会被丢弃）"),
        1u);
}

TEST_F(DisplayInputApplierTest, APressWhileScrollingYieldsWithItsReleaseUnlessItFollowsAPause) {
    moveTo(500, 400, 1.0);
    // This second move makes the last gap 0.02 s, so the press below does not count as a hold.
    moveTo(500, 400, 0.02);
    scrolling->scrolling = true;
    applier->button(0, true);
    // The release is dropped along with its press; posted alone it would be a button-up without a
    // button-down.
    applier->button(0, false);
    EXPECT_TRUE(buttons().empty());
    EXPECT_EQ(log().countStartingWith("🖱 左键按下已让位：这一刻正在滚动"), 1u);
    EXPECT_EQ(log().countContaining("｜来源=任一滚轮通道"), 1u);
    // After a pause of 0.15 s or more before the last move the press is a hold and goes through.
    moveTo(500, 400, 0.2);
    // The scroll is still running; only the 0.2 s gap before the last move lets this press
    // through.
    applier->button(0, true);
    ASSERT_EQ(buttons().size(), 1u);
    EXPECT_TRUE(applier->leftButtonIsDown());
}

TEST_F(DisplayInputApplierTest, MenuBarPressesAndGuardsPostNothingAndDropTheirRelease) {
    using Press = MacWindowGrabSeam::MenuBarPress;
    // A bar 24 points high makes the pointer at y = 10 a press on the menu bar, so the grab's
    // verdict decides what happens.
    grab->menuBarHeight = 24;
    moveTo(900, 10, 1.0);
    grab->menuBarPress = Press::ownStatusItem;
    applier->button(0, true);
    applier->button(0, false);
    EXPECT_TRUE(buttons().empty());
    // A press on the app's own status item opens the panel directly instead of posting a click.
    EXPECT_EQ(calls.count("togglePanel"), 1u);

    grab->menuBarPress = Press::menuTitle;
    applier->button(0, true);
    applier->button(0, false);
    EXPECT_TRUE(buttons().empty());
    // Still 1: a press on a menu title is taken as well, but does not toggle the panel.
    EXPECT_EQ(calls.count("togglePanel"), 1u);

    // A pass-through press on the menu bar is posted, with no window number the first time logged.
    grab->menuBarPress = Press::passThrough;
    applier->button(0, true);
    EXPECT_EQ(buttons().size(), 1u);
    EXPECT_EQ(
        log().count(
            "🖱 菜单栏：CGWindowList 里没找到 layer 24 的菜单栏窗口（点击照发，窗口号留 0）"),
        1u);
    applier->button(0, false);

    // Without a menu bar height the press skips that branch and reaches the two other guards,
    // first the grab's hot zone and then the touch drag.
    grab->menuBarHeight = 0;
    route->clear();
    grab->hotZone = true;
    applier->button(0, true);
    applier->button(0, false);
    grab->hotZone = false;
    touch->swallow = true;
    applier->button(0, true);
    applier->button(0, false);
    EXPECT_TRUE(buttons().empty());
    // A swallowed press must not leave the button marked as held, or later moves would become
    // drags.
    EXPECT_FALSE(applier->leftButtonIsDown());
}

// A window of another app at (100, 100) whose close button is centred at (112, 112).
class TrafficLightTest : public DisplayInputApplierTest {
protected:
    // The accessibility window differs from the listed one by a point or two, (101, 99) against
    // (100, 100), so the two have to be matched with some tolerance.
    TrafficLightTest() {
        windows->set(std::vector<WindowListEntry>{kMenuBar, window(60, "Safari", 0, {100, 100, 600, 400}, 77)});
        accessibility->setApplicationWindows(77, {500});
        platform::ScriptedWindowAccessibility::Node axWindow;
        axWindow.frame = Rect{101, 99, 598, 400};
        axWindow.attributes = {{"AXCloseButton", 501}, {"AXMinimizeButton", 502}, {"AXZoomButton", 503}};
        accessibility->setNode(500, axWindow);
        for (auto [handle, x] : {std::pair{501, 112}, {502, 132}, {503, 152}}) {
            platform::ScriptedWindowAccessibility::Node button;
            // A 12 x 12 frame that starts at (x - 6, 106) has its centre at (x, 112).
            button.frame = Rect{double(x) - 6, 106, 12, 12};
            accessibility->setNode(static_cast<uint64_t>(handle), button);
        }
    }
    // Returns where the press was posted, or (-1, -1) if it was not. The events are copied before
    // the release, and the 1 s gap keeps one press from being taken as a continuation of the last.
    Point pressAt(double x, double y) {
        route->clear();
        moveTo(x, y, 1.0);
        applier->button(0, true);
        const auto events = buttons();
        applier->button(0, false);
        return events.empty() ? Point{-1, -1} : events[0].location;
    }
};

TEST_F(TrafficLightTest, APressNearAButtonSnapsToItsCentreAndOneFarOffStays) {
    // The distance to the centre at (112, 112) is 10 points, near enough to move the press there.
    // At 20 points the press below stays where it was made.
    EXPECT_EQ(pressAt(112, 122), (Point{112, 112}));  // 10 points from the close button
    EXPECT_EQ(log().countContaining("⇒ 按最近的那颗算：红·关闭"), 1u);
    EXPECT_EQ(pressAt(112, 132), (Point{112, 132}));  // 20 points from every button
    // The zoom button is offered to the full-screen guard first; declined, it snaps.
    EXPECT_EQ(pressAt(152, 120), (Point{152, 112}));
    // One call after three presses: the two near the close button never asked the guard.
    EXPECT_EQ(calls.count("handleZoomTap"), 1u);
}

TEST_F(TrafficLightTest, TheGreenTakeoverPostsNothingAndLeavesTheButtonUp) {
    side->takesZoomTap = true;
    // (-1, -1) is the value pressAt() gives when no event was posted.
    EXPECT_EQ(pressAt(152, 114), (Point{-1, -1}));
    EXPECT_TRUE(buttons().empty());  // the release was dropped too
    EXPECT_FALSE(applier->leftButtonIsDown());
    EXPECT_EQ(
        log().count("🖱 绿键点击已被接管（视频/浏览器 ⇒ 真全屏；其他 App ⇒ 伪全屏）"),
        1u);
}

TEST_F(TrafficLightTest, WithoutAccessibilityTheTitleBarGeometrySnapsInPlace) {
    // With no accessibility windows the button can only be judged from the window's frame. The
    // press is then logged as the nearest button but posted at its own point.
    accessibility->setApplicationWindows(77, {});
    EXPECT_EQ(pressAt(160, 120), (Point{160, 120}));
    EXPECT_EQ(log().countContaining("⇒ 按最近的那颗算：绿·最大化"), 1u);
    EXPECT_EQ(pressAt(130, 120), (Point{130, 120}));
    // The press at (130, 120) matched no button, so the total remains the one line from before.
    EXPECT_EQ(log().countContaining("⇒ 按最近的那颗算："), 1u);
}

// Lifting over a candidate bar sets off a timed sequence: the release after 25 ms, a second press
// 50 ms later and its release after another 50 ms. The clock is stepped just short of and just
// past the first deadline.
TEST_F(DisplayInputApplierTest, ACandidateTapIsHeldThenConfirmedUnlessANewPressComesFirst) {
    const Rect bar{200, 300, 300, 40};
    windows->set(std::vector<WindowListEntry>{kMenuBar, window(90, "Sogou", 20, bar, 55)});
    moveTo(250, 320, 1.0);
    applier->button(0, true);
    clock.advance(0.010);
    applier->button(0, false);
    EXPECT_EQ(buttons().size(), 1u);  // the release waits
    EXPECT_EQ(
        log().count(
            "⌨️ 输入法候选词条点击：延后 25ms 释放左键并自动直输校验 pt=(250, 320) win=90"),
        1u)
        << log().dump();
    // 24 ms after the lift, which is 34 ms after the press: the delay is counted from the lift.
    executor.advance(0.024);
    EXPECT_EQ(buttons().size(), 1u);
    executor.advance(0.002);
    auto events = buttons();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(events[1].eventNumber, 101);
    executor.advance(0.050);
    events = buttons();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, MouseEventType::leftMouseDown);
    // The confirming press is the second click of a double click and takes a new number, 102,
    // which its own release then repeats.
    EXPECT_EQ(events[2].clickState, 2);
    EXPECT_EQ(events[2].eventNumber, 102);
    EXPECT_EQ(events[2].windowUnderPointer, 90);
    executor.advance(0.050);
    events = buttons();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(events[3].clickState, 2);
    EXPECT_EQ(events[3].eventNumber, 102);

    // A new press between the release and the probe cancels the confirm click.
    route->clear();
    moveTo(250, 320, 1.0);
    applier->button(0, true);
    clock.advance(0.010);
    applier->button(0, false);
    // 30 ms is past the delayed release and before the confirming press, the window in which a new
    // press must win.
    executor.advance(0.030);
    moveTo(700, 450, 0.0);
    applier->button(0, true);
    executor.advance(0.200);
    events = buttons();
    // The press, its delayed release and the new press. 200 ms would have been enough for the
    // confirming pair, and the click state of 1 shows that the third event is not part of it.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(events[2].clickState, 1);
}

TEST_F(DisplayInputApplierTest, PencilTapsAndTheReleaseOfTransientState) {
    moveTo(400, 300, 1.0);
    // A pencil tap is a whole right click at the present pointer position.
    applier->pencilTap();
    auto events = buttons();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, MouseEventType::rightMouseDown);
    EXPECT_EQ(events[1].type, MouseEventType::rightMouseUp);
    EXPECT_EQ(events[0].location, (Point{400, 300}));

    route->clear();
    applier->button(0, true);
    // While the left button is held a right click would interrupt the stroke, so the tap is
    // ignored.
    applier->pencilTap();
    EXPECT_EQ(buttons().size(), 1u);  // the drawing goes on

    // Both held: one left and one right release, then every neighbour lets go.
    applier->button(1, true);
    route->clear();
    calls.clear();
    applier->releaseTransientInputState();
    events = buttons();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(events[1].type, MouseEventType::rightMouseUp);
    EXPECT_FALSE(applier->leftButtonIsDown());
    EXPECT_FALSE(applier->rightButtonIsDown());
    // The comparison covers the order as well: the touch drag and the grab end before the
    // scrolling is wound up.
    EXPECT_EQ(calls.calls(),
              (std::vector<std::string>{"touch.end", "grab.end", "scroll.abortTouchScroll", "scroll.releaseAll",
                                        "scroll.stopTouchScroll", "scroll.cancelMomentum 1"}));
    route->clear();
    // Nothing is held any more, so a second call must not post another release.
    applier->releaseTransientInputState();
    EXPECT_TRUE(buttons().empty());
}

TEST_F(DisplayInputApplierTest, AVideoDoubleTapLeavesFullScreenAndItsSecondPressPostsNothing) {
    video->active = true;
    moveTo(500, 250, 1.0);
    applier->button(0, true);
    clock.advance(0.05);
    applier->button(0, false);
    // Serves here only as the gap between the two taps, short enough for the second to count as a
    // double tap.
    clock.advance(MacDisplayInputApplier::layoutRereadInterval);
    applier->button(0, true);
    applier->button(0, false);
    EXPECT_EQ(calls.count("exitNativeFullScreen 连续双击退出全屏"), 1u);
    // The second press was spent on leaving full screen, so neither it nor its release is posted.
    EXPECT_EQ(buttons().size(), 2u);  // the first tap only
    EXPECT_FALSE(applier->leftButtonIsDown());

    // A press in the player's control band waits 0.09 s before it goes on.
    video->inControlBand = true;
    moveTo(500, 480, 1.0);
    applier->button(0, true);
    EXPECT_EQ(calls.count("sleep 90"), 1u);
    // The press is still posted after the wait, as the third event next to the two of the first
    // tap.
    EXPECT_EQ(buttons().size(), 3u);
}

TEST_F(DisplayInputApplierTest, ParkingAndTheBottomPush) {
    // Parking only places the cursor; no mouse event goes out.
    applier->parkPointerAtBottomCenter();
    EXPECT_EQ(last(), (Point{512, 511}));
    EXPECT_TRUE(route->events().empty());
    applier->pushPointerToBottomEdge(-50, 9);
    const auto events = route->events();
    ASSERT_EQ(events.size(), 1u);
    // x = -50 is clamped to 1, not 0, and y is the last row.
    EXPECT_EQ(events[0].location, (Point{1, 511}));
    EXPECT_EQ(events[0].deltaY, 9);
    // The band is 25 points high: 512 - 25 = 487 is still inside, 486 is not.
    EXPECT_TRUE(applier->isInBottomHotBand({0, 487}));
    EXPECT_FALSE(applier->isInBottomHotBand({0, 486}));
    EXPECT_TRUE(applier->isInTopHotBand({0, 48}));
}

}  // namespace
