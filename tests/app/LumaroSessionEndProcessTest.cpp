// The session ending under the built app: SIGTERM (logout, shutdown) and the X server going
// away both run the orderly quit. A paired tablet on loopback hears that the host quits, the
// app leaves with status 0 within 3 s, with the text that came just before in the transfer
// history on disk, and the crash relauncher does not reopen it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "RunningApp.h"
#include "app/SignalExit.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"
#include "transfer/wire/TransferPacket.h"
#include "trust/TrustStore.h"

namespace {

std::string readText(const std::string& path) { return platform::files::readFile(path).value_or(""); }

class SessionEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        support = home / "Library/Application Support/Corvix";
        logFolder = home / "Desktop/自制软件";
        relaunched = home / "relaunched";
        // The app's defaults, written before it starts: the tablet is trusted, and the
        // relauncher's launcher is a recorder, so a relaunch would show and stay in the test.
        const std::string launcher = home / "launcher";
        ASSERT_TRUE(platform::files::atomicWrite(launcher, "#!/bin/sh\ntouch '" + relaunched + "'\n", 0755));
        std::filesystem::create_directories(home / "Library/Preferences");
        const std::string defaults = home / "Library/Preferences/com.lumaro.mac.json";
        ASSERT_TRUE(platform::files::atomicWrite(
            defaults, nlohmann::json{{"lm.platform.toolPaths", {{"/usr/bin/setsid", launcher}}}}.dump()));
        platform::FileSettings settings(defaults);
        platform::TestClock clock;
        platform::VirtualExecutor executor{clock};
        platform::NotificationCenter notifications(executor.mainQueue());
        TrustStore store(settings, notifications, clock);
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
        executor.runUntilIdle();
    }

    // Starts the app, pairs the tablet and has it send one text; the app has taken it when this
    // returns, less than the history's save delay ago.
    void startAndSendText(const std::string& display = {}, bool debugLog = true) {
        app = std::make_unique<RunningApp>(LUMARO_BINARY, debugLog, display);
        ASSERT_GT(app->pid, 0);
        ASSERT_TRUE(app->waitForOutput("崩溃看护已启动（pid ", std::chrono::seconds(30))) << app->seen;
        // The port actually bound, written once the listener is up.
        std::string port;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port.empty() && std::chrono::steady_clock::now() < deadline) {
            port = readText(support + "/server-port");
            if (!port.empty()) break;
            app->drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(port.empty()) << app->seen;
        peer = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(port)), 10.0);
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->send(LumaroMessage::identityHello(tablet.hello())));
        auto mine = peer->receiveKind(LumaroMessage::Kind::identityHello, 10.0);
        ASSERT_TRUE(mine);
        ASSERT_TRUE(peer->send(LumaroMessage::identityProof(tablet.proofOver(mine->as<IdentityHello>()->nonce))));
        ASSERT_TRUE(app->waitForOutput("通过身份证明（签名验证通过）", std::chrono::seconds(10))) << app->seen;

        TransferPacket text;
        text.op = TransferOp::text;
        text.id = "LAST-WORDS-1";
        text.senderName = tablet.displayName();
        text.source = "ipad";
        text.sentAt = 1'700'000'000.5;
        text.text = "登出前的最后一句";
        ASSERT_TRUE(peer->send(LumaroMessage::transfer(text, {})));
        // Messages of one link are handled in order: the answer to the ping comes after the
        // text was handed on.
        const uint8_t ping9[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x09};
        ASSERT_TRUE(peer->sendRaw(ping9));
        ASSERT_TRUE(peer->receiveMatching([](const LumaroMessage& m) { return m == LumaroMessage::pong(9); }, 10.0));
        began = std::chrono::steady_clock::now();
    }

    // What every orderly end leaves behind: the quit ran to its end, not to its deadline.
    void expectAnOrderlyEnd() {
        std::optional<LumaroMessage> ended;
        while (!ended && std::chrono::steady_clock::now() - began < std::chrono::seconds(3)) {
            app->drain();
            ended = peer->receiveKind(LumaroMessage::Kind::sessionTerminated, 0.05);
        }
        ASSERT_TRUE(ended) << app->seen;
        EXPECT_EQ(ended->as<SessionTermination>()->reason, SessionTerminationReason::hostQuitting);
        const int status = app->waitForExit(std::chrono::seconds(3));
        EXPECT_EQ(status, 0) << app->seen;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
        const std::string manifest = readText(support + "/TransferHistory/manifest.json");
        EXPECT_NE(manifest.find("LAST-WORDS-1"), std::string::npos) << manifest;
        app->drain();
        EXPECT_EQ(app->seen.find("会话结束：收尾 2s 内没做完"), std::string::npos) << app->seen;
        // A relauncher left behind acts before it ends; once it is gone it can write nothing more.
        app->waitForRelauncherGone(std::chrono::seconds(20));
        EXPECT_FALSE(platform::files::exists(relaunched));
        EXPECT_FALSE(platform::files::exists(logFolder + "/watchdog_history"));
    }

    std::string exitsLog() { return readText(logFolder + "/signal_exit.log"); }

    TempHome home;
    TabletIdentity tablet;
    std::string support;
    std::string logFolder;
    std::string relaunched;
    std::unique_ptr<RunningApp> app;
    std::unique_ptr<TabletTestPeer> peer;
    std::chrono::steady_clock::time_point began;
};

