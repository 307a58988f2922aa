/*
 * Sends the display service one handshake under the real screen-capture permission check, first
 * for an X display that cannot be read and then for a live Xvfb server. The helper installs the
 * permission, builds a primary service, delivers the handshake and drains the virtual executor, so
 * listeners, hub messages and log are settled when it returns.
 */
#include <gtest/gtest.h>

#include "display/service/DisplayServiceFixture.h"
#include "display/session/LinuxCapturePermission.h"
#include "display/session/MacScreenCapturer.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

// The service asks the capture's own question, "can the X display be read", before it answers
// a handshake: the same permission the app hands it.
class DisplayPermissionX11Test : public DisplayServiceFixture {
protected:
    // The backend is set through a static function, so without this reset it would outlast the
    // fixture and answer for later tests.
    ~DisplayPermissionX11Test() override { MacScreenCapturer::setPermissionBackend(nullptr); }

    void handshakeOn(const std::string& display) {
        // Installed before the service is made, so the handshake is answered for this display.
        installLinuxScreenCapturePermission(display);
        screenCapture = std::make_shared<ProcessScreenCapturePermission>();
        primary = make(MacDisplayService::Role::primary);
        primary->handleHandshakeRequest(std::nullopt);
        executor.runUntilIdle();
    }
};

TEST_F(DisplayPermissionX11Test, AnUnreadableDisplayTakesTheNoPermissionBranch) {
    // A display number no test server takes.
    handshakeOn(":65000");
    EXPECT_TRUE(network.listeners().empty());
    ASSERT_EQ(hub->toPrimary.size(), 1u);
    EXPECT_EQ(hub->toPrimary[0], LumaroMessage::displayStatus(MacDisplayService::kScreenCaptureDeniedHint));
    EXPECT_EQ(log.count(std::string("🖥 显示器：") + MacDisplayService::kScreenCaptureDeniedHint), 1u)
        << log.dump();
    EXPECT_TRUE(dialer->calls.empty());
}

TEST_F(DisplayPermissionX11Test, AReadableDisplayOpensTheListenersAndReplies) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    handshakeOn(server->displayName());
    // One listener for video and one for the cursor, matching the two replies.
    EXPECT_EQ(network.listeners().size(), 2u);
    ASSERT_EQ(hub->toPrimary.size(), 2u) << log.dump();
    EXPECT_EQ(hub->toPrimary[0].kind(), LumaroMessage::Kind::displayService);
    EXPECT_EQ(hub->toPrimary[1].kind(), LumaroMessage::Kind::displayCursorChannel);
}

}  // namespace
