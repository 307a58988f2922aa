// The restart under the real /bin/sh: the app's path reaches the starter as one argument, and
// only once the old process has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "platform/DetachedProcess.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "ui/onboarding/MacOnboarding.h"

namespace {

using lumaro::test::eventually;

// Declaration order matters: executor is built on clock and spawner on tools, so both must come
// after what they refer to.
class RestartShellTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    platform::MemorySettings settings;
    platform::ToolPaths tools;
    platform::PosixProcessSpawner spawner{tools};
    int terminations = 0;

    // The result keeps pointers to the fixture's spawner, tools and queue and must not outlive it.
    // Ending the app is replaced by a counter, since a real exit would take the test process with
    // it.
    MacOnboarding onboardingFor(const std::string& app, pid_t oldProcess) {
        return MacOnboarding(MacOnboarding::Environment{settings,
                                                        [](const std::string&) { return std::nullopt; },
                                                        {"Lumaro"},
                                                        [] { return false; },
                                                        [] { return false; },
                                                        &spawner,
                                                        &tools,
                                                        app,
                                                        oldProcess,
                                                        &executor.mainQueue(),
                                                        [this] { ++terminations; }});
    }
};

TEST_F(RestartShellTest, TheAppPathArrivesWholeAfterTheOldProcessHasGone) {
    // Spaces, quotes, $HOME and backticks would all be altered if the path were pasted into shell
    // text instead of being passed as an argument.
    const std::string folder = log.home().path() + "/Apps \"quoted\" $HOME 'x' `id`";
    ASSERT_TRUE(platform::files::createDirectories(folder));
    const std::string app = folder + "/Lumaro $1 ;";
    const std::string record = log.home().path() + "/setsid-arguments";
    // The stand-in starter writes its arguments one a line, then whether the old one is gone.
    const std::string fakeSetsid = log.home().path() + "/fake setsid";
    // Writing to a .part file and renaming it means the record appears complete, so polling for
    // its existence cannot catch a half-written one.
    ASSERT_TRUE(platform::files::atomicWrite(
        fakeSetsid,
        "#!/bin/sh\n"
        "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
        "  if kill -0 \"$LUMARO_TEST_OLD_PID\" 2>/dev/null; then echo alive; else echo gone; fi\n"
        "} > \"$LUMARO_TEST_RECORD.part\" && mv \"$LUMARO_TEST_RECORD.part\" \"$LUMARO_TEST_RECORD\"\n",
        0755));
    tools.override(MacOnboarding::kSetsid, fakeSetsid);

    platform::SpawnRequest sleeper;
    sleeper.arguments = {"/bin/sleep", "30"};
    std::string error;
    auto old = spawner.spawn(sleeper, &error);
    ASSERT_TRUE(old) << error;
    ::setenv("LUMARO_TEST_OLD_PID", std::to_string(old->pid()).c_str(), 1);
    ::setenv("LUMARO_TEST_RECORD", record.c_str(), 1);

    auto onboarding = onboardingFor(app, old->pid());
    // The shell inherits the environment as it is when spawned, so both variables are set before
    // this call and cleared right after it.
    onboarding.relaunch();
    ::unsetenv("LUMARO_TEST_OLD_PID");
    ::unsetenv("LUMARO_TEST_RECORD");

    // Still waiting while the old one runs.
    EXPECT_FALSE(eventually([&] { return platform::files::exists(record); }, 0.4));
    old->kill(SIGTERM);
    // A killed child stays a zombie until it is waited for, and kill -0 still succeeds on a
    // zombie, so the script could otherwise go on seeing the old process.
    old->wait();
    ASSERT_TRUE(eventually([&] { return platform::files::exists(record); }, 10.0));
    // One line between "-f" and "gone" proves the path came as a single argument; a split at its
    // spaces would give more lines.
    EXPECT_EQ(platform::files::readFile(record), "-f\n" + app + "\ngone\n");

    // Termination is judged in virtual time, apart from the real seconds spent polling above.
    executor.advance(0.3);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(log.countStartingWith("引导：点中「立即重启」→ 退出后由 shell 拉起 " + app), 1u);
}

TEST_F(RestartShellTest, AShellThatCannotStartIsLoggedAndNothingEnds) {
    tools.override(MacOnboarding::kShell, log.home().path() + "/no-shell-here");
    auto onboarding = onboardingFor("/opt/Lumaro/Lumaro", ::getpid());
    onboarding.relaunch();
    // Far beyond the 0.3 s allowed above, so a termination that was merely late would still be
    // counted.
    executor.advance(5);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(log.count("引导：重启的 shell 起不来 No such file or directory"), 1u) << log.dump();
}

}  // namespace
