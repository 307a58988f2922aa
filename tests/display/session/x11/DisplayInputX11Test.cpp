// The display input applier and the cursor connection on a real X server: Xvfb at 1000 × 800
// with openbox, plain X windows of another process, XTest, XFixes and the window list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/MacDisplaySession.h"
#include "input/pointer/WarmOpenboxSuite.h"
#include "input/pointer/XTestWindow.h"
#include "platform/PngEncoding.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/x11/X11CursorImages.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DisplaySessionFakes.h"
#include "support/DisplayTestPeer.h"
#include "support/RecordingListener.h"
#include "support/RequireServer.h"

namespace {

using namespace platform::x11;
using platform::Point;

// Polls on the calling thread every 5 ms, since X and the window manager answer in their own time.
// The condition runs at least once and may run many times, so a side effect in it is repeated on
// each poll. The steady clock keeps the limit independent of changes to the system time.
bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The width and height in a PNG's header.
std::pair<uint32_t, uint32_t> pngSize(const std::vector<uint8_t>& png) {
    // The 8-byte signature and the 8 bytes of chunk length and type put the width at offset 16 and
    // the height at 20, both big-endian. 24 bytes therefore cover both reads; shorter input gives
    // 0 × 0.
    if (png.size() < 24) return {0, 0};
    const auto be32 = [&](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) | (uint32_t(png[at + 2]) << 8) |
               uint32_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

// The X server is started once for the suite, while each test opens its own displays, pointer sink
// and window list on it. Windows and pointer position live in the shared server, so a test should
// not count on a fresh desktop.
class DisplayInputX11Test : public WarmOpenboxSuite {
protected:
    static void SetUpTestSuite() { startWarmOpenbox("1000x800x24"); }

    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        name = server_->displayName();
        displays = X11Displays::open(clock, name, &reason_);
        ASSERT_TRUE(displays) << reason_;
        sink = X11PointerEventSink::open(displays, name, &reason_);
        ASSERT_TRUE(sink) << reason_;
        auto connection = XConnection::open(name, &reason_);
        ASSERT_TRUE(connection) << reason_;
        workspace = makeX11WindowList(std::move(connection));
        // The input context is static state that outlives a test, so it is reset before this
        // test's lookup goes in and again in TearDown.
        DisplayInputContext::resetForTesting();
        const auto main = displays->mainDisplay();
        ASSERT_TRUE(main);
        const uint32_t mainID = main->id;
        // The id is captured by value, so the lookup holds no reference to the fixture.
        DisplayInputContext::setMainDisplayLookup([mainID] { return mainID; });
    }
    void TearDown() override { DisplayInputContext::resetForTesting(); }

    // Clock and executor are parameters because the input tests run on the hand-moved clock and
    // the cursor test on real time. The executor, the clock and the fixture's settings and
    // displays are handed over as plain pointers and must outlive the applier.
    std::shared_ptr<MacDisplayInputApplier> makeApplier(platform::Clock& applierClock, platform::Executor& executor) {
        MacDisplayInputApplier::Environment e;
        e.clock = &applierClock;
        e.executor = &executor;
        e.settings = &settings;
        e.displays = displays.get();
        e.pointer = sink;
        e.windows = workspace;
        e.ownPID = static_cast<int>(::getpid());
        return MacDisplayInputApplier::make(std::move(e));
    }
    std::optional<Point> pointer() { return sink->cursorLocation(); }

    std::string name;
    platform::TestClock clock;
    platform::MemorySettings settings;
    std::shared_ptr<X11Displays> displays;
    std::shared_ptr<X11PointerEventSink> sink;
    std::shared_ptr<platform::WindowList> workspace;
};

TEST_F(DisplayInputX11Test, AMoveLandsWhereTheFingerIsAndAPressReachesTheWindowThere) {
    platform::VirtualExecutor executor{clock};
    auto applier = makeApplier(clock, executor);
    auto windows = XTestWindow::start(name, {"plain:400,300,200,200"});
    ASSERT_TRUE(windows);

    clock.advance(1.0);
    // Positions are fractions of the main display: 0.5 × 1000 = 500 and 0.5 × 800 = 400.
    applier->movePointer(0.5f, 0.5f);
    EXPECT_TRUE(eventually([&] { return pointer() == Point{500, 400}; }));

    // Once openbox has placed the window, a press and release at its middle.
    auto probe = XConnection::open(name);
    ASSERT_TRUE(probe);
    XApi& api = realXApi();
    // The window manager sets this property on a window it has taken over. Geometry read before
    // that could be the place asked for, not the one the window ends up in.
    const auto managed = [&] {
        return api.hasProperty(*probe, windows->id("plain"), api.internAtom(*probe, "_NET_FRAME_EXTENTS", false));
    };
    ASSERT_TRUE(eventually(managed));
    const auto geometry = api.geometry(*probe, windows->id("plain"));
    ASSERT_TRUE(geometry && geometry->viewable);
    // The window is 200 × 200, so 100 in from its corner is the middle. The position is read back
    // because the window manager may have moved it from 400,300; dividing by the screen size turns
    // it into the fractions movePointer takes.
    const double x = geometry->x + 100;
    const double y = geometry->y + 100;
    clock.advance(1.0);
    applier->movePointer(float(x / 1000), float(y / 800));
    applier->button(0, true);
    applier->button(0, false);
    const std::string at = " " + std::to_string(int(x)) + " " + std::to_string(int(y));
    // The applier's button 0 arrives as X button 1, and the window reports the press before the
    // release, both at screen coordinates.
    EXPECT_EQ(windows->nextLine(), "press plain 1" + at);
    EXPECT_EQ(windows->nextLine(), "release plain 1" + at);
}

TEST_F(DisplayInputX11Test, APanelAlongTheTopEdgeIsTheMenuBar) {
    platform::VirtualExecutor executor{clock};
    auto applier = makeApplier(clock, executor);
    // An ordinary window is up first, so the negative answer is given for a desktop that has a
    // window, just not one along the top edge.
    auto plain = XTestWindow::start(name, {"other:100,300,200,200"});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(applier->menuBarIsVisible());
    auto bar = XTestWindow::start(name, {"bar:0,0,1000,24:dock"});
    ASSERT_TRUE(bar);
    // The test clock stands still unless moved, so each poll advances it by half a second, while
    // the sleep in between gives X real time to show the dock.
    EXPECT_TRUE(eventually([&] {
        clock.advance(0.5);
        return applier->menuBarIsVisible();
    }));
    // With the menu bar visible a move into the top band stays where it was mapped.
    clock.advance(1.0);
    // 10 / 800 of the height is y = 10, inside the 24-pixel bar.
    applier->movePointer(0.5f, 10.0f / 800);
    EXPECT_TRUE(eventually([&] { return pointer() == Point{500, 10}; }));
}

TEST_F(DisplayInputX11Test, TheCursorConnectionSendsTheXCursorAndMovesThePointer) {
    auto cursors = X11CursorImages::open(name, &reason_);
    ASSERT_TRUE(cursors) << reason_;
    const auto current = cursors->currentCursor();
    ASSERT_TRUE(current);

    platform::AsioExecutor executor{2};
    // The shape sampler works on the main queue.
    std::thread mainThread([&] { executor.runMain(); });
    // Stops the main loop and joins its thread on every way out, including a failed ASSERT, which
    // returns early; destroying a joinable std::thread would end the process. Locals declared
    // after this guard are destroyed before it, while the main loop still runs.
    struct StopMain {
        platform::AsioExecutor& executor;
        std::thread& thread;
        ~StopMain() {
            executor.stopMain();
            thread.join();
        }
    } stopMain{executor, mainThread};
    platform::AsioNetworkStack stack;
    lumaro::test::RecordingListener listener(stack, executor, "com.lumaro.test.cursor.listen");
    ASSERT_TRUE(listener.made()) << listener.error().message();
    const auto port = listener.readyPort();
    ASSERT_TRUE(port);

    platform::NotificationCenter notifications{executor.mainQueue()};
    SessionCallLog calls;
    MacDisplaySession::Environment env;
    env.clock = &platform::RealClock::shared();
    env.executor = &executor;
    env.settings = &settings;
    env.notifications = &notifications;
    env.displays = displays.get();
    env.applier = makeApplier(platform::RealClock::shared(), executor);
    env.cursorImages = cursors;
    env.encodePng = platform::encodeCursorPng;
    // The video connection is an in-memory pair, as only the cursor connection is under test on a
    // real socket.
    auto [video, tabletVideo] = platform::MemoryConnection::makePair();
    auto session = MacDisplaySession::make(video, nullptr, false, env);
    session->start();

    auto peer = DisplayTestPeer::connect(*port);
    ASSERT_TRUE(peer);
    const auto accepted = listener.accepted();
    ASSERT_TRUE(accepted);
    session->attachCursorChannel(accepted);

    std::optional<DisplayDownlink::CursorShape> shape;
    std::optional<DisplayDownlink::Screen> screen;
    // The two messages may come in either order and among others, so the loop keeps the latest of
    // each until both are there. Each receive waits at most 0.5, so a silent connection still gets
    // back to the deadline check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!shape || !screen) && std::chrono::steady_clock::now() < deadline) {
        const auto message = peer->receiveDownlink(0.5);
        if (!message) continue;
        if (const auto* s = message->as<DisplayDownlink::CursorShape>()) shape = *s;
        if (const auto* s = message->as<DisplayDownlink::Screen>()) screen = *s;
    }
    ASSERT_TRUE(screen);
    EXPECT_EQ(*screen, (DisplayDownlink::Screen{1000, 800}));
    ASSERT_TRUE(shape);
    ASSERT_TRUE(shape->image);
    // The image is compared by the size in its PNG header with the cursor read straight from X
    // before the session started.
    EXPECT_EQ(pngSize(*shape->image),
              (std::pair<uint32_t, uint32_t>{uint32_t(current->pixelWidth), uint32_t(current->pixelHeight)}));
    EXPECT_EQ(shape->width, current->pixelWidth);

    // The tablet's pointer move on the same connection moves the X pointer.
    ASSERT_TRUE(peer->send(DisplayControl::pointerMove(0.25f, 0.25f)));
    // A quarter of 1000 × 800 is 250,200.
    EXPECT_TRUE(eventually([&] { return pointer() == Point{250, 200}; }));

    session->stop("测试结束");
    EXPECT_TRUE(listener.cancel());
}

}  // namespace
