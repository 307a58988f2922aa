/*
 * Tests the document probe and the quitting of apps against a real X server with a window manager.
 * SetUp starts a window with the class of a spreadsheet app, builds the chain from workspace and
 * probe through the frontmost-app monitor to the hub, and dials in a tablet. The tests then
 * activate, retitle or close that window and read the outcome from the tablet's messages or from
 * the workspace. The X server and the sockets run in real time but the executor's time is virtual,
 * so the waiting helpers have to keep pumping the executor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacFrontmostAppMonitor.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/WPSDocumentProbe.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XAppWindow.h"
#include "support/XvfbSuite.h"

// Xlib last: its None, Bool and Status are macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using platform::x11::XConnection;

// A paired tablet on a loopback link to a hub whose frontmost-app monitor reads the office
// suite's window through the real probe, over a private Xvfb with openbox.
class DocumentProbeX11Test : public lumaro::test::XvfbOpenboxSuite {
protected:
    // Each ASSERT here may leave the fixture half built, which is why TearDown tests hub and
    // monitor for null. The app window is started first so that it is there before the monitor
    // begins to look.
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        const std::string display = server_->displayName();
        // WPS's spreadsheet window class; the workspace's alias makes it a "com.kingsoft." app.
        sheet = AppWindow::start(display, "et", "新建文档");
        ASSERT_TRUE(sheet);
        // The test sends its own X requests over this connection; the workspace owns a separate
        // one.
        probe = XConnection::open(display);
        ASSERT_TRUE(probe);
        workspace = std::make_shared<platform::x11::X11Workspace>(XConnection::open(display));
        std::string why;
        auto displays = platform::x11::X11Displays::open(clock, display, &why);
        ASSERT_TRUE(displays) << why;
        auto ax = platform::x11::X11WindowAccessibility::open(displays, display, &why);
        ASSERT_TRUE(ax) << why;
        documentProbe = std::make_shared<WPSDocumentProbe>(WPSDocumentProbe::Environment{
            ax, workspace, std::string(platform::x11::X11WindowAccessibility::kClassInstanceAttribute),
            std::string(platform::x11::X11WindowAccessibility::kClassNameAttribute)});
        // The monitor is made before the hub, which takes it as a service. This sender and the
        // reachability check therefore look at the hub member at the time of the call, and do
        // nothing or answer false while it is null.
        auto send = [this](const LumaroMessage& m) {
            if (hub) hub->sendToPeer(m);
        };
        monitor = MacFrontmostAppMonitor::make(
            {executor, workspace, documentProbe, [this] { return hub && hub->isPeerReachable(); }, send});

        fakes.pairing->allows = true;
        auto services = fakes.services();
        services.frontmostApp = monitor;
        hub = makeLoopbackHub(clock, executor, network, bonjour, services, home.path());
        dispatcher = MacInboundDispatcher::install(hub);
        // A fatal assertion inside a helper returns only from the helper, so the macro is needed
        // to stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(startHubAndDial(*hub, executor, tablet));
        ASSERT_TRUE(executor.runUntil([&] {
            return hub->primaryConnection() != nullptr && hub->state().get().kind() == ConnectionState::Case::connected;
        }));
    }
    // The tablet goes first, then the hub is stopped and the monitor removed, each followed by a
    // pump that runs what is still queued. The callbacks given to the monitor capture this
    // fixture, so none may be left to run after its members are gone. The hub is released last
    // because those callbacks use it.
    void TearDown() override {
        tablet.reset();
        if (hub) {
            hub->stop();
            executor.runUntilIdle();
        }
        if (monitor) monitor->remove();
        executor.runUntilIdle();
        hub.reset();
    }

    // The deadline is in real time because X events and socket data arrive in real time. A step
    // above zero also moves virtual time by that amount on each pass, which makes a poll timer
    // fall due without a real wait; zero adds no such step. Messages that accept() turns down are
    // dropped, so earlier reports cannot be looked at again afterwards.
    std::optional<FrontmostAppInfo> awaitFrontmost(const std::function<bool(const FrontmostAppInfo&)>& accept,
                                                   double step = 0, double seconds = 15.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            if (step > 0) executor.advance(step);
            while (auto m = tablet->receive(0.002)) {
                if (const auto* info = m->as<FrontmostAppInfo>(); info && accept(*info)) return *info;
            }
        }
        return std::nullopt;
    }
    // Asks the window manager for activation with a message to the root window instead of setting
    // the focus directly. The 2 in the first field marks the request as coming from a pager, that
    // is, from a direct user action. Xlib buffers requests, so without the flush the message could
    // stay in this process while the test waits.
    void activate(unsigned long window) {
        Display* d = probe->display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(d);
    }
    // With format 8 the length is counted in bytes, so title.size() is right for Chinese text in
    // UTF-8 too. PropModeReplace drops the old title whole, even when the new one is shorter.
    void retitle(unsigned long window, const std::string& title) {
        Display* d = probe->display();
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XFlush(d);
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::unique_ptr<AppWindow> sheet;
    std::unique_ptr<XConnection> probe;
    std::shared_ptr<platform::x11::X11Workspace> workspace;
    std::shared_ptr<WPSDocumentProbe> documentProbe;
    std::shared_ptr<MacFrontmostAppMonitor> monitor;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
};

TEST_F(DocumentProbeX11Test, ARetitledSuiteWindowIsReportedAsASheetAtTheNextPoll) {
    activate(sheet->window());
    const auto front = awaitFrontmost([](const FrontmostAppInfo& info) { return info.bundleID == "com.kingsoft.et"; });
    ASSERT_TRUE(front) << "no frontmostApp for the suite's window";
    // "新建文档" is a text document by its keyword.
    EXPECT_EQ(front->documentKind, FrontmostDocumentKind::text);

    retitle(sheet->window(), "季度预算表.xlsm - WPS");
    // The same window stays in front, so only the kind can tell the new report from the old. Each
    // pass moves virtual time on by one poll interval, which lets the monitor read the title
    // again; without the step the executor's time would not be advanced to the next poll.
    const auto changed =
        awaitFrontmost([](const FrontmostAppInfo& info) { return info.documentKind == FrontmostDocumentKind::sheet; },
                       MacFrontmostAppMonitor::kWPSPollInterval);
    ASSERT_TRUE(changed) << "the new title was not reported";
    EXPECT_EQ(changed->bundleID, "com.kingsoft.et");
    EXPECT_EQ(documentProbe->lastResolvedKind(), WPSDocumentKind::sheet);
}

}  // namespace

namespace {

TEST_F(DocumentProbeX11Test, QuittingAsksTheWindowManagerToCloseTheAppsWindows) {
    activate(sheet->window());
    std::optional<platform::RunningApplication> suite;
    // The app list is read again on each turn, since the window may not be listed at the first
    // look.
    ASSERT_TRUE(executor.runUntil([&] {
        for (const auto& running : workspace->runningApplications()) {
            if (running.bundleID == std::optional<std::string>("com.kingsoft.et")) suite = running;
        }
        return suite.has_value();
    }));
    EXPECT_FALSE(workspace->isTerminated(*suite));
    // A true result only says that the request was made. The app ends on its own time, so
    // isTerminated() is polled for it below.
    ASSERT_TRUE(workspace->terminate(*suite));
    // The test window takes no part in the close protocol, so openbox disconnects it and it ends.
    EXPECT_TRUE(executor.runUntil([&] { return workspace->isTerminated(*suite); }, 10.0));
}

}  // namespace
