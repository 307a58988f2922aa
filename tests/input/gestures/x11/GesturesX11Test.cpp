// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "input/gestures/SystemGestureController.h"
#include "input/gestures/x11/GestureBackends.h"
#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XKeyWindowProcess.h"
#include "support/XvfbSuite.h"

namespace {

using lumaro::test::XKeyWindowProcess;
using platform::x11::XConnection;
using M = LumaroMessage;

// The gestures posted through XTest on a private Xvfb with openbox, into the key window in a
// process of its own; the desktops are openbox's.
class GesturesX11Test : public lumaro::test::XvfbOpenboxSuite {
protected:
    // The key window must hold the focus before any gesture is sent, since injected keys go to the
    // focused window. The controller is the one that install() places in the services, so the
    // tests exercise the real X11 backends; the permission callback simply answers yes.
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        window = std::make_unique<XKeyWindowProcess>(LUMARO_KEY_WINDOW, server_->displayName());
        ASSERT_TRUE(window->waitReady()) << "the key window did not take the focus";
        // A connection of the test's own, used for translating key symbols.
        probe = XConnection::open(server_->displayName());
        ASSERT_TRUE(probe);
        desktops = std::make_unique<gesture_backends::X11DesktopSwitcher>(XConnection::open(server_->displayName()));
        services = HubServices::idle();
        gesture_backends::install(
            services, platform::RealClock::shared(), gestureExecutor, [] { return true; }, {}, server_->displayName());
        controller = std::dynamic_pointer_cast<SystemGestureController>(services.gestures);
        ASSERT_TRUE(controller);
    }
    // Returns to desktop 0 and then takes the network side down in order: the tablet first, then
    // the hub, and finally the work that stopping the hub leaves on the executor. The null checks
    // matter because SetUp can end early and most tests start no hub.
    void TearDown() override {
        if (desktops && desktops->current() > 0) {
            while (desktops->current() > 0 && desktops->step(-1)) waitForDesktop(desktops->current() - 1);
        }
        tablet.reset();
        if (hub) {
            hub->stop();
            hub.reset();
            executor.runUntilIdle();
        }
    }

    // Puts the real gesture controller among otherwise fake hub services, so frames sent by the
    // test tablet travel over loopback, through the dispatcher, and end as real X events. Pairing
    // is allowed beforehand so that the connection is accepted.
    void connectTablet() {
        fakes.pairing->allows = true;
        auto hubServices = fakes.services();
        hubServices.gestures = controller;
        hub = makeLoopbackHub(clock, executor, network, bonjour, hubServices, home.path());
        dispatcher = MacInboundDispatcher::install(hub);
        ASSERT_NO_FATAL_FAILURE(startHubAndDial(*hub, executor, tablet));
        ASSERT_TRUE(executor.runUntil([&] { return hub->primaryConnection() != nullptr; }));
    }
    // Alternates short turns of the hub's executor with short reads from the window process until
    // `enough` holds or the time is up. The deadline uses the real clock because keys arrive from
    // a separate process, which virtual time cannot hurry.
    template <class Enough>
    void pump(double seconds, Enough enough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            window->read(0.003, [] { return false; });
        }
    }
    // The window manager changes desktops on its own schedule, so the current one is polled for up
    // to 5 real seconds while the hub's executor keeps running.
    bool waitForDesktop(long want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.005);
            if (desktops->current() == want) return true;
        }
        return false;
    }
    // Keycodes depend on the server's keyboard map, so they are looked up on the same server that
    // delivers the keys.
    unsigned code(KeySym sym) { return XKeysymToKeycode(probe->display(), sym); }
    // The key presses the window saw, as keycodes in order.
    std::vector<unsigned> presses() {
        std::vector<unsigned> out;
        for (const auto& k : window->keys()) {
            if (k.press) out.push_back(k.keycode);
        }
        return out;
    }
    size_t count(unsigned keycode) {
        const auto all = presses();
        return static_cast<size_t>(std::count(all.begin(), all.end(), keycode));
    }
    // Control held down around the key: its press comes first.
    bool controlChord(unsigned keycode) {
        const auto all = presses();
        const auto key = std::find(all.begin(), all.end(), keycode);
        // Searches only the presses before the first one of the key: Control then equal passes,
        // equal then Control does not.
        return key != all.end() && std::find(all.begin(), key, code(XK_Control_L)) != key;
    }

    std::unique_ptr<XKeyWindowProcess> window;
    std::unique_ptr<XConnection> probe;
    std::unique_ptr<gesture_backends::X11DesktopSwitcher> desktops;
    // Runs the gestures in real time, apart from the virtual executor below that drives the hub.
    // It is declared before the services and the controller, so it outlives them.
    platform::AsioExecutor gestureExecutor{1};
    HubServices services;
    std::shared_ptr<SystemGestureController> controller;

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
};

TEST_F(GesturesX11Test, APinchStepIsControlEqualAndPasteIsControlV) {
    controller->pinch(30, false);
    pump(3.0, [&] { return count(code(XK_equal)) >= 1; });
    EXPECT_EQ(count(code(XK_equal)), 1u);
    // The step that is posted as Command on the Mac side reaches an X11 window as Control.
    EXPECT_TRUE(controlChord(code(XK_equal)));
    // Forgets the first chord; otherwise its Control press would satisfy the check for paste as
    // well.
    window->clear();
    controller->paste();
    pump(3.0, [&] { return count(code(XK_v)) >= 1; });
    EXPECT_TRUE(controlChord(code(XK_v)));
}

TEST_F(GesturesX11Test, SwitchSpaceStepsTheCurrentDesktopWithoutWrapping) {
    ASSERT_EQ(desktops->current(), 0);
    // Desktop 0 is the first, so a step back is refused instead of wrapping round to the last one.
    EXPECT_FALSE(desktops->step(-1));
    controller->switchSpace(true);
    EXPECT_TRUE(waitForDesktop(1));
    controller->switchSpace(false);
    EXPECT_TRUE(waitForDesktop(0));
}

TEST_F(GesturesX11Test, ATabletsPinchFramesZoomAndItsThreeFingerSwipeSwitchesTheDesktop) {
    connectTablet();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(tablet->send(M::pinch(20)));
    // Waits for two steps, not an exact number, because the spacing of the frames here depends on
    // real delivery.
    pump(5.0, [&] { return count(code(XK_equal)) >= 2; });
    EXPECT_GE(count(code(XK_equal)), 2u);
    EXPECT_TRUE(controlChord(code(XK_equal)));
    ASSERT_TRUE(tablet->send(M::threeFingerSwipeHorizontal(true)));
    EXPECT_TRUE(waitForDesktop(1));
}

}  // namespace
