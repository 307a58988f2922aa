#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PointerFixture.h"
#include "XTestWindow.h"
#include "input/pointer/x11/X11PointerDriver.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "support/Eventually.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using namespace platform::x11;
using platform::AccessibleElement;
using platform::Point;

// Waits in real time, bounded, for the X server to show what a request asked for.
bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    return lumaro::test::eventually(done, seconds);
}

unsigned long activeWindow(XApi& api, const XConnection& c) {
    const auto items =
        api.cardinalProperty(c, api.defaultRootWindow(c), api.internAtom(c, "_NET_ACTIVE_WINDOW", false));
    return items.empty() ? 0 : items[0];
}

// Under openbox: two overlapping windows and a dock of another process, the displays, the
// XTest sink and the window tree, and the driver's raise and presses on them.
TEST(X11PointerBackendsTest, PostsPressesAndRaisesTheLowerOfTwoWindowsUnderOpenbox) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start({.windowManager = true}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const std::string name = server->displayName();
    auto windows =
        XTestWindow::start(name, {"lower:100,100,400,300", "upper:300,200,400,300", "dock:1000,600,200,100:dock"});
    ASSERT_TRUE(windows);

    platform::TestClock clock;
    auto displays = X11Displays::open(clock, name, &reason);
    ASSERT_TRUE(displays) << reason;
    const auto main = displays->mainDisplay();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bounds, (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(displays->mainRootOrigin(), (std::pair{0, 0}));

    auto sink = X11PointerEventSink::open(displays, name, &reason);
    ASSERT_TRUE(sink) << reason;
    EXPECT_TRUE(sink->hasXTest());
    auto ax = X11WindowAccessibility::open(displays, name, &reason);
    ASSERT_TRUE(ax) << reason;
    auto probe = XConnection::open(name);
    ASSERT_TRUE(probe);
    XApi& api = realXApi();

    // Once openbox manages both (and has framed and placed them), a point on the lower window
    // that the upper one does not cover.
    const auto managed = [&](const char* window) {
        return api.hasProperty(*probe, windows->id(window), api.internAtom(*probe, "WM_STATE", false)) &&
               api.hasProperty(*probe, windows->id(window), api.internAtom(*probe, "_NET_FRAME_EXTENTS", false));
    };
    ASSERT_TRUE(eventually([&] { return managed("lower") && managed("upper"); }));
    const auto lower = api.geometry(*probe, windows->id("lower"));
    ASSERT_TRUE(lower && lower->viewable);
    const Point onLower{lower->x + 30.4, lower->y + 40.6};

    platform::MouseEvent move;
    move.location = onLower;
    ASSERT_TRUE(sink->post(move));
    EXPECT_EQ(sink->cursorLocation(), (Point{double(lower->x + 30), double(lower->y + 41)}))
        << "rounded to whole pixels";
    EXPECT_EQ(sink->modifierFlags(), 0u);

    // The tree: the deepest window, climbing X parents to the managed client.
    const auto hit = ax->elementAtPoint(onLower);
    ASSERT_TRUE(hit);
    EXPECT_EQ(ax->role(*hit), "AXWindow");
    EXPECT_EQ(hit->handle, windows->id("lower"));
    EXPECT_EQ(ax->pid(*hit).pid, windows->pid());
    const auto app = ax->applicationForPid(windows->pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "LumaroTestWindow");
    const auto parent = ax->parent(*hit);
    ASSERT_TRUE(parent);
    EXPECT_NE(ax->role(*parent), "AXWindow") << "openbox's frame is no client";
    EXPECT_TRUE(ax->isDesktopChrome(AccessibleElement{windows->id("dock")}));
    EXPECT_FALSE(ax->isDesktopChrome(*hit));
    EXPECT_EQ(ax->pid(*parent).error, X11WindowAccessibility::kNoPidError);

    // The driver on these backends, its queues on virtual time.
    platform::TestClock driverClock;
    platform::VirtualExecutor executor{driverClock};
    LogCapture log{driverClock, executor};
    PointerController::Environment env;
    env.clock = &driverClock;
    env.executor = &executor;
    env.sink = sink;
    env.displays = displays;
    env.accessibility = ax;
    env.isTrustedCached = [] { return true; };
    env.edgeGuard = 3;
    auto pointer = PointerController::make(std::move(env));

    // The upper window (mapped last) is in front; the raise brings the lower one forward.
    ASSERT_TRUE(ax->raise(AccessibleElement{windows->id("upper")}));
    ASSERT_TRUE(eventually([&] { return activeWindow(api, *probe) == windows->id("upper"); }));
    pointer->raiseWindowUnder(onLower);
    EXPECT_TRUE(eventually([&] { return activeWindow(api, *probe) == windows->id("lower"); })) << log.dump();
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("点击置前：抬窗 LumaroTestWindow @("), 1u) << log.dump();

    // A left press through the driver: button 1 down and up at one point, and the lower
    // window becomes the active one again.
    ASSERT_TRUE(ax->raise(AccessibleElement{windows->id("upper")}));
    ASSERT_TRUE(eventually([&] { return activeWindow(api, *probe) == windows->id("upper"); }));
    pointer->click(0, true);
    executor.runUntilIdle();
    pointer->click(0, false);
    executor.advance(0.1);
    const std::string at = " " + std::to_string(lower->x + 30) + " " + std::to_string(lower->y + 41);
    EXPECT_EQ(windows->nextLine(), "press lower 1" + at);
    EXPECT_EQ(windows->nextLine(), "release lower 1" + at);
    EXPECT_TRUE(eventually([&] { return activeWindow(api, *probe) == windows->id("lower"); }));

    // The right and the middle button map to X's 3 and 2.
    pointer->click(1, true);
    pointer->click(1, false);
    executor.advance(0.1);
    pointer->click(2, true);
    pointer->click(2, false);
    executor.advance(0.1);
    EXPECT_EQ(windows->nextLine(), "press lower 3" + at);
    EXPECT_EQ(windows->nextLine(), "release lower 3" + at);
    EXPECT_EQ(windows->nextLine(), "press lower 2" + at);
    EXPECT_EQ(windows->nextLine(), "release lower 2" + at);

    // The dock is never raised.
    const auto dock = api.geometry(*probe, windows->id("dock"));
    ASSERT_TRUE(dock && dock->viewable);
    log.clear();
    pointer->raiseWindowUnder({dock->x + 10.0, dock->y + 10.0});
    executor.runUntilIdle();
    EXPECT_EQ(log.countContaining("属系统进程不激活"), 1u) << log.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(activeWindow(api, *probe), windows->id("lower"));
}

