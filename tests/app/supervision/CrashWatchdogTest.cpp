#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "app/CrashWatchdog.h"
#include "app/SignalExit.h"
#include "platform/Files.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace files = platform::files;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(CrashWatchdogTest, StartsOneChildWithEveryValueAsAnArgument) {
    LogCapture log;
    platform::FakeProcessSpawner spawner;
    platform::ToolPaths tools;
    tools.override(CrashWatchdog::kLauncher, "/opt/launcher");
    CrashWatchdog watchdog({spawner, tools, 4242, "/apps/Lu maro", log.home() / "log", log.home() / "hist"});
    watchdog.start();
    watchdog.start();
    ASSERT_EQ(spawner.requests().size(), 1u);
    const auto args = spawner.requests()[0].arguments;
    EXPECT_EQ(args,
              (std::vector<std::string>{"/bin/sh", "-c", CrashWatchdog::script(), "lumaro-crash-watchdog", "4242",
                                        "/apps/Lu maro", log.home() / "log", log.home() / "hist", "/opt/launcher"}));
    EXPECT_EQ(CrashWatchdog::script().rfind("# lumaro-crash-watchdog\n", 0), 0u);
    EXPECT_EQ(crashWatchdogPid.load(), spawner.children()[0]->pid());
    EXPECT_TRUE(watchdog.isRunning());
    EXPECT_EQ(log.count("崩溃看护已启动（pid " + std::to_string(spawner.children()[0]->pid()) +
                        "，看护 /apps/Lu maro） —— 闪退会被自动拉回来，正常退出不会"),
              1u)
        << log.dump();
    // The log was there for the child's errors, opened before the launch.
    EXPECT_TRUE(files::exists(log.home() / "log"));

    watchdog.stop();
    EXPECT_EQ(spawner.children()[0]->signals(), std::vector<int>{SIGKILL});
    EXPECT_EQ(crashWatchdogPid.load(), 0);
    EXPECT_FALSE(watchdog.isRunning());
    watchdog.stop();  // a second stop finds nothing
    EXPECT_EQ(spawner.children()[0]->signals().size(), 1u);
}

TEST(CrashWatchdogTest, AFailedLaunchIsLoggedAndLeavesNoPid) {
    LogCapture log;
    platform::FakeProcessSpawner spawner;
    platform::ToolPaths tools;
    crashWatchdogPid.store(0);
    spawner.failNext("No such file or directory");
    CrashWatchdog watchdog({spawner, tools, 4242, "/apps/Lumaro", log.home() / "log", log.home() / "hist"});
    watchdog.start();
    EXPECT_EQ(log.count("崩溃看护：启动失败（No such file or directory） —— 本版闪退不会自动重启"), 1u) << log.dump();
    EXPECT_EQ(crashWatchdogPid.load(), 0);
    EXPECT_FALSE(watchdog.isRunning());
}

// A signal during the start-up begins the quit before the relauncher starts: it must not start
// then, nor stay when the quit began while it was being started, or it would take the exit for
// a crash and start the app again.
TEST(CrashWatchdogTest, NoRelauncherStaysOnceTheQuitHasBegun) {
    LogCapture log;
    platform::ToolPaths tools;
    const std::string barred = "崩溃看护：进程已在退出 ⇒ 不再启动（这次退出不是闪退）";
    {
        // The quit began before the start.
        platform::FakeProcessSpawner spawner;
        crashWatchdogPid.store(0);
        lumaroKillCrashWatchdogNow();
        CrashWatchdog watchdog({spawner, tools, 4242, "/apps/Lumaro", log.home() / "log", log.home() / "hist"});
        watchdog.start();
        EXPECT_TRUE(spawner.requests().empty());
        EXPECT_FALSE(watchdog.isRunning());
        EXPECT_EQ(crashWatchdogPid.load(), kCrashWatchdogBarred);
        EXPECT_EQ(log.count(barred), 1u) << log.dump();
    }
    {
        // The quit began while the child was being started: it found no pid, and the child ends.
        struct QuitDuringSpawn final : platform::ProcessSpawner {
            platform::FakeProcessSpawner inner;
            std::shared_ptr<platform::SpawnedProcess> spawn(const platform::SpawnRequest& request,
                                                            std::string* error) override {
                auto child = inner.spawn(request, error);
                lumaroKillCrashWatchdogNow();
                return child;
            }
        } spawner;
        crashWatchdogPid.store(0);
        CrashWatchdog watchdog({spawner, tools, 4242, "/apps/Lumaro", log.home() / "log", log.home() / "hist"});
        watchdog.start();
        ASSERT_EQ(spawner.inner.children().size(), 1u);
        EXPECT_EQ(spawner.inner.children()[0]->signals(), std::vector<int>{SIGKILL});
        EXPECT_FALSE(watchdog.isRunning());
        EXPECT_EQ(crashWatchdogPid.load(), kCrashWatchdogBarred);
        watchdog.stop();
        EXPECT_EQ(crashWatchdogPid.load(), kCrashWatchdogBarred) << "a stop keeps the bar";
        EXPECT_EQ(log.count(barred), 2u) << log.dump();
    }
    crashWatchdogPid.store(0);
}

