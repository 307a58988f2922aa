#include <signal.h>

#include "HelperWorld.h"
#include "helper/HealthChecks.h"

namespace corvix::test {
namespace {

using HealthChecksTest = HelperWorld;

// The whole text, apart from white space around it, has to be one positive number. Anything else
// gives no idle time at all: "0" taken at face value would be a silence as long as the clock's own
// reading, and the app would look hung.
TEST_F(HealthChecksTest, MainThreadIdleReadsTheHeartbeatFile) {
    const double now = clock.wallTime();
    struct Row {
        std::optional<std::string> file;
        std::optional<double> idle;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"0", std::nullopt},
        {"0.000", std::nullopt},
        {"-3.5", std::nullopt},
        {"nan", std::nullopt},
        {"1799999990.5x", std::nullopt},
        {std::to_string(now - 10.25), 10.25},
        {" \n" + std::to_string(now - 3) + "\r\n", 3.0},
        // A beat from the future is an idle time of 0, not a negative one.
        {std::to_string(now + 50), 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.value_or("<no file>"));
        // Drops the file of the row before, so that a row without one really runs without one.
        files.erase(paths.heartbeatFilePath);
        if (row.file) files[paths.heartbeatFilePath] = *row.file;
        const auto idle = checks.mainThreadIdle();
        // ASSERT rather than EXPECT, since the dereference below needs both sides to hold a value.
        ASSERT_EQ(idle.has_value(), row.idle.has_value());
        if (row.idle) {
            // std::to_string keeps six decimals, so the number read back can differ slightly from
            // the one computed; 1e-3 absorbs that.
            EXPECT_NEAR(*idle, *row.idle, 1e-3);
        }
    }
}

// Two limits apply together: the silence must be longer than 6 s (6.0 is not enough), and the
// launch at least 8 s ago (exactly 8 is). A file 30 s old beside a launch 7 s ago is older than
// the process itself, so it says nothing about it. The value returned is the silence, not the time
// since the launch.
TEST_F(HealthChecksTest, HangNeedsMoreThanSixSecondsOfSilenceAndEightSinceLaunch) {
    struct Row {
        const char* name;
        std::optional<double> launchedAgo;  // nothing: no launch date
        std::optional<double> heartbeatAgo;
        std::optional<double> hung;
    };
    const Row rows[] = {
        {"five seconds of silence", 20, 5, std::nullopt},
        {"exactly the threshold", 20, 6.0, std::nullopt},
        {"just past it", 20, 6.7, 6.7},
        {"launched 7 s ago with an old file", 7, 30, std::nullopt},
        {"launched exactly 8 s ago", 8, 30, 30},
        {"no launch date, no grace", std::nullopt, 7, 7},
        {"no heartbeat file", 20, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        files.clear();
        if (row.heartbeatAgo) heartbeatAgo(*row.heartbeatAgo);
        AppProcess app;
        app.pid = 1;
        // Otherwise launchDate stays unset, which skips the 8 s grace instead of counting as a
        // fresh launch.
        if (row.launchedAgo) app.launchDate = clock.wallTime() - *row.launchedAgo;
        const auto hung = checks.hungSeconds(app);
        ASSERT_EQ(hung.has_value(), row.hung.has_value());
        if (row.hung) {
            EXPECT_NEAR(*hung, *row.hung, 1e-3);
        }
    }
}

// The limit is exclusive: 11.9 s still counts, 12.0 s no longer does. An app with an unknown
// launch date is not taken for a new one.
TEST_F(HealthChecksTest, JustLaunchedMeansUnderTwelveSeconds) {
    const struct {
        std::optional<double> launchedAgo;
        bool expected;
    } rows[] = {{0, true}, {11.9, true}, {12.0, false}, {300, false}, {std::nullopt, false}};
    for (const auto& row : rows) {
        AppProcess app;
        if (row.launchedAgo) app.launchDate = clock.wallTime() - *row.launchedAgo;
        // The -1 appears only in the failure message and marks the row without a launch date.
        EXPECT_EQ(checks.justLaunched(app), row.expected) << row.launchedAgo.value_or(-1);
    }
}

// No answer (nullopt) differs from a failed probe (false): without a port there was nothing to
// connect to. "65536" is one past the largest port, and "80 81" shows that a valid number at the
// start does not save the text.
TEST_F(HealthChecksTest, ProbeSkipsWithoutAUsablePortFile) {
    const std::optional<std::string> unusable[] = {std::nullopt, "", "0", "abc", "65536", "-1", "80 81"};
    for (const auto& text : unusable) {
        SCOPED_TRACE(text.value_or("<no file>"));
        files.clear();
        // The log is compared as a whole below, so each row has to begin with an empty one.
        log.clear();
        if (text) portFile(*text);
        EXPECT_EQ(checks.probeServerPort(), std::nullopt);
        // The probes are not cleared between rows, so this also covers the rows before.
        EXPECT_TRUE(prober.probes.empty());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"健康探测：端口文件读不到（" + paths.serverPortFilePath + "）⇒ 跳过探测"});
    }
}