// Without XTest nothing can be injected: the sink says so, and the driver built for that
// display trusts nothing.
TEST(X11PointerBackendsTest, WithoutXTestTheDriverPostsNothing) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start({.xtest = false}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    platform::TestClock clock;
    auto displays = X11Displays::open(clock, server->displayName(), &reason);
    ASSERT_TRUE(displays) << reason;
    auto sink = X11PointerEventSink::open(displays, server->displayName(), &reason);
    ASSERT_TRUE(sink) << reason;
    EXPECT_FALSE(sink->hasXTest());
    EXPECT_FALSE(sink->post(platform::MouseEvent{}));

    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    auto pointer = makeX11PointerDriver(executor, clock, {}, server->displayName());
    const auto before = sink->cursorLocation();
    pointer->move(100, 100);
    executor.advance(1.0);
    EXPECT_EQ(sink->cursorLocation(), before);
    EXPECT_EQ(log.countContaining("没有 XTest 扩展"), 1u) << log.dump();

    // And without any display: one line, a driver that does nothing.
    log.clear();
    auto none = makeX11PointerDriver(executor, clock, {}, ":999999");
    none->move(5, 5);
    none->click(0, true);
    none->releaseAll();
    executor.advance(1.0);
    EXPECT_EQ(log.countStartingWith("🖱 指针：没有可用的 X 显示（"), 1u) << log.dump();
}

}  // namespace

namespace {

// Adds a RandR monitor on the screen, as `xrandr --setmonitor` would.
void addMonitor(const std::string& display, const char* name, int x, int y, int w, int h, bool primary) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, name, False);
    m->primary = primary ? True : False;
    m->automatic = False;
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    XSync(d, False);
    XCloseDisplay(d);
}

