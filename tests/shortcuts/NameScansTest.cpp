/*
 * Checks the lists of names offered to the user: installed apps and system shortcuts. Shortcut
 * names are read from a real child process, a small bash script put in the tool's place, while
 * answers travel over a virtual executor and show up only once it is drained. The last test puts
 * the scans behind the controller and compares whole JSON replies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ShortcutsFakes.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/ItemRunner.h"
#include "shortcuts/NameScans.h"
#include "shortcuts/ShortcutsCenterController.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

class NameScansTest : public ::testing::Test {
protected:
    // Writes to the same path each time, so a second call within a test replaces the tool for
    // later scans.
    void fakeTool(const std::string& body) {
        const std::string path = log.home().path() + "/shortcuts";
        std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        tools.override("/usr/bin/shortcuts", path);
    }
    std::shared_ptr<ShortcutNameScans> make(double listTimeout = 15) {
        // The scans hold the runner weakly and don't keep it alive. The lock succeeds because the
        // fixture owns the runner for the whole test.
        std::weak_ptr<ChildItemRunner> weak = runner;
        return ShortcutNameScans::make({executor, workspace, [this] { return installed; },
                                        [weak](const std::string& path, const std::vector<std::string>& args,
                                               double timeout) { return weak.lock()->runProcess(path, args, timeout); },
                                        listTimeout});
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    ScopedLocalization chinese{executor.mainQueue()};
    // Two executors are at work: this one serves the real child processes, the virtual one above
    // carries the answers.
    platform::AsioExecutor realExecutor{1};
    platform::ToolPaths tools;
    platform::PosixProcessRunner processes{tools};
    std::shared_ptr<ChildItemRunner> runner =
        ChildItemRunner::make({realExecutor, processes, tools, nullptr, nullptr, nullptr, nullptr, "/"});
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::vector<std::string> installed;
};

TEST_F(NameScansTest, AppNamesOnceEachInTheFileBrowsersOrder) {
    workspace->setApplications({{1, "a.b", "App 10", true}, {2, "dock", "Dock", false}, {3, "x", "", true}});
    // "App 10" is in both lists and must come out once. The empty names and the Dock, whose flag
    // is false, are left out.
    installed = {"App 2", "App 10", "", "apple", "Apple"};
    std::optional<std::vector<std::string>> names;
    make()->installedAppNamesAsync([&](std::vector<std::string> got) { names = std::move(got); });
    // The callback must not run inside the call itself.
    EXPECT_FALSE(names);
    executor.runUntilIdle();
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 4u);
    // Digits are compared as numbers, so 2 comes before 10; plain text order would turn the two
    // around.
    EXPECT_EQ((*names)[0], "App 2");
    EXPECT_EQ((*names)[1], "App 10");
    // Names that differ only in case are both kept, but their order is left open.
    EXPECT_TRUE(((*names)[2] == "apple" && (*names)[3] == "Apple") ||
                ((*names)[2] == "Apple" && (*names)[3] == "apple"));
}

TEST_F(NameScansTest, ShortcutNamesDropBlankLinesAndKeepDuplicates) {
    // The script exits with 9 unless its first argument is "list", so the result also proves how
    // the tool is called.
    fakeTool("[ \"$1\" = list ] || exit 9\nprintf 'Morning\\n  \\n\\t Night \\nMorning\\n\\n'");
    EXPECT_EQ(make()->systemShortcutNames(), (std::vector<std::string>{"Morning", "Night", "Morning"}));
}

TEST_F(NameScansTest, AFailingOrHangingToolGivesNoNamesAndTheEmptyAnswer) {
    fakeTool("echo denied; exit 4");
    EXPECT_TRUE(make()->systemShortcutNames().empty());
    executor.runUntilIdle();
    // The line break at the end of the tool's output is written to the log as a backslash and an
    // "n", which keeps the entry on one line.
    EXPECT_EQ(log.count(R"(快捷指令中心：`shortcuts list` 退出码 4（denied\n))"), 1u);

    // Sleeps far longer than the half second given to make() below, so the scan has to end by
    // time-out.
    fakeTool("sleep 30");
    SentEnvelopes sent;
    platform::MemorySettings settings;
    auto center = std::make_shared<ShortcutsCenterController>(
        ShortcutsCenterController::Environment{clock, settings, sent.sender(), nullptr, make(0.5), nullptr});
    center->handle({.op = "requestShortcutNames"});
    EXPECT_EQ(sent.count(), 0u);
    executor.runUntilIdle();
    ASSERT_EQ(sent.count(), 1u);
    // A time-out looks to the user like an empty list: `ok` stays true, and only the log tells the
    // cause.
    EXPECT_EQ(
        sent.last().jsonText().value_or(""),
        R"({"items":[],"message":"Mac 的「快捷指令」里还没有指令","ok":true,"op":"shortcutNames","shortcutNames":[]})");
    EXPECT_EQ(log.count("快捷指令中心：`shortcuts list` 15 秒未返回，已中止（多半是系统自动化权限弹窗在等确认）"), 1u);

    // The scans ask for this list through a lambda, so a change made after make() still counts.
    installed = {"Kate"};
    center->handle({.op = "requestApps"});
    executor.runUntilIdle();
    EXPECT_EQ(sent.last().jsonText().value_or(""),
              R"({"apps":["Kate"],"items":[],"message":"共 1 个","ok":true,"op":"apps"})");
}

}  // namespace
