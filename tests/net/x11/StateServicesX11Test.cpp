/*
 * Tests the hub's state services end to end, from a change on an X server to the message a tablet
 * receives. A test acts on the X side through the probe connection, or sends a request from the
 * tablet, and then pumps the executor with await until the expected message comes. The services
 * are built first and handed to the hub, which the tablet then dials, so each test starts with a
 * connected pair. The hub's timers follow virtual time, but the X server and the sockets run in
 * real time, so waits have real deadlines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacAppLists.h"
#include "net/MacFrontmostAppMonitor.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "net/MacStateBroadcasts.h"
#include "net/x11/PointerFractions.h"
#include "platform/DesktopEntry.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/qt/QtIconRenderer.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XAppWindow.h"
#include "support/XvfbSuite.h"

// Qt after our headers (its "emit" is a macro).
#include <QImage>

// Xlib last (its Status, None and Bool are macros too).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using platform::x11::XConnection;
using M = LumaroMessage;

// A black circle and a space, put before the name of the app in front in the switchable list.
const std::string kMark = "\u25CF ";

// A tablet on a loopback link to a hub whose state services are the real ones over a private
// Xvfb with openbox: the app in front, the held modifiers, the pointer, the app lists and icons.
// Two test apps run in processes of their own, their desktop entries in a temporary data folder.
class StateServicesX11Test : public lumaro::test::XvfbOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        const std::string display = server_->displayName();
        writeFixtures();
        alpha = AppWindow::start(display, "LumaroAlpha", "alpha");
        ASSERT_TRUE(alpha);
        beta = AppWindow::start(display, "LumaroBeta", "beta");
        ASSERT_TRUE(beta);
        probe = XConnection::open(display);
        ASSERT_TRUE(probe);

        // Replaces the environment for the folder searches, so that apps and icons installed on
        // the machine stay out of the lists. The data home points to a folder the fixture does not
        // create.
        auto lookup = [this](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "XDG_DATA_DIRS") return data;
            if (std::string(name) == "XDG_DATA_HOME") return home.path() + "/nothing";
            return std::nullopt;
        };
        workspace = std::make_shared<platform::x11::X11Workspace>(XConnection::open(display));
        lists = MacAppLists::make({clock,
                                   executor,
                                   workspace,
                                   launcher,
                                   [lookup] { return platform::applicationFolders(lookup); },
                                   {},
                                   [lookup] { return platform::iconFolders(lookup); },
                                   std::make_shared<platform::QtIconRenderer>(),
                                   nullptr});
        // The lists are given the workspace, so a strong pointer back from the workspace could
        // keep both alive in a cycle. Once the lists are gone, the lookup answers with no name.
        workspace->setNameLookup([weak = std::weak_ptr<MacAppLists>(lists)](const std::string& id) {
            auto strong = weak.lock();
            return strong ? strong->nameOf(id) : std::nullopt;
        });
        // The hub is still null while the services are built, since it needs them for its own
        // construction. The lambdas therefore look at the member at each call and do nothing, or
        // answer false, until it is set.
        auto send = [this](const LumaroMessage& m) {
            if (hub) hub->sendToPeer(m);
        };
        std::string why;
        auto modifierEvents = platform::x11::X11ModifierEventMonitor::open(display, &why);
        ASSERT_TRUE(modifierEvents) << why;
        broadcasts = MacStateBroadcasts::make(
            {clock, executor, [this] { return hub && hub->state().get().kind() == ConnectionState::Case::connected; },
             send, x11PointerFractions(executor, clock, display), fakes.volume, fakes.inputSources,
             std::make_shared<platform::x11::X11ModifierState>(XConnection::open(display)), modifierEvents});
        monitor = MacFrontmostAppMonitor::make({executor, workspace, std::make_shared<WPSDocumentProbeStandIn>(),
                                                [this] { return hub && hub->isPeerReachable(); }, send});

        fakes.pairing->allows = true;
        auto services = fakes.services();
        services.broadcasts = broadcasts;
        services.frontmostApp = monitor;
        services.appLists = lists;
        services.touchBar = std::make_shared<AppListsTouchBarStandIn>(executor, lists);
        hub = makeLoopbackHub(clock, executor, network, bonjour, services, home.path());
        dispatcher = MacInboundDispatcher::install(hub);
        // A fatal failure inside a helper returns only from that helper; the macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(startHubAndDial(*hub, executor, tablet));
        ASSERT_TRUE(executor.runUntil([&] {
            return hub->primaryConnection() != nullptr && hub->state().get().kind() == ConnectionState::Case::connected;
        }));
    }
    // This also runs when SetUp stopped early, hence the null checks. The tablet goes first, then
    // the hub stops and the monitor is removed, with the executor drained after each so that
    // queued work runs while the hub still exists.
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

    // StartupWMClass ties the windows of alpha and beta to their entries and so to their display
    // names. Gamma is never started, which makes it the one entry left for the installed list.
    // Only alpha names an icon.
    void writeFixtures() {
        auto put = [](const std::string& path, const std::string& text) {
            ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(path)));
            ASSERT_TRUE(platform::files::atomicWrite(path, text));
        };
        put(data + "/applications/lumaro-alpha.desktop",
            "[Desktop Entry]\nType=Application\nName=Alpha Test\nExec=alpha %U\nIcon=lumaro-alpha\n"
            "StartupWMClass=LumaroAlpha\n");
        put(data + "/applications/lumaro-beta.desktop",
            "[Desktop Entry]\nType=Application\nName=Beta Test\nExec=beta\nStartupWMClass=LumaroBeta\n");
        put(data + "/applications/lumaro-gamma.desktop",
            "[Desktop Entry]\nType=Application\nName=Gamma Test\nExec=gamma\n");
        const std::string icon = data + "/icons/hicolor/48x48/apps/lumaro-alpha.png";
        ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(icon)));
        // Smaller than the 64 pixels sent to the tablet and evenly filled with alpha 200, so the
        // icon test can check both the scaling and the transparency.
        QImage picture(48, 48, QImage::Format_ARGB32);
        picture.fill(QColor(0, 160, 80, 200));
        ASSERT_TRUE(picture.save(QString::fromStdString(icon), "PNG"));
    }

    // Runs the hub's queues (moving virtual time by `step` each round, when given) until a
    // message that `accept` takes arrives, or `seconds` of real time pass.
    std::optional<LumaroMessage> await(const std::function<bool(const LumaroMessage&)>& accept, double seconds = 10.0,
                                       double step = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // The condition is never true, so the executor runs for the whole slice of 0.002
            // seconds and does not return early.
            executor.runUntil([] { return false; }, 0.002);
            if (step > 0) executor.advance(step);
            // Messages that accept refuses are dropped for good, while those behind the accepted
            // one stay for the next call. Tests must therefore await messages in the order they
            // arrive.
            while (auto m = tablet->receive(0.002)) {
                if (accept(*m)) return m;
            }
        }
        return std::nullopt;
    }
    std::optional<FrontmostAppInfo> awaitFrontmost(const std::string& bundleID) {
        auto m = await([&](const LumaroMessage& m) {
            const auto* info = m.as<FrontmostAppInfo>();
            return info != nullptr && info->bundleID == bundleID;
        });
        if (!m) return std::nullopt;
        return *m->as<FrontmostAppInfo>();
    }
    std::optional<std::vector<std::string>> awaitList(ListKind kind) {
        auto m = await([&](const LumaroMessage& m) {
            const auto* list = m.as<ListPayload>();
            return list != nullptr && list->kind == kind;
        });
        if (!m) return std::nullopt;
        return m->as<ListPayload>()->items;
    }
    // Asks the window manager, as a pager would, to activate a window.
    void activateFromOutside(unsigned long window) {
        // In the EWMH convention the request goes to the root window with both substructure masks,
        // so that the window manager gets it. Source 2 means a pager, a direct user action. Xlib
        // buffers requests, so without the flush nothing might be sent yet.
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

    TempHome home;
    // Built from home, which must stay declared above it, just as the clock must come before the
    // executor and both before the gesture log.
    std::string data = home.path() + "/data";
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::unique_ptr<AppWindow> alpha, beta;
    // The tests' own connection for acting on the server, separate from those the workspace and
    // the modifier state open.
    std::unique_ptr<XConnection> probe;
    std::shared_ptr<platform::x11::X11Workspace> workspace;
    std::shared_ptr<platform::FakeApplicationLauncher> launcher = std::make_shared<platform::FakeApplicationLauncher>();
    std::shared_ptr<MacAppLists> lists;
    std::shared_ptr<MacStateBroadcasts> broadcasts;
    std::shared_ptr<MacFrontmostAppMonitor> monitor;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
};

TEST_F(StateServicesX11Test, AnActivatedWindowIsReportedAndTheSwitchableListSwitchesToTheOther) {
    activateFromOutside(alpha->window());
    const auto front = awaitFrontmost("LumaroAlpha");
    ASSERT_TRUE(front) << "no frontmostApp for the activated window";
    EXPECT_EQ(*front, (FrontmostAppInfo{"LumaroAlpha", "Alpha Test", FrontmostDocumentKind::unknown}));

    ASSERT_TRUE(tablet->send(M::requestList(ListKind::switchableApps)));
    const auto list = awaitList(ListKind::switchableApps);
    ASSERT_TRUE(list);
    // Each row is the app's ID, a tab and the shown name. Alpha was just activated, so it alone
    // has the mark.
    EXPECT_EQ(*list, (std::vector<std::string>{"LumaroAlpha\t" + kMark + "Alpha Test", "LumaroBeta\tBeta Test"}));

    // The index counts rows of the list just received: 0 is Alpha, 1 is Beta.
    ASSERT_TRUE(tablet->send(M::listSelect(ListKind::switchableApps, 1)));
    const auto switched = awaitFrontmost("LumaroBeta");
    ASSERT_TRUE(switched) << "selecting the other app did not bring it forward";
    EXPECT_EQ(switched->displayName, "Beta Test");
    // Asks the workspace too, so the switch is seen on the X side and not only in the message.
    EXPECT_EQ(workspace->frontmostApplication()->pid, beta->pid());

    // Installed apps that run are left out of the installed list.
    ASSERT_TRUE(tablet->send(M::requestList(ListKind::installedApps)));
    const auto installed = awaitList(ListKind::installedApps);
    ASSERT_TRUE(installed);
    // An app that is not running goes by its desktop file's name without the suffix, where running
    // ones go by their window class.
    EXPECT_EQ(*installed, std::vector<std::string>{"lumaro-gamma\tGamma Test"});
}

TEST_F(StateServicesX11Test, OurOwnWindowIsOurAppAndStaysUnreportedAndAPanelIsNoSwitchableApp) {
    const auto panel = AppWindow::start(server_->displayName(), "LumaroPanel", "panel", true);
    ASSERT_TRUE(panel);
    Display* d = probe->display();
    // The window belongs to the test process and carries its pid and the class Lumaro, which is
    // what the workspace has to go by to take it for our own app.
    const Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 200, 100, 0, 0, 0xFFFFFF);
    XClassHint hint{const_cast<char*>("lumaro"), const_cast<char*>("Lumaro")};
    XSetClassHint(d, own, &hint);
    // Xlib reads format 32 property data as an array of C long, even where long has 64 bits, so a
    // narrower type would be read past its end.
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(d, own, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, own);
    XFlush(d);
    ASSERT_TRUE(executor.runUntil(
        [&] {
            const auto front = workspace->frontmostApplication();
            if (front && front->pid == pid) return true;
            activateFromOutside(own);  // openbox may give the focus only once it manages the window
            return false;
        },
        20.0));
    EXPECT_EQ(workspace->frontmostApplication()->bundleID, std::optional<std::string>("com.lumaro.mac"));
    // Proving that nothing comes costs the full second of real time. Other messages that arrive
    // meanwhile are used up.
    EXPECT_FALSE(await(
        [](const LumaroMessage& m) {
            const auto* info = m.as<FrontmostAppInfo>();
            return info != nullptr && info->bundleID == "com.lumaro.mac";
        },
        1.0))
        << "our own app in front is not reported";

    ASSERT_TRUE(tablet->send(M::requestList(ListKind::switchableApps)));
    const auto list = awaitList(ListKind::switchableApps);
    ASSERT_TRUE(list);
    // No row has the mark, because the app in front is ours and is not listed.
    EXPECT_EQ(*list, (std::vector<std::string>{"LumaroAlpha\tAlpha Test", "LumaroBeta\tBeta Test"}))
        << "neither the panel nor our own status-item app is one to switch to";
    XDestroyWindow(d, own);
    XFlush(d);
}

TEST_F(StateServicesX11Test, AShiftPressAndReleaseAreSentAsTheyHappen) {
    Display* d = probe->display();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Virtual time stands still: only the state events, not the poll, can report these.
    executor.runUntil([] { return false; }, 0.3);
    XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(await([](const LumaroMessage& m) {
        const auto* flags = m.as<uint32_t>();
        // The kind is checked as well as the type, since a bare uint32_t does not tell which
        // message carried it.
        return m.kind() == M::Kind::modifierState && flags != nullptr && *flags == 0x20000;
    })) << "no modifierState 0x20000 for the Shift press";
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XFlush(d);
    // The first await used up the messages as far as the press, so a 0 found here was sent after
    // it.
    EXPECT_TRUE(await([](const LumaroMessage& m) {
        const auto* flags = m.as<uint32_t>();
        return m.kind() == M::Kind::modifierState && flags != nullptr && *flags == 0;
    })) << "no modifierState 0 for the release";
}

TEST_F(StateServicesX11Test, AWarpedPointerArrivesAsItsFractionsAndAnIconAsA64SquarePNG) {
    Display* d = probe->display();
    // 360 of 1440 is 0.25 across and 675 of 900 is 0.75 down.
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 360, 675);  // on 1440x900
    XFlush(d);
    // The step moves virtual time by a thirtieth of a second each round, so that timed polling of
    // the pointer can run. The tolerance of 0.002 is about 2.9 pixels across and 1.8 down.
    const auto cursor = await(
        [](const LumaroMessage& m) {
            const auto* p = m.as<CursorPosition>();
            return p != nullptr && std::abs(p->x - 0.25f) < 0.002f && std::abs(p->y - 0.75f) < 0.002f;
        },
        10.0, 1.0 / 30.0);
    EXPECT_TRUE(cursor) << "the warped pointer did not arrive as (0.25, 0.75)";

    ASSERT_TRUE(tablet->send(M::requestAppIcon("LumaroAlpha")));
    const auto icon = await([](const LumaroMessage& m) { return m.as<AppIcon>() != nullptr; });
    ASSERT_TRUE(icon);
    const auto& answer = *icon->as<AppIcon>();
    EXPECT_EQ(answer.bundleID, "LumaroAlpha");
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(answer.png.data(), static_cast<int>(answer.png.size()), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    EXPECT_TRUE(decoded.hasAlphaChannel());
    // The source has the same alpha everywhere, so scaling from 48 to 64 must leave 200 at the
    // centre; a lost or flattened alpha channel would show here.
    EXPECT_EQ(decoded.pixelColor(32, 32).alpha(), 200);
}

}  // namespace
