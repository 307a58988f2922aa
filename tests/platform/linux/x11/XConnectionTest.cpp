// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x11/XConnection.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;
using platform::x11::XConnection;

TEST(XConnectionTest, OpensThePrivateServerAndSeesItsExtensions) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto connection = XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(connection) << reason;
    EXPECT_EQ(connection->name(), server->displayName());
    EXPECT_TRUE(connection->hasExtension("XTEST"));
    EXPECT_TRUE(connection->hasExtension("RANDR"));
    EXPECT_EQ(DisplayWidth(connection->display(), 0), 1440);
    EXPECT_EQ(DisplayHeight(connection->display(), 0), 900);
}

TEST(XConnectionTest, ServerWithoutXTestSaysSo) {
    std::string reason;
    XvfbServer::Options options;
    options.xtest = false;
    auto server = XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto connection = XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(connection) << reason;
    EXPECT_FALSE(connection->hasExtension("XTEST"));
}

TEST(XConnectionTest, NoServerGivesNullAndAReason) {
    std::string reason;
    // A display number no test server takes: Xvfb picks from the low numbers upwards.
    EXPECT_FALSE(XConnection::open(":65000", &reason));
    EXPECT_NE(reason.find(":65000"), std::string::npos);
}

// As a toolkit's handler does: gives up on the whole process.
int toolkitIoError(Display*) { std::_Exit(3); }

TEST(XConnectionTest, ALostServerIsReportedAndNeverExitsEvenAfterTheToolkitTookTheIoHandler) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto ours = XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(ours) << reason;
    // The toolkit opens its display later and puts its own process-wide handler over ours.
    Display* toolkit = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(toolkit, nullptr);
    XSetIOErrorHandler(toolkitIoError);
    platform::x11::surviveLossOf(toolkit);
    EXPECT_FALSE(platform::x11::hasHungUp(toolkit));
    std::mutex mutex;
    std::vector<std::string> lost;
    platform::x11::setConnectionLostHandler([&](const std::string& display) {
        std::lock_guard lock(mutex);
        lost.push_back(display);
    });

    ASSERT_EQ(::kill(server->serverPid(), SIGKILL), 0);
    // Dead but not reaped: the server object still stops it by pid.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(server->serverPid()), &info, WEXITED | WNOWAIT), 0);

    // The hang-up shows before any request on the toolkit's display.
    EXPECT_TRUE(platform::x11::hasHungUp(toolkit));
    // Each call on a dead display fails and the loss is reported; the process lives on.
    XSync(ours->display(), False);
    XSync(toolkit, False);
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    Window root = 0;
    Window child = 0;
    EXPECT_FALSE(XQueryPointer(ours->display(), DefaultRootWindow(ours->display()), &root, &child, &x, &y, &windowX,
                               &windowY, &mask));
    platform::x11::setConnectionLostHandler({});
    EXPECT_EQ(lost, (std::vector<std::string>{server->displayName(), server->displayName()}));
    XCloseDisplay(toolkit);
}

TEST(XvfbServerTest, WindowManagerComesUpAndBothStopByPid) {
    std::string reason;
    XvfbServer::Options options;
    options.windowManager = true;
    auto server = XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    const pid_t xvfb = server->serverPid();
    const pid_t wm = server->windowManagerPid();
    EXPECT_GT(wm, 0);
    server.reset();
    EXPECT_NE(::kill(xvfb, 0), 0);
    EXPECT_NE(::kill(wm, 0), 0);
}

}  // namespace
