/*
 * Starts real children through PosixProcessRunner and checks what its ProcessResult says of
 * launch, exit status, signal, time-out and both outputs. Most tests go through the fixture's
 * sh(), which hands a script to /bin/sh with a time limit; the others build a ProcessRequest
 * themselves to set input, environment or exact arguments. The last test needs no child:
 * FakeProcessRunner answers from registered functions and records the requests.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ChildProcess.h"

namespace platform {
namespace {

struct ChildProcessTest : ::testing::Test {
    // Must stay declared before runner: members are built in declaration order, and runner is
    // constructed from this table. ToolTableRedirectsASystemTool changes the table after that and
    // expects the change to count.
    ToolPaths tools;
    PosixProcessRunner runner{tools};

    ProcessResult sh(const std::string& script, double timeout = 10.0) {
        ProcessRequest request;
        request.arguments = {"/bin/sh", "-c", script};
        request.timeoutSeconds = timeout;
        return runner.run(request);
    }
};

TEST_F(ChildProcessTest, ReportsExitStatusAndBothOutputs) {
    auto r = sh("echo out; echo err >&2; exit 3");
    EXPECT_TRUE(r.launched);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardOutput, "out\n");
    EXPECT_EQ(r.standardError, "err\n");
    EXPECT_FALSE(r.succeeded());
}

TEST_F(ChildProcessTest, ChildThatOutlivesItsTimeOutIsKilledWithItsChildren) {
    const auto start = std::chrono::steady_clock::now();
    // If only the shell died, the sleep in the background would keep the output pipes open, and a
    // runner reading to end of file would wait the full 30 s. The 10 s bound below catches that.
    auto r = sh("sleep 30 & sleep 30", 0.3);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.launched);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(ChildProcessTest, TimeOutAlsoCoversAChildThatClosedItsOutputs) {
    // Both pipes reach end of file at once while the child lives on, so a limit that covers only
    // the reading would miss the wait for its exit.
    auto r = sh("exec >/dev/null 2>&1; sleep 30", 0.3);
    EXPECT_TRUE(r.timedOut);
}

TEST_F(ChildProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // 1 MiB on each stream is more than a pipe holds by default. A runner that drained one stream
    // before the other would wait on a child that is itself blocked writing to the full one.
    auto r = sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput.size(), 1048576u);
    EXPECT_EQ(r.standardError.size(), 1048576u);
}

TEST_F(ChildProcessTest, FeedsStandardInput) {
    ProcessRequest request;
    request.arguments = {"/bin/cat"};
    // Too much for the pipes to hold, and cat writes while it reads: the input has to be fed while
    // the output is drained, or both sides block.
    request.standardInput = std::string(300000, 'x');
    auto r = runner.run(request);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput.size(), 300000u);
}

TEST_F(ChildProcessTest, ChildThatLeavesItsInputUnreadIsReportedNormally) {
    // The pipe breaks under the writer; that must end the feed, not the caller.
    ProcessRequest request;
    request.arguments = {"/bin/sh", "-c", "exit 0"};
    request.standardInput = std::string(1 << 20, 'x');
    auto r = runner.run(request);
    EXPECT_TRUE(r.launched);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.succeeded());

    // A child that reads part of its input and then exits with a status of its own.
    request.arguments = {"/bin/sh", "-c", "head -c 10 >/dev/null; exit 4"};
    // The request still carries the 1 MiB of input from above; only the arguments changed.
    r = runner.run(request);
    EXPECT_TRUE(r.launched);
    EXPECT_EQ(r.exitCode, 4);
}

TEST_F(ChildProcessTest, PassesArgumentsWithoutAShell) {
    ProcessRequest request;
    // A shell would expand $HOME and the backquotes and end the command at the semicolon. echo
    // joins its arguments with one blank, so the exact text shows that each arrived whole.
    request.arguments = {"/bin/echo", "a b", "$HOME;", "`id`"};
    auto r = runner.run(request);
    EXPECT_EQ(r.standardOutput, "a b $HOME; `id`\n");
}

TEST_F(ChildProcessTest, ToolTableRedirectsASystemTool) {
    // The program path is the key; the arguments after it pass unchanged, so echo prints them.
    tools.override("/bin/launchctl", "/bin/echo");
    ProcessRequest request;
    request.arguments = {"/bin/launchctl", "print", "gui/501"};
    auto r = runner.run(request);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.standardOutput, "print gui/501\n");
}

TEST_F(ChildProcessTest, MissingProgramIsNotLaunched) {
    ProcessRequest request;
    request.arguments = {"/nonexistent/tool"};
    auto r = runner.run(request);
    EXPECT_FALSE(r.launched);
    EXPECT_FALSE(r.succeeded());
}

TEST_F(ChildProcessTest, EnvironmentEntriesAreAdded) {
    ProcessRequest request;
    request.arguments = {"/bin/sh", "-c", "printf %s \"$LUMARO_TEST_VALUE\""};
    request.environment["LUMARO_TEST_VALUE"] = "42";
    EXPECT_EQ(runner.run(request).standardOutput, "42");
}

TEST(FakeProcessRunnerTest, AnswersPerProgramAndRecords) {
    FakeProcessRunner fake;
    fake.respond("/bin/launchctl", [](const ProcessRequest&) { return FakeProcessRunner::exited(5); });
    ProcessRequest launchctl, open;
    launchctl.arguments = {"/bin/launchctl", "print"};
    open.arguments = {"/usr/bin/open"};
    EXPECT_EQ(fake.run(launchctl).exitCode, 5);
    // Nothing was registered for this program, and the fake's answer is then exit code 0.
    EXPECT_EQ(fake.run(open).exitCode, 0);
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[0].arguments[1], "print");
}

}  // namespace
}  // namespace platform