// The real script under /bin/sh, watching a process that ends at once; the launcher records
// what it was given instead of starting anything.
class RelaunchScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every character a shell would act on, in the app's path.
        app_ = home_ / "My App $(touch pwned) `touch pwned2`; \"q\" 'x' -f";
        launcher_ = home_ / "launcher";
        record_ = home_ / "launched";
        files::atomicWrite(launcher_,
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record_ + "'\n", 0755);
        history_ = home_ / "logs dir/watchdog_history";
        log_ = home_ / "gesture.log";
        tools_.override(CrashWatchdog::kLauncher, launcher_);
    }

    // Runs the relauncher against a process that exits at once and waits for the script to end.
    void runAgainstAShortLivedProcess() {
        const pid_t shortLived = ::fork();
        if (shortLived == 0) ::_exit(0);
        ::waitpid(shortLived, nullptr, 0);  // gone, not a zombie that kill -0 would still find
        platform::PosixProcessSpawner spawner(tools_);
        CrashWatchdog watchdog({spawner, tools_, shortLived, app_, log_, history_});
        pid_ = shortLived;
        watchdog.start();
        ASSERT_TRUE(watchdog.isRunning());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (watchdog.isRunning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(watchdog.isRunning());
        crashWatchdogPid.store(0);
    }

    TempHome home_;
    platform::ToolPaths tools_;
    std::string app_, launcher_, record_, history_, log_;
    pid_t pid_ = 0;
};

TEST_F(RelaunchScriptTest, RelaunchesOnceAndRecordsIt) {
    LogCapture capture;  // the start line goes here, not to the user's log
    const int64_t now = ::time(nullptr);
    files::createDirectories(files::parentPath(history_));
    // A relaunch of long ago no longer counts.
    files::atomicWrite(history_, std::to_string(now - 500) + "\n");
    runAgainstAShortLivedProcess();

    EXPECT_EQ(linesOf(files::readFile(record_).value_or("")), (std::vector<std::string>{"-f", "--", app_}));
    const auto history = linesOf(files::readFile(history_).value_or(""));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NEAR(std::stoll(history[0]), now, 20);
    const auto lines = linesOf(files::readFile(log_).value_or(""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\.000\] (.*))")));
    EXPECT_NE(lines[0].find("] 崩溃看护：Corvix 非正常退出（pid " + std::to_string(pid_) +
                            " 已消失，未走正常退出流程）→ 自动重新启动"),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(files::exists(home_ / "pwned"));
    EXPECT_FALSE(files::exists(home_ / "pwned2"));
    EXPECT_FALSE(files::exists("pwned"));
}

TEST_F(RelaunchScriptTest, ThreeRecentRelaunchesPauseIt) {
    LogCapture capture;
    const int64_t now = ::time(nullptr);
    files::createDirectories(files::parentPath(history_));
    const std::string recent = std::to_string(now - 30) + "\n";
    files::atomicWrite(history_, recent + recent + recent);
    runAgainstAShortLivedProcess();

    EXPECT_FALSE(files::exists(record_)) << "relaunched during a crash storm";
    EXPECT_EQ(linesOf(files::readFile(history_).value_or("")).size(), 3u);
    const auto lines = linesOf(files::readFile(log_).value_or(""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("] 崩溃看护：120 秒内已自动重启 3 次，暂停看护（避免闪退风暴反复拉起，请查 DiagnosticReports）"),
        std::string::npos)
        << lines[0];
}

}  // namespace
