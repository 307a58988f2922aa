/*
 * Starts real shell processes through the launcher and checks both ways of running them. With the
 * second argument false the call waits and returns the command's exit status; with it true the
 * program runs on and has to be observed from outside. The detached test does that through a
 * report file, which the script writes about itself and the test then polls for.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "helper/TempFolder.h"
#include "helper/linux/PosixAppLauncher.h"

namespace corvix {
namespace {

// Polls up to 300 times, 10 ms apart, so about three seconds. A trailing newline marks a complete
// report; on a timeout the empty result leaves the caller's pid at 0, which fails its assertion.
std::string readWhenWritten(const std::string& path) {
    // The detached program runs on its own; give it a bounded moment to write.
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(PosixAppLauncherTest, AWaitedCommandReportsItsExitStatus) {
    PosixAppLauncher launcher;
    const auto ok = launcher.run({"/bin/sh", "-c", "exit 0"}, false);
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exitStatus, 0);
    const auto failed = launcher.run({"/bin/sh", "-c", "exit 3"}, false);
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exitStatus, 3);
}

TEST(PosixAppLauncherTest, AProgramThatIsNotThereCannotBeStarted) {
    PosixAppLauncher launcher;
    for (const bool detached : {false, true}) {
        const auto outcome = launcher.run({"/nonexistent/Lumaro"}, detached);
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(outcome.error, "No such file or directory");
    }
    EXPECT_FALSE(launcher.run({}, false).started);
}

TEST(PosixAppLauncherTest, ADetachedAppRunsInItsOwnSessionWithoutTheHelpersDescriptors) {
    test::TempFolder folder;
    const std::string report = folder.path() + "/report";
    // Stands for a descriptor such as the lock or the listener, opened without close-on-exec.
    // A high number, so that the shell's own descriptors cannot take its place.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int leaked = ::dup2(opened, 200);
    ::close(opened);
    ASSERT_EQ(leaked, 200);
    PosixAppLauncher launcher;
    // Field 6 of /proc/PID/stat is the session id. The mv makes the report appear whole, and exec
    // keeps the reported pid for the sleep, so the process can still be killed by that number.
    const std::string script =
        "echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/1) "
        "$(test -e /proc/$$/fd/" +
        std::to_string(leaked) + " && echo leaked || echo clean) > " + report + ".tmp; mv " + report + ".tmp " +
        report + "; exec sleep 30";
    const auto outcome = launcher.run({"/bin/sh", "-c", script + "\n"}, true);
    ::close(leaked);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exitStatus, 0);

    const std::string text = readWhenWritten(report);
    std::istringstream fields(text);
    pid_t pid = 0;
    pid_t session = 0;
    std::string stdoutTarget;
    std::string descriptors;
    fields >> pid >> session >> stdoutTarget >> descriptors;
    // This must stop the test before the kill: pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0) << text;
    ::kill(pid, SIGKILL);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(stdoutTarget, "/dev/null");
    EXPECT_EQ(descriptors, "clean");
}

}  // namespace
}  // namespace corvix