TEST_F(SessionEndTest, SigtermLeavesItsLineTellsTheTabletAndWritesTheHistory) {
    ASSERT_NO_FATAL_FAILURE(startAndSendText());
    ::kill(app->pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectAnOrderlyEnd());
    const std::string exits = readText(logFolder + "/signal_exit.log");
    EXPECT_EQ(std::count(exits.begin(), exits.end(), '\n'), 1) << exits;
    EXPECT_NE(exits.find("] " + std::string(signal_exit::kSigtermLine) + "\n"), std::string::npos) << exits;
    EXPECT_EQ(exits.find("信号退出：收到 SIGTERM"), 11u) << exits;
}

// The terminal it was started from closing is a session end too: no status 129, no skipped
// quit, no copy reopened by the relauncher.
TEST_F(SessionEndTest, SighupEndsItTheSameWay) {
    ASSERT_NO_FATAL_FAILURE(startAndSendText());
    ::kill(app->pid, SIGHUP);
    ASSERT_NO_FATAL_FAILURE(expectAnOrderlyEnd());
    EXPECT_NE(app->seen.find("会话结束：收到 SIGHUP（启动它的终端关了） → 按正常退出收尾"), std::string::npos)
        << app->seen;
    const std::string exits = exitsLog();
    EXPECT_EQ(std::count(exits.begin(), exits.end(), '\n'), 1) << exits;
    EXPECT_EQ(exits.substr(11), std::string(signal_exit::kSighupLine) + "\n") << exits;
}

// A second signal while the quit runs (an impatient kill, a ⌃C then the terminal closing) does
// not cut it short: the quit still ends its own way, with the text written.
TEST_F(SessionEndTest, TwoSigtermsInARowStillEndWithTheOrderlyQuit) {
    ASSERT_NO_FATAL_FAILURE(startAndSendText());
    ::kill(app->pid, SIGTERM);
    // The second one once the first was caught: two pending ones would be delivered as one.
    while (exitsLog().find('\n') == std::string::npos) {
        ASSERT_EQ(::waitpid(app->pid, nullptr, WNOHANG), 0) << app->seen;
        app->drain();
    }
    ::kill(app->pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expectAnOrderlyEnd());
    const std::string exits = exitsLog();
    const std::string first = std::string(signal_exit::kSigtermLine) + "\n";
    ASSERT_GE(exits.size(), 11 + first.size()) << exits;
    EXPECT_EQ(exits.substr(11, first.size()), first) << exits;
    // The second one is told too, unless the quit was done before it came.
    const std::string rest = exits.substr(11 + first.size());
    if (!rest.empty()) EXPECT_EQ(rest.substr(11), std::string(signal_exit::kAgainLine) + "\n") << exits;
}

// A defaults file cut short (a crash while something else wrote it, a damaged disk) loses no
// paired tablet for good: the app starts, the bytes are kept whole beside it, and one line,
// written without debug logging, names the copy.
TEST_F(SessionEndTest, ADefaultsFileCutShortIsKeptWholeAndNamed) {
    const std::string defaults = home / "Library/Preferences/com.lumaro.mac.json";
    const std::string good = readText(defaults);
    ASSERT_NE(good.find("\"lm.trust.peers\""), std::string::npos) << good;
    const std::string cut = good.substr(0, good.size() - 3);
    ASSERT_TRUE(platform::files::atomicWrite(defaults, cut, 0600));

    app = std::make_unique<RunningApp>(LUMARO_BINARY, false);
    ASSERT_GT(app->pid, 0);
    // Without debug logging the line is in the log, which a user can send.
    ASSERT_TRUE(app->waitForLog("崩溃看护已启动（pid ", std::chrono::seconds(30))) << app->logged();
    const std::string logged = app->logged();
    const std::string head = "⚠️ 读不了 " + defaults + "（";
    const auto at = logged.find(head);
    ASSERT_NE(at, std::string::npos) << logged;
    const std::string line = logged.substr(at, logged.find('\n', at) - at);
    const std::string keptMark = "原文件整份留在 ";
    const auto keptAt = line.find(keptMark);
    ASSERT_NE(keptAt, std::string::npos) << line;
    const std::string kept =
        line.substr(keptAt + keptMark.size(), line.rfind("，改用默认值") - keptAt - keptMark.size());
    EXPECT_EQ(kept.rfind(defaults + ".unreadable-", 0), 0u) << line;
    EXPECT_EQ(readText(kept), cut);
    size_t lines = 0;
    for (size_t i = logged.find(head); i != std::string::npos; i = logged.find(head, i + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << logged;
    ::kill(app->pid, SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(5)), 0) << app->seen;
    EXPECT_EQ(readText(kept), cut);
}

TEST_F(SessionEndTest, TheXServerGoingAwayEndsItTheSameWay) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    ASSERT_NO_FATAL_FAILURE(startAndSendText(server->displayName()));
    ::kill(server->serverPid(), SIGKILL);
    ASSERT_NO_FATAL_FAILURE(expectAnOrderlyEnd());
    // One session-end line names the lost display, however many connections noticed.
    const std::string lost = "会话结束：X 显示 " + server->displayName() + " 的连接断了（X 服务器退出）";
    size_t lines = 0;
    for (size_t at = app->seen.find(lost); at != std::string::npos; at = app->seen.find(lost, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << app->seen;
    // No signal was involved.
    EXPECT_EQ(readText(logFolder + "/signal_exit.log"), "");
}

}  // namespace
