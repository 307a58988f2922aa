// The built CorvixHelper on loopback, with HOME in a temporary folder and a stand-in app.
#include <gtest/gtest.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ChildProcesses.h"
#include "HelperProcess.h"
#include "LoopbackClient.h"

namespace corvix {
namespace {

using nlohmann::json;

// Sends one command and returns the reply, or nothing when there is no reply or it is not JSON.
// The 40 s leave room for a resume, which answers only after it has killed and launched the app.
std::optional<json> command(const std::string& name, uint16_t port) {
    const auto reply = test::exchange(port, json{{"cmd", name}}.dump(), 40);
    if (!reply) return std::nullopt;
    // With `false` a bad text gives a discarded value instead of an exception.
    auto parsed = json::parse(*reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Lets a test pin down which fields a reply has when some values, such as hungSeconds, differ from
// run to run. Sorted, so the expected list is written in alphabetical order.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

class HelperEndToEndTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros leave a function without a value.
    void startAndWaitUntilReady(const std::vector<std::string>& environment = {}) {
        // With an empty list the settings would name no ports, and the helper would fall back to
        // its default ones, where a real helper may be listening.
        ASSERT_FALSE(home.candidatePorts().empty());
        home.startHelper(environment);
        const auto ready = home.readyPort();
        ASSERT_TRUE(ready) << home.log();
        port = *ready;
        EXPECT_TRUE(home.waitForLog("助手已就绪：端口 " + std::to_string(port) + "（1.2）"));
    }

    // The member hides the free function of the same name, so the call has to be qualified.
    std::optional<json> command(const std::string& name) { return corvix::command(name, port); }

    test::HelperHome home;
    uint16_t port = 0;
};

// The only test on the tablet's own ports; all others take ports of their own.
TEST_F(HelperEndToEndTest, ByDefaultItServesOnTheTabletsPort) {
    if (!test::canListenOn(63600)) {
        GTEST_SKIP() << "port 63600 busy: a CorvixHelper or another program on this machine "
                        "holds it, so the default port cannot be checked here";
    }
    // An empty list leaves candidatePorts out of the settings file, so the helper picks its
    // built-in ports.
    home.setCandidatePorts({});
    home.startHelper();
    // The port is part of the awaited text: a helper that moved on to the next port would fail
    // here.
    ASSERT_TRUE(home.waitForLog("助手已就绪：端口 63600（1.2）")) << home.log();
    const auto reply = corvix::command("status", 63600);
    ASSERT_TRUE(reply);
    // The whole object is compared, which also shows that a stopped app gets no "hung" field.
    EXPECT_EQ(*reply, json({{"ok", true}, {"app", "stopped"}, {"pid", 0}, {"helper", "1.2"}}));
}

// The home's bus address names a socket that does not exist, so publishing fails here while
// commands must still be answered.
TEST_F(HelperEndToEndTest, StatusAnswersWithoutBonjour) {
    startAndWaitUntilReady();
    const auto stopped = command("status");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, json({{"ok", true}, {"app", "stopped"}, {"pid", 0}, {"helper", "1.2"}}));

    const pid_t app = home.startStandIn();
    // startStandIn() returns right after the fork, possibly before the new process runs the app's
    // program, so the first replies may still say "stopped".
    ASSERT_TRUE(test::HelperHome::waitUntil(
        [&] {
            const auto reply = command("status");
            return reply && reply->value("app", "") == "running";
        },
        10));
    const auto running = command("status");
    ASSERT_TRUE(running);
    // A healthy app has "hung" set to false and no hungSeconds.
    EXPECT_EQ(*running, json({{"ok", true}, {"app", "running"}, {"pid", app}, {"helper", "1.2"}, {"hung", false}}));

    const std::string log = home.log();
    EXPECT_NE(log.find("助手启动（1.2）· 主程序：未运行"), std::string::npos);
    // No Avahi daemon here: one line, and the server serves all the same.
    EXPECT_NE(log.find("⚠️ Bonjour 广播失败（iPad 将改用「上次能通的 IP 直连 "
                       "63600」）："),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("收到命令 status（来自 127.0.0.1:"), std::string::npos);
}

TEST_F(HelperEndToEndTest, ASecondInstanceLeavesQuietly) {
    startAndWaitUntilReady();
    const pid_t second = home.startHelper();
    // Exit status 0: finding another helper is a normal end, not an error.
    EXPECT_EQ(test::HelperHome::waitForExit(second, 10), 0);
    EXPECT_TRUE(home.waitForLog("已有一份助手在跑 ⇒ 本进程退出"));
    // The first one still holds its port.
    EXPECT_TRUE(command("status"));
}

TEST_F(HelperEndToEndTest, ASecondInstanceLeavesWhateverItsRuntimeFolder) {
    // One started by the desktop session, one from cron or ssh: still one helper per user.
    const std::string runtime = home.path() + "/runtime";
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    // Access for the owner alone, as is required of a runtime folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    startAndWaitUntilReady({"XDG_RUNTIME_DIR=" + runtime});
    // Started without XDG_RUNTIME_DIR, since the child's environment is built from scratch. If the
    // lock lived in the runtime folder, the two would not see each other and both would stay.
    const pid_t second = home.startHelper();
    EXPECT_EQ(test::HelperHome::waitForExit(second, 10), 0) << home.log();
    EXPECT_TRUE(home.waitForLog("已有一份助手在跑 ⇒ 本进程退出")) << home.log();
}

TEST_F(HelperEndToEndTest, AnUnopenableLockFileLeavesItRunningUnlockedAndSilent) {
    // A folder where the lock file belongs: open() fails, which is not a refusal.
    const std::string lockFile = home.supportFolder() + "/helper/corvix.helper.lock";
    // Creates the missing parents as well, leaving a folder under the lock file's own name.
    ASSERT_TRUE(std::filesystem::create_directories(lockFile));
    startAndWaitUntilReady();
    EXPECT_TRUE(command("status"));
    const std::string log = home.log();
    EXPECT_EQ(log.find("已有一份助手在跑"), std::string::npos) << log;
    // Nothing between the log's first lines but the start line: no word about the lock.
    const auto start = log.find("助手启动（1.2）");
    ASSERT_NE(start, std::string::npos) << log;
    // No line break before the start line means that it stands in the very first line of the log.
    EXPECT_EQ(log.rfind('\n', start), std::string::npos) << log;
}

// The first resume finds no app and launches one; the second finds the same process, probes its
// port and leaves it alone.
TEST_F(HelperEndToEndTest, ResumeStartsTheAppAndThenFindsItHealthy) {
    startAndWaitUntilReady();
    const auto reply = command("resume");
    ASSERT_TRUE(reply);
    // The helper answers once the process runs the app, before the stand-in has set itself up
    // and written its pid down, so the pid comes from the reply.
    const pid_t launched = reply->value("pid", 0);
    ASSERT_GT(launched, 0) << reply->dump();
    EXPECT_EQ(*reply, json({{"ok", true},
                            {"action", "launched"},
                            {"app", "running"},
                            {"pid", launched},
                            {"helper", "1.2"},
                            {"waited", true}}));
    // Looks at /proc, so it sees the process before it has registered, and it would also reveal a
    // second one started by mistake.
    EXPECT_EQ(home.runningStandIns(), std::vector<pid_t>{launched});
    EXPECT_TRUE(
        test::HelperHome::waitUntil([&] { return home.registeredStandIns() == std::vector<pid_t>{launched}; }, 10));
    EXPECT_TRUE(home.waitForLog("主程序已启动（pid=" + std::to_string(launched) + "）"));

    // Wait for its port file, then the probe connects and nothing is restarted.
    ASSERT_TRUE(test::HelperHome::waitUntil(
        [&] { return std::filesystem::exists(home.path() + "/Library/Application Support/Corvix/server-port"); }, 10));
    // Asked before the port file exists, the probe would be skipped, and the line about a passed
    // probe would be missing from the log.
    const auto again = command("resume");
    ASSERT_TRUE(again);
    // The same pid shows that nothing was restarted, and "waited" is absent because nothing was
    // launched.
    EXPECT_EQ(*again,
              json({{"ok", true}, {"action", "already"}, {"app", "running"}, {"pid", launched}, {"helper", "1.2"}}));
    EXPECT_TRUE(home.waitForLog("健康探测通过 ⇒ 不重启"));
}

// Follows a hang from its first report to the restart: status only reports it, while resume kills
// the old process and launches another.
TEST_F(HelperEndToEndTest, AStaleHeartbeatIsReportedHungAndRestarted) {
    home.setStandInMode("stale");
    // Started before the helper, so that the 8 s since launch already run while the helper gets
    // ready.
    const pid_t old = home.startStandIn();
    startAndWaitUntilReady();
    // Hung once the beat is more than 6 s old and the launch 8 s ago: about 8 s of real time.
    std::optional<json> hung;
    ASSERT_TRUE(test::HelperHome::waitUntil(
        [&] {
            hung = command("status");
            return hung && hung->value("hung", false);
        },
        20))
        << (hung ? hung->dump() : "no reply");
    // The seconds vary, so the fields are compared by name and the values one by one.
    EXPECT_EQ(keysOf(*hung), (std::vector<std::string>{"app", "helper", "hung", "hungSeconds", "ok", "pid"}));
    EXPECT_EQ((*hung)["pid"], old);
    // The rule is more than 6 s, but a silence just past that can read as 6 in whole seconds.
    EXPECT_GE((*hung)["hungSeconds"].get<int>(), 6);

    // Written before the resume, so that the replacement finds the healthy mode when it starts.
    home.setStandInMode("healthy");
    const auto reply = command("resume");
    ASSERT_TRUE(reply);
    EXPECT_EQ(keysOf(*reply),
              (std::vector<std::string>{"action", "app", "helper", "hungSeconds", "ok", "pid", "reason", "waited"}));
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_EQ((*reply)["action"], "restarted");
    EXPECT_EQ((*reply)["reason"], "hung");
    EXPECT_EQ((*reply)["waited"], true);
    EXPECT_GE((*reply)["hungSeconds"].get<int>(), 6);
    // The old process is reaped only on the next line. Until then its pid stays taken, so the new
    // one cannot have received the same number.
    EXPECT_NE((*reply)["pid"], old);
    // waitForExit() reports a death by signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(test::HelperHome::waitForExit(old, 5), 128 + SIGKILL);
    EXPECT_TRUE(home.waitForLog("强制结束主程序（pid=" + std::to_string(old) + "，SIGKILL）"));
}

TEST_F(HelperEndToEndTest, AnotherHomesStandInIsNotThisHelpersApp) {
    test::HelperHome other;
    const pid_t foreign = other.startStandIn();
    ASSERT_TRUE(
        test::HelperHome::waitUntil([&] { return other.registeredStandIns() == std::vector<pid_t>{foreign}; }, 10));
    startAndWaitUntilReady();
    const auto reply = command("status");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json({{"ok", true}, {"app", "stopped"}, {"pid", 0}, {"helper", "1.2"}}));
}

TEST(HelperHomeTest, TearingDownEndsEveryStandInAtOnce) {
    // Declared outside the block, since they are checked after the home is gone.
    std::string folder;
    pid_t launched = 0;
    std::chrono::steady_clock::time_point tearDown;
    {
        test::HelperHome scoped;
        folder = scoped.path();
        scoped.startHelper();
        const auto ready = scoped.readyPort();
        ASSERT_TRUE(ready) << scoped.log();
        // The helper's stand-in is detached from it; the teardown must find it all the same,
        // registered or not.
        const auto reply = corvix::command("resume", *ready);
        ASSERT_TRUE(reply);
        launched = reply->value("pid", 0);
        ASSERT_GT(launched, 0) << reply->dump();
        // Taken last in the block, so that the time measured is that of the destructor.
        tearDown = std::chrono::steady_clock::now();
    }
    // The destructor gives each process up to 10 s to be reaped, so two that used up their time
    // would break this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - tearDown, std::chrono::seconds(15));
    // Signal 0 only asks whether the pid exists. A zombie would still count, so this also shows
    // that the process was reaped.
    EXPECT_NE(::kill(launched, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A stand-in that outlives its test run ends by itself and writes nothing into a removed home.
TEST(StandInAppTest, EndsWhenItsHomeOrItsOwnerIsGone) {
    const auto spawnIn = [](const std::string& home, pid_t owner) {
        std::vector<std::string> environment = {"HOME=" + home, "CORVIX_STANDIN_OWNER=" + std::to_string(owner)};
        // The environment replaces the inherited one, so the search path and the sanitizer
        // settings have to be passed on by hand.
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(keep)) {
                environment.push_back(std::string(keep) + "=" + value);
            }
        }
        std::vector<char*> envp;
        // envp points into the strings, so it is filled only after the last of them was added; a
        // later push_back could move them.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = CORVIX_STANDIN_EXE;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = 0;
        ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data());
        return pid;
    };
    const auto registered = [](const std::string& home, pid_t pid) {
        return test::HelperHome::waitUntil(
            [&] {
                std::ifstream in(home + "/standin-pids");
                pid_t written = 0;
                return in >> written && written == pid;
            },
            10);
    };

    {
        test::TempFolder home;
        // Its owner is this test process, which lives on, so only the missing home can end it.
        const pid_t pid = spawnIn(home.path(), ::getpid());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(registered(home.path(), pid));
        // It keeps writing its heartbeat, so removing may take more than one go.
        ASSERT_TRUE(test::HelperHome::waitUntil(
            [&] {
                std::error_code ignored;
                // The error_code keeps a file written in the middle of the removal from throwing;
                // the next round tries again.
                std::filesystem::remove_all(home.path(), ignored);
                return !std::filesystem::exists(home.path());
            },
            10));
        // Status 0 means that it ended by itself; a signal would give 128 or more.
        EXPECT_EQ(test::HelperHome::waitForExit(pid, 10), 0);
        // Checked after the exit, when nothing can bring the folder back any more.
        EXPECT_FALSE(std::filesystem::exists(home.path()));
    }
    {
        test::TempFolder home;
        test::ChildProcesses children;
        // This time the home stays and a separate process is the owner, so its death is the only
        // reason to end.
        const pid_t owner = children.spawn({"/bin/sleep", "30"});
        const pid_t pid = spawnIn(home.path(), owner);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(registered(home.path(), pid));
        ::kill(owner, SIGKILL);
        // Until it is reaped, the killed owner remains a zombie and its pid still exists.
        test::ChildProcesses::reap(owner);
        EXPECT_EQ(test::HelperHome::waitForExit(pid, 10), 0);
    }
}

TEST_F(HelperEndToEndTest, ATakenPortMovesTheHelperToTheNext) {
    asio::io_context io;
    // Port 0 lets the system choose a free one. The acceptor keeps it until the end of the test,
    // so the helper cannot bind it.
    asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
    const uint16_t first = taken.local_endpoint().port();
    // A copy, because setCandidatePorts() replaces the list it came from.
    const auto others = home.candidatePorts();
    ASSERT_FALSE(others.empty());
    // Has to come before the start: the ports reach the helper through its settings file.
    home.setCandidatePorts({first, others[0]});
    startAndWaitUntilReady();
    EXPECT_EQ(port, others[0]);
    EXPECT_TRUE(home.waitForLog("端口 " + std::to_string(first) + " 起不来（Address already in use），试下一个"));
    EXPECT_TRUE(command("status"));
}

}  // namespace
}  // namespace corvix
