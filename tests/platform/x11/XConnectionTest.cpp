// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/linux/x11/XConnection.h"

#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;
using platform::x11::XConnection;

TEST(XConnectionTest, OpensThePrivateServerAndSeesItsExtensions) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    // Has to come before server is used, since start may have produced nothing.
    LUMARO_REQUIRE_SERVER(server, reason);
    auto connection = XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(connection) << reason;
    EXPECT_EQ(connection->name(), server->displayName());
    EXPECT_TRUE(connection->hasExtension("XTEST"));
    EXPECT_TRUE(connection->hasExtension("RANDR"));
    // The size comes from the server's default options, so changing those defaults means changing
    // these numbers.
    EXPECT_EQ(DisplayWidth(connection->display(), 0), 1440);
    EXPECT_EQ(DisplayHeight(connection->display(), 0), 900);
}

TEST(XConnectionTest, ServerWithoutXTestSaysSo) {
    std::string reason;
    XvfbServer::Options options;
    // Only the extension is missing; opening still succeeds, so callers have to ask hasExtension.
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
    // The reason must name the display that was tried.
    EXPECT_NE(reason.find(":65000"), std::string::npos);
}

TEST(XvfbServerTest, WindowManagerComesUpAndBothStopByPid) {
    std::string reason;
    XvfbServer::Options options;
    options.windowManager = true;
    auto server = XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    // Both pids are copied first because the server object is gone after reset.
    const pid_t xvfb = server->serverPid();
    const pid_t wm = server->windowManagerPid();
    EXPECT_GT(wm, 0);
    server.reset();
    // Signal 0 delivers nothing and only checks that the process exists. It still succeeds for a
    // zombie, so a failure here means the child was reaped as well as stopped.
    EXPECT_NE(::kill(xvfb, 0), 0);
    EXPECT_NE(::kill(wm, 0), 0);
}

}  // namespace
