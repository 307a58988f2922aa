/*
 * Checks how an item becomes a child process and how its outcome becomes text for the user. The
 * static helpers come first: choice of interpreter, exit hints, environment and output text. The
 * limit on waiting children is then tested with a fake process runner on a virtual executor, and
 * the rest starts real children on a two-thread executor. runItem replies at once and delivers the
 * result later through `sent`, whereas testRun waits and returns it, so tests of launched items
 * wait for a count of envelopes before reading the last one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ShortcutsFakes.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/ItemRunner.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace {

using Invocation = ChildItemRunner::Invocation;

TEST(ShellInvocation, FirstLineInterpreterOrALoginShell) {
    // Stands in for the check on the file system, so the choice of interpreter doesn't depend on
    // what this machine has installed.
    auto executable = [](const std::string& path) { return path == "/usr/bin/env" || path == "/bin/bash"; };
    // The script is passed on unchanged, first line included, as the argument after -c; blanks
    // around the first line are trimmed only for choosing the interpreter. With env, the
    // interpreter's name goes in front. If the line names nothing, or a program that can't be
    // executed, /bin/zsh takes over as a login shell with -lc.
    struct Case {
        std::string script;
        Invocation expected;
    } cases[] = {
        {"#!/usr/bin/env bash\necho", {"/usr/bin/env", {"bash", "-c", "#!/usr/bin/env bash\necho"}}},
        {"#!/bin/bash\necho", {"/bin/bash", {"-c", "#!/bin/bash\necho"}}},
        {"  \t#!/bin/bash \t\necho", {"/bin/bash", {"-c", "  \t#!/bin/bash \t\necho"}}},
        {"#! /bin/bash\necho", {"/bin/bash", {"-c", "#! /bin/bash\necho"}}},
        {"#!/nowhere/sh\necho", {"/bin/zsh", {"-lc", "#!/nowhere/sh\necho"}}},
        {"#!\necho", {"/bin/zsh", {"-lc", "#!\necho"}}},
        {"echo hi; rm -rf \"$x\"", {"/bin/zsh", {"-lc", "echo hi; rm -rf \"$x\""}}},
        {"", {"/bin/zsh", {"-lc", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChildItemRunner::shellInvocation(c.script, executable), c.expected) << c.script;
    }
}

TEST(ShellInvocation, ExitHints) {
    // The exit status is looked at before the output: 127 keeps its own hint even when an
    // AppleScript printed -1743. The permission hint needs the AppleScript label as well as a
    // matching text, and letter case in that text doesn't matter.
    struct Case {
        int status;
        std::string output, label, expected;
    } cases[] = {
        {126, "", "", "\n\n提示：126 = 文件不可执行（缺少 +x 权限）。"},
        {127, "-1743", "AppleScript",
         "\n\n提示：127 = 找不到命令。脚本里若用了 brew / node / npm 之类，先在「试跑」里执行 `which brew` 看看路径对不对。"},
        {1, "error -1743", "AppleScript",
         "\n\n提示：这是「自动化」权限被拒（-1743）。请到 系统设置 › 隐私与安全性 › 自动化，勾选 Corvix 对目标 App "
         "的控制，然后重试。"},
        {1, "Not Allowed To Send Apple Events", "AppleScript",
         "\n\n提示：这是「自动化」权限被拒（-1743）。请到 系统设置 › 隐私与安全性 › 自动化，勾选 Corvix 对目标 App "
         "的控制，然后重试。"},
        {1, "-1743", "Shell 脚本", ""},
        {1, "", "AppleScript", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ChildItemRunner::hint(c.status, c.output, c.label), c.expected);
}

void writeFile(const std::string& path, const std::string& text) {
    // An ofstream doesn't create folders, so without this the write would fail silently.
    platform::files::createDirectories(platform::files::parentPath(path));
    std::ofstream(path) << text;
}

TEST(ChildEnvironment, SearchPathFromTheSystemListsThenTheUsualFolders) {
    TempHome home;
    const std::string root = home.path() + "/root";
    // The second entry has blanks around it and two lines hold nothing: entries are trimmed, and
    // empty ones must not reach PATH.
    writeFile(root + "/etc/paths", "/usr/bin\n  /x/first \t\n\n \n");
    // "b" is written before "a" on purpose: the result must follow the file names, not the order
    // of creation.
    writeFile(root + "/etc/paths.d/b", "/b\n");
    writeFile(root + "/etc/paths.d/a", "/a\n/usr/bin\n");
    const char* saved = std::getenv("PATH");
    // The value is copied, because the pointer from getenv may no longer be valid once PATH is set
    // anew.
    const std::string savedPath = saved ? saved : "";
    ::setenv("PATH", "/usr/bin::/inherited", 1);
    ::unsetenv("SHELL");
    auto env = ChildItemRunner::childEnvironment(root);
    ::setenv("PATH", savedPath.c_str(), 1);
    // The order is the system list, its .d files, the usual folders, then the inherited PATH. A
    // folder keeps its first place: /usr/bin stands in three of the inputs but appears once. The
    // empty part between the two colons is dropped.
    EXPECT_EQ(env["PATH"],
              "/usr/bin:/x/first:/a:/b:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
              "/usr/local/sbin:" +
                  home.path() + "/.local/bin:" + home.path() + "/bin:/bin:/usr/sbin:/sbin:/inherited");
    EXPECT_EQ(env["HOME"], home.path());
    EXPECT_EQ(env["SHELL"], "/bin/zsh");
    // These two depend on the machine, so the test asks only that they are filled.
    EXPECT_FALSE(env["USER"].empty());
    EXPECT_FALSE(env["LANG"].empty());

    // No lists at all: the usual folders only.
    auto bare = ChildItemRunner::childEnvironment(home.path() + "/missing");
    // Only the beginning is compared, as the inherited PATH, restored by now, ends up further
    // back.
    EXPECT_TRUE(bare["PATH"].starts_with("/opt/homebrew/bin:"));
}

TEST(OutputText, FourHundredCharactersKeptWholeOneMoreCut) {
    const std::string combined = "e\xCC\x81";  // one character of two code points
    // That makes 1 + 399 = 400 characters, but 401 code points and 402 bytes, so a limit counted
    // in either of those units would cut this text.
    const std::string fourHundred = combined + std::string(399, 'a');
    EXPECT_EQ(ChildItemRunner::shortened(fourHundred, "…"), fourHundred);
    EXPECT_EQ(ChildItemRunner::shortened(fourHundred + "b", "…"), fourHundred + "…");
    // A byte that isn't valid UTF-8 makes the whole output unreadable when the output is shorter
    // than the cap.
    EXPECT_EQ(ChildItemRunner::decodedOutput("ok\xFF"), "");
    // Cut at the cap inside a character: the cut character goes, the rest is text.
    std::string capped(ChildItemRunner::kOutputLimit - 1, 'a');
    // 0xE4 opens a three-byte character and brings the length to exactly the cap, so the broken
    // end is taken for the result of the cut.
    capped += "\xE4";
    EXPECT_EQ(ChildItemRunner::decodedOutput(capped), std::string(ChildItemRunner::kOutputLimit - 1, 'a'));
}

// The launched children waiting for a slot are bounded: past 64 a run is refused with the busy
// text and starts nothing; once the queue drains, runs are taken again.
TEST(LaunchedChildren, AtMostSixtyFourWaitAndTheRestAreRefusedAsBusy) {
    struct Case {
        int launched;
        int accepted;
    };
    // The values stand on both sides of the limit: 64 are all taken, while with 65 one is refused
    // and with 200 it is 136.
    const Case cases[] = {{4, 4}, {63, 63}, {64, 64}, {65, 64}, {200, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launched);
        LogCapture log;
        TempHome home;
        platform::TestClock clock;
        platform::VirtualExecutor executor{clock};
        platform::FakeProcessRunner processes;
        processes.respondDefault(
            [](const platform::ProcessRequest&) { return platform::FakeProcessRunner::exited(0); });
        platform::ToolPaths tools;
        SentEnvelopes sent;
        auto runner = ChildItemRunner::make({executor, processes, tools, nullptr, nullptr,
                                             [] { return std::vector<ShortcutsCenterItem>{}; }, sent.sender(),
                                             home.path() + "/root"});
        ShortcutsCenterItem item;
        item.id = "s";
        item.name = "S";
        item.kind = "shell";
        item.script = "#!/bin/sh\ntrue";
        int accepted = 0;
        int refused = 0;
        // The virtual executor runs nothing until it is drained, so no accepted child leaves the
        // queue during this loop and the count of waiting ones is exact.
        for (int i = 0; i < c.launched; ++i) {
            const std::string reply = runner->runItem(item);
            if (reply == "已启动「Shell 脚本」，跑完会再回一条结果") {
                ++accepted;
            } else {
                EXPECT_EQ(reply, "Mac 正忙（还有 64 条没跑完），这条先跳过了");
                ++refused;
            }
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(refused, c.launched - c.accepted);
        EXPECT_EQ(runner->waitingChildren(), static_cast<size_t>(c.accepted));
        EXPECT_EQ(log.count("快捷指令中心：已有 64 个子进程在排队，「Shell 脚本」没有启动"),
                  static_cast<size_t>(c.launched - c.accepted))
            << log.dump();
        executor.runUntilIdle();
        EXPECT_EQ(runner->waitingChildren(), 0u);
        // The fake runner saw one request for each accepted run, which shows that the refused ones
        // never got as far as a process.
        EXPECT_EQ(processes.requests().size(), static_cast<size_t>(c.accepted));
        EXPECT_EQ(sent.count(), static_cast<size_t>(c.accepted));
        // The limit counts children that wait now, not runs since the start, so an empty queue
        // takes the next one.
        EXPECT_EQ(runner->runItem(item), "已启动「Shell 脚本」，跑完会再回一条结果");
        executor.runUntilIdle();
        EXPECT_EQ(sent.count(), static_cast<size_t>(c.accepted) + 1);
    }
}

// Real children through the real process runner and executor.
class RealChildren : public ::testing::Test {
protected:
    // The two limits are separate: the first is for launched runs, the second for testRun. A test
    // that needs a time-out passes shorter ones.
    std::shared_ptr<ChildItemRunner> make(double runTimeout = 60, double testTimeout = 20) {
        return ChildItemRunner::make({executor, processes, tools, nullptr, nullptr,
                                      [] { return std::vector<ShortcutsCenterItem>{}; }, sent.sender(),
                                      home.path() + "/root", runTimeout, testTimeout});
    }
    static ShortcutsCenterItem shell(const std::string& script) {
        ShortcutsCenterItem item;
        item.id = "s";
        item.name = "S";
        item.kind = "shell";
        // The first line names bash, so these tests don't need the zsh that would otherwise run
        // the script.
        item.script = "#!/bin/bash\n" + script;
        return item;
    }
    bool waitFor(size_t count, double seconds = 5) {
        // Asks for at least `count` envelopes, so a result that arrives early doesn't make the
        // wait fail.
        return lumaro::test::eventually([&] { return sent.count() >= count; }, seconds);
    }

    TempHome home;
    platform::AsioExecutor executor{2};
    platform::ToolPaths tools;
    // Built from `tools`, which therefore has to be declared before it.
    platform::PosixProcessRunner processes{tools};
    SentEnvelopes sent;
};

TEST_F(RealChildren, ARunAnswersStartedThenTheResultWithErrorLinesInOrder) {
    auto runner = make();
    EXPECT_EQ(runner->runItem(shell("echo one; echo two >&2; echo three")), "已启动「Shell 脚本」，跑完会再回一条结果");
    ASSERT_TRUE(waitFor(1));
    auto answer = sent.last();
    EXPECT_EQ(answer.op, "ack");
    EXPECT_TRUE(answer.ok);
    // The line from standard error stands between the other two, so both streams must be read as
    // one; two separate pipes would lose the order.
    EXPECT_EQ(answer.message, "✅ 「Shell 脚本」执行成功：\none\ntwo\nthree");
}

TEST_F(RealChildren, ExitCodesAndTheirHints) {
    auto runner = make();
    runner->runItem(shell("exit 127"));
    ASSERT_TRUE(waitFor(1));
    // The label may stay empty here, as the hint for 127 doesn't depend on it.
    EXPECT_EQ(sent.last().message, "❌ 「Shell 脚本」退出码 127：\n（没有输出）" + ChildItemRunner::hint(127, "", ""));
    // `ok` stays true for a failed script; the failure is told in the message alone.
    EXPECT_TRUE(sent.last().ok);
    EXPECT_EQ(runner->testRun(shell("echo bad; exit 3")), "❌ 试跑失败（退出码 3）：\nbad");
    EXPECT_EQ(runner->testRun(shell("true")), "✅ 试跑成功（没有任何输出）");
}

TEST_F(RealChildren, LongOutputIsCutAtFourHundredCharacters) {
    auto runner = make();
    // The format %.0s prints nothing of its argument, so the second printf writes one "a" per
    // number from seq, 399 in all. With the accented "e" that is exactly 400 characters.
    const std::string exact = "printf 'e\\xcc\\x81'; printf 'a%.0s' $(seq 399)";
    EXPECT_EQ(runner->testRun(shell(exact)), "✅ 试跑成功：\ne\xCC\x81" + std::string(399, 'a'));
    // A test run and a launched run mark the cut with different words, so both are checked.
    EXPECT_EQ(runner->testRun(shell(exact + "; printf b")),
              "✅ 试跑成功：\ne\xCC\x81" + std::string(399, 'a') + "…（输出被截断）");
    runner->runItem(shell(exact + "; printf b"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(sent.last().message, "✅ 「Shell 脚本」执行成功：\ne\xCC\x81" + std::string(399, 'a') + "…（输出已截断）");
}

TEST_F(RealChildren, BigOutputsPassAndAreCapped) {
    auto runner = make();
    // 200 KiB is more than a Linux pipe holds by default, so the output has to be read while the
    // child runs; otherwise the child would block in its write and hit the time limit.
    auto [status, output] = runner->runProcess("/bin/bash", {"-c", "head -c 204800 /dev/zero | tr '\\0' a"}, 20);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.size(), 204800u);
    // Past the cap the output still has to be read and thrown away. If the pipe were closed
    // instead, tr would fail on its next write and the status would not be 0.
    auto [bigStatus, big] = runner->runProcess("/bin/bash", {"-c", "head -c 10485760 /dev/zero | tr '\\0' a"}, 20);
    EXPECT_EQ(bigStatus, 0);
    EXPECT_EQ(big.size(), ChildItemRunner::kOutputLimit);
    // A program that can't be started gives status -1 and a text instead of output.
    EXPECT_EQ(runner->runProcess("/nowhere/tool", {}, 5), (std::pair<int, std::string>{-1, "启动失败：/nowhere/tool"}));
}

// Polls for up to about two seconds (100 x 20 ms), since a killed process may take a moment to
// vanish.
bool processGone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        // Signal 0 sends nothing and only asks whether the process can be reached.
        if (::kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may hold ")" itself, so the search starts
        // from the end. In "12 (sleep) Z" the state is two places after the last ")". A zombie
        // counts as gone: it has ended and only waits to be reaped by its parent.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(RealChildren, ATimeOutEndsTheWholeGroupEvenWhenTermIsIgnored) {
    auto runner = make(1.0, 1.0);
    const std::string pidFile = home.path() + "/grandchild";
    // An ignored signal stays ignored in child processes, so neither the shell nor the sleep
    // reacts to TERM, and only KILL ends them. The sleep runs in the background and writes its pid
    // to a file, which lets the test look for it after the shell is dead.
    const std::string script = "trap '' TERM; sleep 100 & echo $! > '" + pidFile + "'; while true; do sleep 0.05; done";
    // The texts name the default limits of 20 and 60 seconds, although both are one second here.
    EXPECT_EQ(runner->testRun(shell(script)), "⏱ 试跑超时（20 秒）——脚本可能卡住不动了");
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    // Needed before the pid is used: kill with pid 0 addresses the test's own process group, so
    // the check below would never see it gone.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));

    runner->runItem(shell(script));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(sent.last().message, "⏱ 「Shell 脚本」跑了 60 秒还没结束，已中止（多半是在等输入或开着的窗口）");
    EXPECT_TRUE(sent.last().ok);
}

TEST_F(RealChildren, ABackgroundJobHoldingTheOutputIsNoTimeOut) {
    auto runner = make();
    const auto began = std::chrono::steady_clock::now();
    // The sleep inherits the output pipe and keeps it open for four seconds. The result must come
    // when the shell exits, not when the pipe closes; the bound of two seconds below tells the two
    // apart.
    runner->runItem(shell("sleep 4 & echo left"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2.0);
    EXPECT_EQ(sent.last().message, "✅ 「Shell 脚本」执行成功：\nleft");
}

TEST_F(RealChildren, AFifthLaunchedChildWaitsForAFreeSlot) {
    auto runner = make();
    for (int i = 0; i < 5; ++i) runner->runItem(shell("sleep 0.6"));
    // The four slots take theirs at once; the fifth waits until a child ends.
    lumaro::test::eventually([&] { return runner->waitingChildren() == 1; }, 5);
    EXPECT_EQ(runner->waitingChildren(), 1u);
    EXPECT_EQ(sent.count(), 0u);
    ASSERT_TRUE(waitFor(4));
    // The fifth starts only after one of the first four has ended, so its result comes about 0.6
    // seconds after theirs.
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(runner->waitingChildren(), 0u);
}

TEST_F(RealChildren, SystemItemsNeedTheShortcutsTool) {
    auto runner = make();
    // The override comes after make(), so the runner has to look the path up when it runs the
    // item.
    tools.override("/usr/bin/shortcuts", home.path() + "/no-such-tool");
    ShortcutsCenterItem item;
    item.kind = "system";
    // A name of blanks counts as empty. It is reported before the absent tool, though both
    // problems exist at this point.
    item.systemName = "  ";
    EXPECT_EQ(runner->runItem(item), "还没填 macOS 快捷指令的名字");
    item.systemName = "Morning";
    EXPECT_EQ(runner->runItem(item), "这台 Mac 没有 /usr/bin/shortcuts（需要 macOS 12 或更高）");
    EXPECT_EQ(runner->testRun(item), "这台 Mac 没有 /usr/bin/shortcuts（需要 macOS 12 或更高）");

    // The name reaches the tool as one argument of its own.
    const std::string fake = home.path() + "/shortcuts";
    // printf repeats its format for each argument, so the bars in the output show where one
    // argument ends: "run|a; rm -rf ~|" means exactly two.
    writeFile(fake, "#!/bin/bash\nprintf '%s|' \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
    tools.override("/usr/bin/shortcuts", fake);
    // The outer blanks are trimmed, while the semicolon and the tilde arrive as they are, since no
    // shell reads the name.
    item.systemName = " a; rm -rf ~ ";
    EXPECT_EQ(runner->testRun(item), "✅ 试跑成功：\nrun|a; rm -rf ~|");
    item.kind = "other";
    EXPECT_EQ(runner->runItem(item), "认不出的类型「other」，没有执行");
    EXPECT_EQ(runner->testRun(item), "认不出的类型「other」");
}

TEST_F(RealChildren, BuiltinsGoToTheActionsStandIn) {
    auto runner = make();
    ShortcutsCenterItem item;
    item.kind = "builtin";
    item.builtin = "work";
    // With the null arguments that make() passes, even "work" gets the answer for an unknown
    // builtin.
    EXPECT_EQ(runner->runItem(item), "认不出的内置指令「work」");
    EXPECT_EQ(runner->testRun(item), "认不出的内置指令「work」");
    item.kind = "shell";
    // A script of blanks and line breaks is refused before any child is started.
    item.script = " \n ";
    EXPECT_EQ(runner->runItem(item), "脚本是空的");
}

}  // namespace
