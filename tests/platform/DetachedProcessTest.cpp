/*
 * Checks the runner's merged output, and the spawner whose children go on after the call that
 * started them. Unlike run(), spawn() returns a handle at once, and the caller uses it to ask for
 * the pid, signal the child and wait for its end. Failures to start come back as text, in
 * launchError or through the error pointer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/DetachedProcess.h"
#include "platform/Files.h"
#include "support/TempHome.h"

namespace platform {
namespace {

TEST(ProcessRunnerMergeTest, MergedOutputKeepsTheOrderOfBothStreams) {
    ToolPaths tools;
    PosixProcessRunner runner(tools);
    ProcessRequest request;
    request.arguments = {"/bin/sh", "-c", "echo one; echo two >&2; echo three"};
    // Both streams land in standardOutput. Read from two separate pipes, the place of "two"
    // between the other lines would be lost.
    request.mergeOutput = true;
    const auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "one\ntwo\nthree\n");
    EXPECT_EQ(result.standardError, "");

    request.arguments = {"/nonexistent/tool"};
    const auto missing = runner.run(request);
    EXPECT_FALSE(missing.launched);
    EXPECT_FALSE(missing.launchError.empty());
}

TEST(PosixProcessSpawnerTest, RunsOnItsOwnWithTheGivenOutputsAndArguments) {
    TempHome home;
    ToolPaths tools;
    // This program is known only to the table, so the spawn works only if the spawner looks paths
    // up there.
    tools.override("/usr/bin/lumaro-test-tool", "/bin/sh");
    PosixProcessSpawner spawner(tools);
    const std::string outPath = home / "out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    SpawnRequest request;
    // The argument reaches the script as $1, whatever it holds.
    request.arguments = {"/usr/bin/lumaro-test-tool", "-c", "printf '%s|' \"$1\"; echo err >&2; read x; echo \"[$x]\"",
                         "arg0", "a $(b) `c`"};
    // Both outputs share one open file, so their lines follow each other in the order written. The
    // test closes its own descriptor after the spawn, and the child goes on writing.
    request.standardOutput = out;
    request.standardError = out;
    std::string error;
    auto child = spawner.spawn(request, &error);
    ::close(out);
    ASSERT_TRUE(child) << error;
    EXPECT_GT(child->pid(), 0);
    // The file is complete only after the child has ended, so the wait comes before the read.
    child->wait();
    EXPECT_FALSE(child->isRunning());
    // Input is the null device: the read finds nothing.
    EXPECT_EQ(files::readFile(outPath), "a $(b) `c`|err\n[]\n");
}

TEST(PosixProcessSpawnerTest, AChildRunsUntilKilledAndIsReapedOnce) {
    ToolPaths tools;
    PosixProcessSpawner spawner(tools);
    std::string error;
    auto child = spawner.spawn({{"/bin/sleep", "30"}}, &error);
    ASSERT_TRUE(child) << error;
    EXPECT_TRUE(child->isRunning());
    child->kill(SIGKILL);
    // kill only sends the signal; the wait collects the child, after which isRunning is certain to
    // be false.
    child->wait();
    EXPECT_FALSE(child->isRunning());
    child->kill(SIGKILL);  // reaped: its pid is not signalled again
    // Nothing is left to collect, so a second wait has to return instead of blocking.
    child->wait();

    EXPECT_FALSE(spawner.spawn({{"/nonexistent/program"}}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform
