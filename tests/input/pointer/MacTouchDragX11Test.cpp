/*
 * Runs multi-taps against a real X server: the drag hands its beats to an X11 sink, the server
 * delivers them to a window, and the window reports each button event as a line of text. The beats
 * are timed by a virtual executor, so a test advances it first and then reads the lines in order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TouchFakes.h"
#include "XTestWindow.h"
#include "input/pointer/MacTouchDrag.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using namespace platform::x11;

// A double tap reaches a plain X window of another process as two press and release pairs, a
// triple tap as three: the beats go through the XTest sink as button presses.
TEST(MacTouchDragX11Test, MultiTapsReachAWindowAsButtonPresses) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start({}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const std::string name = server->displayName();
    auto windows = XTestWindow::start(name, {"target:200,100,600,400"});
    ASSERT_TRUE(windows);

    platform::TestClock clock;
    auto displays = X11Displays::open(clock, name, &reason);
    ASSERT_TRUE(displays) << reason;
    auto sink = X11PointerEventSink::open(displays, name, &reason);
    ASSERT_TRUE(sink) << reason;

    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    auto applier = std::make_shared<touch_fakes::Applier>();
    // The fake applier takes the bounds of the real display, so normalised coordinates map back to
    // the pixels the server uses.
    applier->bounds = displays->mainDisplay()->bounds;
    MacTouchDrag::Environment e;
    e.clock = &clock;
    e.executor = &executor;
    e.applier = applier;
    e.axis = std::make_shared<MacSingleFingerAxis>(clock);
    // The applier is a fake that just records, so this sink is the path by which clicks reach the
    // window.
    e.clickSink = sink;
    auto drag = MacTouchDrag::make(std::move(e));

    // The window's middle, in the display's normalised space.
    const platform::Point middle{400, 300};
    const float nx = static_cast<float>(middle.x / applier->bounds.width);
    const float ny = static_cast<float>(middle.y / applier->bounds.height);
    const std::string at =
        " " + std::to_string(static_cast<int>(middle.x)) + " " + std::to_string(static_cast<int>(middle.y));

    drag->doubleClick(nx, ny);
    // Long enough for the whole sequence: a triple tap needs 0.2 s for its last beat.
    executor.advance(0.3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(windows->nextLine(), "press target 1" + at) << log.dump();
        EXPECT_EQ(windows->nextLine(), "release target 1" + at);
    }
    drag->tripleClick(nx, ny);
    executor.advance(0.3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(windows->nextLine(), "press target 1" + at);
        EXPECT_EQ(windows->nextLine(), "release target 1" + at);
    }
    // Waits briefly for a further line, so an extra click would be caught.
    EXPECT_EQ(windows->nextLine(0.3), std::nullopt) << "nothing more";
}

}  // namespace
