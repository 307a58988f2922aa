// The built app makes each service it configures once, before anything takes it: a configure
// after the first take, or a take before the app made the instance, stops this debug build and
// logs a "[启动]" line. So the app comes up, serves a tablet and quits cleanly with neither,
// with and without a display. What an older version stored is moved once, as it starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/RunningApp.h"
#include "platform/Files.h"
#include "support/Eventually.h"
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
    // A tablet's first frames reach the pairing side, made before the hub.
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

// A legacy policy of "deny" is rewritten to "prompt" as the app starts, before any tablet came
// and before it says it is up, with one line; another policy is left as it is, without one.
TEST(LumaroSettingsMigrationProcessTest, AStoredDenyBecomesPromptOnceAsTheAppStarts) {
    const std::string line = "[配对] 旧策略「拒绝」已迁移为「询问」（拒绝=断线=iPad 永久停连，用户从没想要这个）";
    const std::string up = "Lumaro 已启动：";
    const struct {
        std::string stored;
        std::string after;
        size_t lines;
    } rows[] = {{"deny", "prompt", 1}, {"allow", "allow", 0}};
    for (const auto& row : rows) {
        TempHome home;
        std::filesystem::create_directories(home / "Library/Preferences");
        const std::string defaults = home / "Library/Preferences/com.lumaro.mac.json";
        ASSERT_TRUE(
            platform::files::atomicWrite(defaults, nlohmann::json{{"lm.trust.legacyPolicy", row.stored}}.dump()));
        const auto stored = [&] {
            const auto parsed = nlohmann::json::parse(platform::files::readFile(defaults).value_or(""), nullptr, false);
            return parsed.is_object() ? parsed.value("lm.trust.legacyPolicy", std::string()) : std::string();
        };
        RunningApp app(LUMARO_BINARY, true);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(app.waitForLog(up, std::chrono::seconds(60))) << app.seen;
        EXPECT_TRUE(lumaro::test::eventually([&] { return stored() == row.after; }, 10.0)) << row.stored;
        const std::string log = app.logged();
        size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        EXPECT_EQ(count, row.lines) << row.stored << "\n" << log;
        if (row.lines > 0) EXPECT_LT(log.find(line), log.find(up)) << log;
        EXPECT_EQ(app.terminate(SIGTERM), 0) << app.seen;
        EXPECT_EQ(stored(), row.after) << row.stored;
    }
}

}  // namespace
