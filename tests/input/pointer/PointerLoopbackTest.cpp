#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "XTestWindow.h"
#include "input/pointer/x11/X11PointerDriver.h"
#include "net/LoopbackHubBench.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XvfbServer.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using platform::Point;

// A paired tablet on real loopback sockets, the hub and its dispatcher on virtual queues, and
// the real pointer driver (its own queues and the real clock) posting into a private X server
// on which a full-screen test window of another process reports every button event.
class PointerLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    void SetUp() override {
        std::string reason;
        server = lumaro::test::XvfbServer::start(&reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        window = XTestWindow::start(server->displayName(), {"pad:0,0,1440,900"});
        ASSERT_TRUE(window);
        displays = platform::x11::X11Displays::open(platform::RealClock::shared(), server->displayName(), &reason);
        ASSERT_TRUE(displays) << reason;
        probe = platform::x11::X11PointerEventSink::open(displays, server->displayName(), &reason);
        ASSERT_TRUE(probe) << reason;
        platform::MouseEvent rest;
        rest.location = {700, 400};
        ASSERT_TRUE(probe->post(rest));

        driver = makeX11PointerDriver(
            driverExecutor, platform::RealClock::shared(), [] { return true; }, server->displayName());
        auto services = fakes.services();
        services.pointer = driver;
        buildHub(services, home.path());
        ASSERT_TRUE(startHub());
    }
    void TearDown() override {
        if (hub) {
            hub->stop();
            hub.reset();
            executor.advance(1.0);  // the start-up self check holds the driver until it runs
        }
        releaseHub();
        driver.reset();
    }

    // Runs the hub's queues in real time until `done` holds. The driver and the X server
    // change what `done` reads on their own threads, so it is asked every few milliseconds.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            executor.runUntil([] { return false; }, 0.002);
        }
        return done();
    }
    std::optional<std::string> nextButtonLine() {
        std::optional<std::string> line;
        pumpUntil([&] { return (line = window->nextLine(0.001)).has_value(); });
        return line;
    }
    std::string at(Point p) const { return " " + std::to_string(int(p.x)) + " " + std::to_string(int(p.y)); }

    std::unique_ptr<lumaro::test::XvfbServer> server;
    std::unique_ptr<XTestWindow> window;
    std::shared_ptr<platform::x11::X11Displays> displays;
    std::shared_ptr<platform::x11::X11PointerEventSink> probe;
    TempHome home;
    TestGestureLog gestureLog{home.path(), clock, executor, [](std::string_view) {}, true};
    platform::AsioExecutor driverExecutor{1};
    std::shared_ptr<PointerController> driver;
    TabletIdentity tablet;
};

TEST_F(PointerLoopbackTest, TheTabletsTouchPadMovesClicksAndLetsGoOnTheXServer) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);

    // After a rest one move of 10 points runs at 600 points per second: 10 × 1.25^0.35.
    ASSERT_TRUE(peer->send(M::touchDelta({10, 0})));
    EXPECT_TRUE(pumpUntil([&] { return probe->cursorLocation() == Point{711, 400}; })) << probe->cursorLocation()->x;

    // A long way left stops at the edge guard.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(peer->send(M::touchDelta({-5000, 0})));
    EXPECT_TRUE(pumpUntil([&] { return probe->cursorLocation() == Point{3, 400}; })) << probe->cursorLocation()->x;
    ASSERT_TRUE(pumpUntil([&] { return !driver->emitterRunning(); }));
    const std::string here = at({3, 400});

    // A press and a release: button 1 at one point.
    ASSERT_TRUE(peer->send(M::mouseButton({0, KeyAction::down})));
    EXPECT_EQ(nextButtonLine(), "press pad 1" + here);
    ASSERT_TRUE(peer->send(M::mouseButton({0, KeyAction::up})));
    EXPECT_EQ(nextButtonLine(), "release pad 1" + here);

    // An open tap is a double click: two pairs.
    ASSERT_TRUE(peer->send(M::openTap()));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nextButtonLine(), "press pad 1" + here);
        EXPECT_EQ(nextButtonLine(), "release pad 1" + here);
    }

    // A held button is let go when the link drops.
    ASSERT_TRUE(peer->send(M::mouseButton({0, KeyAction::down})));
    EXPECT_EQ(nextButtonLine(), "press pad 1" + here);
    peer->close();
    EXPECT_EQ(nextButtonLine(), "release pad 1" + here);
}

TEST_F(PointerLoopbackTest, TheTabletsTwoFingerScrollReachesTheXWindowAsWheelClicksThatGlideOn) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    const std::string here = at({700, 400});

    // Five frames of 25 points down, a frame apart: 50 px each with the default sensitivity,
    // one 50 px detent per frame, then the momentum's clicks.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(peer->send(M::scrollDelta({0, 25})));
        pumpUntil([] { return false; }, 0.016);
    }
    std::vector<std::string> lines;
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(800)) {
        std::optional<std::string> line;
        pumpUntil([&] { return (line = window->nextLine(0.001)).has_value(); }, 0.05);
        if (line) {
            lines.push_back(*line);
            quietSince = std::chrono::steady_clock::now();
        }
        ASSERT_LT(lines.size(), 400u) << "the glide stops by itself";
    }
    ASSERT_FALSE(lines.empty());
    size_t presses = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], (i % 2 == 0 ? "press pad 4" : "release pad 4") + here) << i;
        presses += i % 2 == 0;
    }
    EXPECT_GT(presses, 5u) << "momentum clicks follow the frames' own";
    EXPECT_FALSE(driver->momentumRunning());
    EXPECT_FALSE(driver->hasOpenScrollGesture());
}

}  // namespace