// With the primary monitor on the right half of the screen, global points start at its top
// left: posts, the cursor and the displays all agree on that.
TEST(X11PointerBackendsTest, GlobalCoordinatesStartAtThePrimaryMonitor) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start({.screen = "2880x900x24"}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const std::string name = server->displayName();
    addMonitor(name, "LEFT", 0, 0, 1440, 900, false);
    addMonitor(name, "RIGHT", 1440, 0, 1440, 900, true);

    platform::TestClock clock;
    auto displays = X11Displays::open(clock, name, &reason);
    ASSERT_TRUE(displays) << reason;
    const auto all = displays->activeDisplays();
    ASSERT_GE(all.size(), 2u);
    const auto main = displays->mainDisplay();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bounds, (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(displays->mainRootOrigin(), (std::pair{1440, 0}));
    bool leftSeen = false;
    for (const auto& d : all) leftSeen |= !d.isMain && d.bounds == platform::Rect{-1440, 0, 1440, 900};
    EXPECT_TRUE(leftSeen);

    auto sink = X11PointerEventSink::open(displays, name, &reason);
    ASSERT_TRUE(sink) << reason;
    platform::MouseEvent move;
    move.location = {10.4, 20.5};
    ASSERT_TRUE(sink->post(move));
    EXPECT_EQ(sink->cursorLocation(), (Point{10, 21}));
    auto probe = XConnection::open(name);
    ASSERT_TRUE(probe);
    const auto root = realXApi().queryPointer(*probe, realXApi().defaultRootWindow(*probe));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->rootX, 1450);
    EXPECT_EQ(root->rootY, 21);

    // The layout is read again once it is a second old; without a primary monitor the first
    // one is the main display.
    {
        Display* d = XOpenDisplay(name.c_str());
        ASSERT_NE(d, nullptr);
        XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, "RIGHT", False));
        XSync(d, False);
        XCloseDisplay(d);
    }
    EXPECT_EQ(displays->mainRootOrigin(), (std::pair{1440, 0}));
    clock.advance(1.5);
    EXPECT_EQ(displays->mainRootOrigin(), (std::pair{0, 0}));
}

// Scrolls become wheel clicks: one per 50 px detent, the fraction kept within a gesture, a
// gesture's end rounding half a detent or more to one more click; the window under the pointer
// receives them as buttons 4 to 7.
TEST(X11PointerBackendsTest, ScrollsArriveAsWheelButtonsOnePerDetent) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const std::string name = server->displayName();
    auto window = XTestWindow::start(name, {"pad:0,0,1440,900"});
    ASSERT_TRUE(window);
    platform::TestClock clock;
    auto displays = X11Displays::open(clock, name, &reason);
    ASSERT_TRUE(displays) << reason;
    auto sink = X11PointerEventSink::open(displays, name, &reason);
    ASSERT_TRUE(sink) << reason;
    platform::MouseEvent rest;
    rest.location = {700, 400};
    ASSERT_TRUE(sink->post(rest));
    const auto click = [&](int button) {
        EXPECT_EQ(window->nextLine(), "press pad " + std::to_string(button) + " 700 400");
        EXPECT_EQ(window->nextLine(), "release pad " + std::to_string(button) + " 700 400");
    };
    const auto scroll = [&](int64_t phase, double vertical, double horizontal) {
        platform::ScrollEvent e;
        e.wheel1 = static_cast<int32_t>(std::lround(vertical));
        e.wheel2 = static_cast<int32_t>(std::lround(horizontal));
        e.fixedPointDeltaAxis1 = vertical;
        e.fixedPointDeltaAxis2 = horizontal;
        e.scrollPhase = phase;
        e.scrollCount = 1;
        EXPECT_TRUE(sink->post(rest));
        EXPECT_TRUE(sink->postScroll(e));
    };
    const auto end = [&](bool momentum) {
        platform::ScrollEvent e;
        (momentum ? e.momentumPhase : e.scrollPhase) = 8;
        EXPECT_TRUE(sink->postScroll(e));
    };

    struct Row {
        double vertical, horizontal;
        int button;
    };
    for (const Row row : {Row{50, 0, 4}, Row{-50, 0, 5}, Row{0, 50, 6}, Row{0, -50, 7}}) {
        scroll(1, row.vertical, row.horizontal);
        click(row.button);
        end(false);
    }

    // Sub-detent frames add up: three of 20 px are one click, the 10 px left end with the
    // gesture; the next thing the window sees is the next gesture's click.
    scroll(1, 20, 0);
    scroll(4, 20, 0);
    scroll(4, 20, 0);
    click(4);
    end(false);
    scroll(1, 0, -120);
    click(7);
    click(7);
    // 20 px left over: less than half a detent, dropped at the end.
    end(true);
    scroll(1, 30, 0);
    end(false);
    click(4);  // 30 px: half a detent or more rounds to one click at the end
    end(false);
    EXPECT_FALSE(window->nextLine(0.3)) << "ending events post nothing of their own";

    // Another detent size.
    sink->setPixelsPerDetent(100);
    scroll(1, -50, 0);
    EXPECT_FALSE(window->nextLine(0.3));
    scroll(4, -50, 0);
    click(5);
}

}  // namespace
