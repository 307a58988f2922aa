#include <gtest/gtest.h>

#include <csignal>

#include "platform/DetachedProcess.h"
#include "platform/ToolPaths.h"
#include "support/Eventually.h"
#include "update/AppUpdateInstallerPolicy.h"
#include "update/SwapTree.h"

namespace update {
namespace {

// The swap script under /bin/sh, with a stand-in old process and stand-in builds.
class SwapScriptTest : public ::testing::Test {
protected:
    // The old and new builds differ in their data file and in the word they write when started, so
    // files and launch can be checked separately.
    SwapScriptTest() : spawner(tools) {
        SwapTree::writeStandIn(tree.path("install/bin"), "old");
        SwapTree::write(tree.path("install/bin/data"), "old data");
        SwapTree::writeStandIn(tree.path("work/contents/Lumaro"), "new");
        SwapTree::write(tree.path("work/contents/Lumaro/data"), "new data");
        SwapTree::write(tree.path("work/update.tar.gz"), "archive");
        scriptTools.systemctl = "/bin/true";  // never the session's real services
    }

    // Runs the script while a stand-in old process lives; ends that process, then waits for
    // the script.
    void runScript() {
        // This process has to exist before the script is written, since its pid becomes part of
        // the text. Its 30 seconds leave room for the checks below before it would end by itself.
        auto old = spawner.spawn({.arguments = {"/bin/sleep", "30"}}, nullptr);
        ASSERT_TRUE(old);
        const std::string script = tree.path("work/apply.sh");
        // The script lies in the work directory, which it is expected to remove, so it deletes its
        // own file as well.
        SwapTree::write(script,
                        AppUpdateInstallerPolicy::buildSwapScript(old->pid(), tree.path("work/contents/Lumaro"),
                                                                  tree.path("install/bin"), tree.path("work"),
                                                                  tree.path("work/update.tar.gz"), script, scriptTools),
                        0700);
        auto child = spawner.spawn({.arguments = {"/bin/sh", script}}, nullptr);
        ASSERT_TRUE(child);
        // The swap waits for the old process.
        EXPECT_TRUE(child->isRunning());
        // With the old process alive nothing may have been replaced yet.
        EXPECT_EQ(SwapTree::read(tree.path("install/bin/data")), "old data");
        old->kill(SIGTERM);
        // The ended child must be reaped: until then its pid still exists, and a script watching
        // that pid could go on waiting.
        old->wait();
        child->wait();
    }

    // The build is launched detached, so it may write this file after the script has ended. Tests
    // therefore poll until it has content.
    std::string started() const { return SwapTree::read(tree.path("install/bin/Lumaro.started")); }

    SwapTree tree;
    platform::ToolPaths tools;
    platform::PosixProcessSpawner spawner;
    SwapScriptTools scriptTools;
};

TEST_F(SwapScriptTest, SwapsOnceTheOldProcessExitsAndCleansUp) {
    runScript();
    EXPECT_EQ(SwapTree::read(tree.path("install/bin/data")), "new data");
    // Neither the staged copy nor the backup may stay beside the install, and the work directory
    // goes too.
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-new")));
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-old")));
    EXPECT_FALSE(SwapTree::exists(tree.path("work")));
    ASSERT_TRUE(lumaro::test::eventually([&] { return !started().empty(); }));
    EXPECT_EQ(started(), "new\n");
}

TEST_F(SwapScriptTest, AFailingCopyLeavesTheOldBuild) {
    // With /bin/false as the copy tool the staging fails before the installed directory is
    // touched, so there is nothing to restore, only to clean up.
    scriptTools.copy = "/bin/false";
    runScript();
    EXPECT_EQ(SwapTree::read(tree.path("install/bin/data")), "old data");
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-new")));
    EXPECT_FALSE(SwapTree::exists(tree.path("work")));
    ASSERT_TRUE(lumaro::test::eventually([&] { return !started().empty(); }));
    EXPECT_EQ(started(), "old\n");  // the old version is reopened
}

TEST_F(SwapScriptTest, AFailingLastMoveRestoresTheBackup) {
    // A mv that refuses only the move of the staged copy into place.
    const std::string mv = tree.path("tools/mv");
    SwapTree::write(mv, "#!/bin/sh\ncase \"$2\" in *.corvx-new) exit 1;; esac\nexec /bin/mv \"$@\"\n", 0755);
    scriptTools.move = mv;
    runScript();
    // By the time of the failure the old build had already been moved away, so finding its data
    // here shows that the backup was moved back.
    EXPECT_EQ(SwapTree::read(tree.path("install/bin/data")), "old data");
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-new")));
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-old")));
    ASSERT_TRUE(lumaro::test::eventually([&] { return !started().empty(); }));
    EXPECT_EQ(started(), "old\n");
}

}  // namespace
}  // namespace update