TEST_F(HealthChecksTest, ProbeConnectsToThePortOfTheFile) {
    portFile(" 57325\n");
    for (const bool answer : {true, false}) {
        prober.answer = answer;
        EXPECT_EQ(checks.probeServerPort(), answer);
    }
    // One connection per call: a failed probe is not repeated, and an earlier answer is not
    // reused.
    ASSERT_EQ(prober.probes.size(), 2u);
    EXPECT_EQ(prober.probes[0].port, 57325);
    EXPECT_DOUBLE_EQ(prober.probes[0].timeout, 2.5);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HealthChecksTest, ForceQuitWaitsForTheProcessToVanish) {
    struct Row {
        const char* name;
        std::optional<double> vanishesAfterKill;
        int kills;
        // For the stuck process 4.0 s of polling and a pause of 0.6 s make 4.6 s.
        double slept;
        bool fallbackLogged;
    };
    const Row rows[] = {
        {"gone at once", 0.0, 1, 0.0, false},
        {"gone after a second", 1.0, 1, 1.0, false},
        // Never gone: 4 s of polling, the second attempt and its pause.
        {"stuck", std::nullopt, 2, 4.6, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new table for each row, so that its signals are counted from zero. It is handed over
        // twice below, which lets a kill and the look at the running processes act on the same
        // state.
        SimAppTable table(clock);
        HealthChecks local({clock, log, table, table, prober, paths, macSettings(), {}});
        log.clear();
        const int pid = table.addRunning(60, {.quitsAfterTerm = 1.0, .vanishesAfterKill = row.vanishesAfterKill});
        // The clock runs on across the rows, so only the difference belongs to this one.
        const double before = clock.slept();
        local.forceQuit(*local.runningApp());
        EXPECT_NEAR(clock.slept() - before, row.slept, 1e-6);
        EXPECT_EQ(table.isAlive(pid), !row.vanishesAfterKill.has_value());
        ASSERT_EQ(table.signals().size(), static_cast<std::size_t>(row.kills));
        // The process would also quit on SIGTERM, but a forced quit must not try that first.
        for (const auto& sent : table.signals()) EXPECT_EQ(sent.number, SIGKILL);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "强制结束主程序（pid=" + std::to_string(pid) + "，SIGKILL）");
        // The fallback reaches the table as a second SIGKILL, hence two kills in the row that logs
        // it.
        EXPECT_EQ(log.contains("SIGKILL 后进程仍在 ⇒ 退回 AppKit 的 forceTerminate 再试一次"), row.fallbackLogged);
    }
}

TEST_F(HealthChecksTest, LaunchRunsTheLaunchCommandAndWaitsForANewProcess) {
    apps.launchBehaviour.appearsAfter = 1.5;
    EXPECT_TRUE(checks.launchApp());
    ASSERT_EQ(apps.launches().size(), 1u);
    EXPECT_EQ(apps.launches()[0].argv, (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/Lumaro.app"}));
    // The launch command is a short-lived one whose exit status is wanted, so it is not detached.
    EXPECT_FALSE(apps.launches()[0].detached);
    // Polled every 0.25 s: seen on the look at 1.5 s, not later.
    EXPECT_NEAR(clock.slept(), 1.5, 1e-9);
    const auto pid = std::to_string(apps.runningApps().front().pid);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"主程序不在 ⇒ 启动 /Applications/Lumaro.app",
                                                     "主程序已启动（pid=" + pid + "）"}));
}

// With no launch command set, the app path alone becomes the argv. The process started is then the
// app itself, not a command that soon ends, so it is detached.
TEST_F(HealthChecksTest, LaunchWithoutLaunchCommandRunsTheAppDetached) {
    HelperSettings linuxSettings;
    linuxSettings.appPath = "/opt/lumaro/Lumaro";
    HealthChecks local({clock, log, apps, apps, prober, paths, linuxSettings, {}});
    EXPECT_TRUE(local.launchApp());
    ASSERT_EQ(apps.launches().size(), 1u);
    EXPECT_EQ(apps.launches()[0].argv, std::vector<std::string>{"/opt/lumaro/Lumaro"});
    EXPECT_TRUE(apps.launches()[0].detached);
}

TEST_F(HealthChecksTest, AnOldProcessStillFirstInTheListIsNotTheNewOne) {
    // The first live process decides: while one from before the launch is still there (a kill
    // that did not take), the launch is not confirmed.
    const int old = apps.addRunning(60);
    // The new process does appear, well within the 20 s, and still the launch counts as failed.
    apps.launchBehaviour.appearsAfter = 3.0;
    EXPECT_FALSE(checks.launchApp());
    EXPECT_NEAR(clock.slept(), 20.0, 1e-9);
    EXPECT_FALSE(log.contains("主程序已启动（pid=" + std::to_string(old) + "）"));
    // Both are running, so the false above comes from the order of the list and not from a launch
    // that did nothing.
    EXPECT_EQ(apps.runningApps().size(), 2u);
}

// A non-zero exit status is logged but does not end the wait: the full 20 s pass before the launch
// is given up.
TEST_F(HealthChecksTest, LaunchGivesUpAfterTwentySeconds) {
    apps.launchBehaviour.appearsAfter = std::nullopt;
    apps.launchBehaviour.exitStatus = 1;
    EXPECT_FALSE(checks.launchApp());
    EXPECT_NEAR(clock.slept(), 20.0, 1e-9);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"主程序不在 ⇒ 启动 /Applications/Lumaro.app",
                                                     "open 退出码 1（App 可能不在 /Applications/Lumaro.app）",
                                                     "等了 20 秒仍没看到**新的**主程序进程"}));
}

TEST_F(HealthChecksTest, LaunchFailsAtOnceWhenTheCommandCannotRun) {
    apps.launchBehaviour.cannotRun = true;
    apps.launchBehaviour.error = "No such file or directory";
    EXPECT_FALSE(checks.launchApp());
    // Nothing was started, so there is nothing to wait for; contrast the 20 s after a command that
    // ran and failed.
    EXPECT_EQ(clock.slept(), 0.0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"主程序不在 ⇒ 启动 /Applications/Lumaro.app",
                                                     "启动失败：No such file or directory"}));
}

}  // namespace
}  // namespace corvix::test
