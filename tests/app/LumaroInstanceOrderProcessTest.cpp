// The built app makes each service it configures once, before anything takes it: a configure
// after the first take, or a take before the app made the instance, stops this debug build and
// logs a "[启动]" line. So the app comes up, serves a tablet and quits cleanly with neither,
// with and without a display.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/RunningApp.h"
#include "platform/Files.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

class LumaroInstanceOrderProcessTest : public ::testing::TestWithParam<bool> {};

TEST_P(LumaroInstanceOrderProcessTest, EveryConfiguredServiceIsMadeOnceBeforeItsFirstUse) {
    const bool withDisplay = GetParam();
    std::unique_ptr<lumaro::test::XvfbServer> server;
    if (withDisplay) {
        std::string reason;
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
    }
    TempHome home;
    RunningApp app(LUMARO_BINARY, false, server ? server->displayName() : std::string());
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput("；日志：", std::chrono::seconds(60))) << app.seen;
    const auto port = platform::files::readFile(home / "Library/Application Support/Corvix/server-port");
    ASSERT_TRUE(port && !port->empty()) << app.seen;
    // A tablet's first frames reach the pairing side, which is made on that first use.
    auto tablet = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(*port)), 10.0);
    ASSERT_TRUE(tablet);
    const uint8_t ping7[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(tablet->sendRaw(ping7));
    EXPECT_EQ(tablet->receiveKind(LumaroMessage::Kind::pong, 10.0), LumaroMessage::pong(7));
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.seen;
    EXPECT_EQ(app.logged().find("[启动]"), std::string::npos) << app.logged();
}

INSTANTIATE_TEST_SUITE_P(Displays, LumaroInstanceOrderProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnX" : "WithoutDisplay"; });

}  // namespace
