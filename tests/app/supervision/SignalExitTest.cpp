#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>

#include "app/SignalExit.h"
#include "platform/Files.h"
#include "support/TempHome.h"

namespace {

std::string stamp(int64_t now, long offset) {
    char out[11];
    lumaroFormatSignalStamp(now, offset, out);
    return std::string(out, sizeof out);
}

TEST(SignalExitStampTest, IsTheLocalTimeOfDayInElevenBytes) {
    const struct {
        int64_t now;
        long offset;
        const char* expected;
    } cases[] = {
        {1'800'000'000 - 1'800'000'000 % 86400 + 5, 0, "[00:00:05] "},
        // 23:59:59 UTC at +8 h.
        {1'800'000'000 - 1'800'000'000 % 86400 + 86399, 8 * 3600, "[07:59:59] "},
        // 02:00:00 UTC at -5 h is the evening before.
        {1'800'000'000 - 1'800'000'000 % 86400 + 7200, -5 * 3600, "[21:00:00] "},
        {1'800'000'000 - 1'800'000'000 % 86400 + 7 * 3600 + 5 * 60 + 9, 0, "[07:05:09] "},
        // Before 1970: the remainder is negative and wraps into the day.
        {-1, 0, "[23:59:59] "},
    };
    for (const auto& c : cases) EXPECT_EQ(stamp(c.now, c.offset), c.expected) << c.now << " " << c.offset;
}

// Runs the program with the real handler, sends it `signal` and answers its exit status.
struct HandlerRun {
    int status = -1;
    std::string log;
};

HandlerRun runHandler(const TempHome& home, int signal, pid_t relauncher) {
    const std::string logPath = home / "signal_exit.log";
    platform::files::atomicWrite(logPath, "earlier\n");
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(out[0]);
        ::close(out[1]);
        const std::string pid = std::to_string(relauncher);
        ::execl(SIGNAL_EXIT_CHILD, SIGNAL_EXIT_CHILD, logPath.c_str(), "0", pid.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    size_t got = 0;
    while (got < sizeof ready) {
        const ssize_t n = ::read(out[0], ready + got, sizeof ready - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(ready, got), "ready\n");
    const int64_t before = ::time(nullptr);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    const int64_t after = ::time(nullptr);
    HandlerRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.log = platform::files::readFile(logPath).value_or("");
    // The stamp is one of the seconds the signal could have arrived in.
    if (run.log.size() >= 8 + 11) {
        const std::string written = run.log.substr(8, 11);
        bool matches = false;
        for (int64_t t = before; t <= after; ++t) matches = matches || written == stamp(t, 0);
        EXPECT_TRUE(matches) << written;
    }
    return run;
}

// A stand-in for the relauncher, our own child so its end can be seen.
pid_t startStandIn() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) ::pause();
    }
    return pid;
}

class SignalHandlerTest : public ::testing::TestWithParam<int> {};

std::string lineFor(int signal) {
    return signal == SIGINT   ? signal_exit::kSigintLine
           : signal == SIGHUP ? signal_exit::kSighupLine
                              : signal_exit::kSigtermLine;
}

TEST_P(SignalHandlerTest, AppendsItsLineKillsTheRelauncherAndExitsZero) {
    TempHome home;
    const pid_t standIn = startStandIn();
    const auto run = runHandler(home, GetParam(), standIn);
    EXPECT_EQ(run.status, 0);
    const std::string line = lineFor(GetParam());
    ASSERT_EQ(run.log.size(), 8 + 11 + line.size() + 1) << run.log;
    EXPECT_EQ(run.log.substr(0, 8), "earlier\n");
    EXPECT_EQ(run.log.substr(19), line + "\n");
    // The kill was sent before the exit; its delivery may take a moment.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(standIn, &status, WNOHANG);
        if (ended == 0) ::usleep(10'000);
    }
    ASSERT_EQ(ended, standIn) << "the relauncher outlived the app";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::kill(standIn, SIGKILL);
    ::waitpid(standIn, nullptr, 0);
}

TEST_P(SignalHandlerTest, WithoutARelauncherNothingIsKilled) {
    TempHome home;
    const pid_t bystander = startStandIn();
    const auto run = runHandler(home, GetParam(), 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.log.find(lineFor(GetParam())), std::string::npos);
    EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0);
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
}

// Reads standard error of the child until `needle` shows up (or it closes).
bool readUntil(int fd, const std::string& needle, std::string& seen) {
    char buffer[256];
    while (seen.find(needle) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// With a route the handler leaves the quit to it: its one line, the relauncher killed, the
// route told, and the program still running; a second signal adds its line and leaves the
// quit to go on.
TEST_P(SignalHandlerTest, WithARouteTheQuitRunsOutsideTheHandlerAndASecondSignalDoesNotCutItShort) {
    TempHome home;
    const pid_t standIn = startStandIn();
    const std::string logPath = home / "signal_exit.log";
    int err[2];
    int in[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(in), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        ::dup2(in[0], 0);
        ::close(err[0]);
        ::close(err[1]);
        ::close(in[0]);
        ::close(in[1]);
        const std::string pid = std::to_string(standIn);
        ::execl(SIGNAL_EXIT_CHILD, SIGNAL_EXIT_CHILD, logPath.c_str(), "0", pid.c_str(), "route",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(in[0]);
    std::string said;
    ASSERT_TRUE(readUntil(err[0], "ready\n", said)) << said;
    ::kill(child, GetParam());
    ASSERT_TRUE(readUntil(err[0], "orderly " + std::to_string(GetParam()) + "\n", said)) << said;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the handler did not leave the quit to the route";
    int standInStatus = 0;
    EXPECT_EQ(::waitpid(standIn, &standInStatus, 0), standIn);
    EXPECT_TRUE(WIFSIGNALED(standInStatus) && WTERMSIG(standInStatus) == SIGKILL);
    const std::string line = lineFor(GetParam());
    std::string log = platform::files::readFile(logPath).value_or("");
    ASSERT_EQ(log.size(), 11 + line.size() + 1) << log;
    EXPECT_EQ(log.substr(11), line + "\n");

    ::kill(child, SIGTERM);
    const std::string again = std::string(signal_exit::kAgainLine) + "\n";
    while (std::count(log.begin(), log.end(), '\n') < 2) {
        ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the second signal ended the quit: " << log;
        std::this_thread::yield();
        log = platform::files::readFile(logPath).value_or("");
    }
    EXPECT_EQ(log.substr(log.size() - again.size()), again);
    // Still running, and the route was not told twice.
    ASSERT_EQ(::write(in[1], "?", 1), 1);
    said.clear();
    EXPECT_TRUE(readUntil(err[0], "alive\n", said)) << "the second signal ended the quit: " << said;
    EXPECT_EQ(said.find("orderly"), std::string::npos) << said;
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalHandlerTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
    return info.param == SIGINT ? "SIGINT" : info.param == SIGHUP ? "SIGHUP" : "SIGTERM";
});

TEST(SignalExitPreparationTest, AnUnusableLogLeavesTheHandlerSilent) {
    TempHome home;
    // A folder where the file should be: the open fails and nothing is prepared.
    platform::files::createDirectories(home / "taken");
    lumaroPrepareSignalExitLogAt(home / "taken", 0);
    lumaroWriteSignalExit(SIGTERM);  // must not write anywhere or crash
    EXPECT_TRUE(platform::files::isDirectory(home / "taken"));
}

}  // namespace
