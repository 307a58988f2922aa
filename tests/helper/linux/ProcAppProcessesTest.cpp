/*
 * Checks how running copies of one executable are found in /proc and signalled. The parser is
 * tested on literal stat lines; the live tests start real processes from a private copy of sleep
 * or from a script, wait until the table lists them, and then query or signal the entries it
 * returned. An entry is identified by its pid together with its start ticks, so it goes stale when
 * either no longer matches.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "helper/ChildProcesses.h"
#include "helper/TempFolder.h"
#include "helper/linux/ProcAppProcesses.h"

namespace corvix {
namespace {

namespace fs = std::filesystem;

TEST(ProcAppProcessesTest, ParsesTheStatLine) {
    // The state is field 3 of a stat line. The 18 numbers after it fill fields 4 to 21, which puts
    // 987654 in field 22, the start time in clock ticks.
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20 21\n";
    const auto plain = ProcAppProcesses::parseStat("4242 (Lumaro) S" + tail);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->comm, "Lumaro");
    EXPECT_EQ(plain->state, 'S');
    EXPECT_EQ(plain->startTicks, 987654u);

    // A name may hold spaces and parentheses; the last ')' ends it.
    const auto odd = ProcAppProcesses::parseStat("7 (a) (Z b) Z" + tail);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->comm, "a) (Z b");
    EXPECT_EQ(odd->state, 'Z');

    // In order: empty, no parentheses, too few fields to reach the start time, a state of two
    // letters, and a name that is never closed.
    for (const std::string& bad : std::vector<std::string>{"", "4242 Lumaro S 1 2", "4242 (Lumaro) S 1 2 3",
                                                           "4242 (Lumaro) SS" + tail, "4242 (Lumaro" + tail}) {
        EXPECT_FALSE(ProcAppProcesses::parseStat(bad)) << bad;
    }
}

// Members are destroyed in reverse order, so the children object goes before the folder that holds
// their executables.
class ProcAppProcessesLive : public ::testing::Test {
protected:
    // Copying sleep gives the test an executable path that no other process on the machine runs
    // from, so the counts below are exact.
    void SetUp() override {
        app = folder.path() + "/Lumaro";
        fs::copy_file("/bin/sleep", app);
        fs::permissions(app, fs::perms::owner_all);
    }

    // The temporary stream closes at the end of its statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::string writeScript(const std::string& name) {
        const std::string path = folder.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nwhile :; do sleep 0.05; done\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Bounded: the kernel shows a new process in /proc at once, but exec takes a moment.
    static std::vector<AppProcess> waitForApps(ProcAppProcesses& table, std::size_t count) {
        // Tries for about two seconds, then returns whatever is there; callers therefore assert
        // the size before they index.
        for (int i = 0; i < 200; ++i) {
            auto apps = table.runningApps();
            if (apps.size() == count) return apps;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return table.runningApps();
    }

    test::TempFolder folder;
    test::ChildProcesses children;
    std::string app;
};

TEST_F(ProcAppProcessesLive, FindsProcessesOfTheExecutableOldestFirst) {
    ProcAppProcesses table(app);
    EXPECT_TRUE(table.runningApps().empty());
    const pid_t first = children.spawn({app, "30"});
    // The first process must be listed before the second starts, so that their start order is
    // settled.
    waitForApps(table, 1);
    const pid_t second = children.spawn({app, "30"});
    children.spawn({"/bin/sleep", "30"});  // the same program under another path is not the app
    const auto apps = waitForApps(table, 2);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, first);
    EXPECT_EQ(apps[1].pid, second);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(apps[0].launchDate);
    EXPECT_NEAR(*apps[0].launchDate, now, 5.0);
    // Equal dates are allowed, because start times are counted in ticks and two quick starts can
    // share one.
    EXPECT_LE(*apps[0].launchDate, *apps[1].launchDate);
}

TEST_F(ProcAppProcessesLive, AKilledProcessIsGoneEvenBeforeItIsReaped) {
    ProcAppProcesses table(app);
    const pid_t pid = children.spawn({app, "30"});
    const auto apps = waitForApps(table, 1);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_TRUE(table.exists(apps[0]));
    EXPECT_TRUE(table.forceQuit(apps[0]));
    // Still our unreaped child: a zombie, which must not count as running.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !table.exists(apps[0]);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(table.runningApps().empty());
    EXPECT_FALSE(table.forceQuit(apps[0]));
    // Collecting the zombie comes last, since the checks above depend on it still being in the
    // process table.
    test::ChildProcesses::reap(pid);
}

TEST_F(ProcAppProcessesLive, AQuitRequestIsSigterm) {
    ProcAppProcesses table(app);
    const pid_t pid = children.spawn({app, "30"});
    const auto apps = waitForApps(table, 1);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_TRUE(table.requestQuit(apps[0]));
    int status = 0;
    // The wait also tells the two endings apart: an ignored request would let sleep finish by
    // itself after 30 seconds with a normal exit, not a signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(ProcAppProcessesLive, AReusedPidIsNotSignalled) {
    ProcAppProcesses table(app);
    children.spawn({app, "30"});
    auto apps = waitForApps(table, 1);
    ASSERT_EQ(apps.size(), 1u);
    AppProcess stale = apps[0];
    // The same pid with another start time is what a reused pid looks like. The final check shows
    // that the real process was not hit.
    stale.startTicks += 1;
    EXPECT_FALSE(table.exists(stale));
    EXPECT_FALSE(table.forceQuit(stale));
    EXPECT_TRUE(table.exists(apps[0]));
}

TEST_F(ProcAppProcessesLive, AScriptAppCountsWhenTheKernelRanIt) {
    const std::string script = writeScript("Lumaro-script");
    ProcAppProcesses table(script);
    // The kernel runs a #! script as its interpreter with the script's path as an argument, so
    // both processes execute the same shell on the same file. Only the one started directly may be
    // listed.
    children.spawn({"/bin/sh", script});  // run by hand through an interpreter: not the app
    const pid_t direct = children.spawn({script});
    const auto apps = waitForApps(table, 1);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].pid, direct);
}

}  // namespace
}  // namespace corvix
