/*
 * Switches the main display of a simulated arrangement and puts the former layout back. A
 * successful setMain records the layout it found, and restore uses that recording and then drops
 * it. The tests change the simulator directly in between, to stand for displays that are
 * unplugged, rebuilt or refuse a change. The main display is the one at the origin, so the results
 * are read from the bounds.
 */
#include <gtest/gtest.h>

#include <memory>

#include "display/service/MacPrimaryDisplay.h"
#include "platform/sim/SimDisplayArrangement.h"
#include "support/LogCapture.h"

namespace {

// A 1440 x 900 main display (1) and a virtual display (2) of 1092 x 818 points to its right.
class MacPrimaryDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim->addDisplay(1, {0, 0, 1440, 900});
        sim->addDisplay(2, {1440, 0, 1092, 818});
    }
    // Takes the lines still on their way before forgetting them.
    void clearLogs() {
        logs.lines();
        logs.clear();
    }
    platform::Rect bounds(uint32_t id) { return sim->bounds(id); }

    LogCapture logs;
    // Declared before `primary`, which is built from it; members are initialised in order of
    // declaration.
    std::shared_ptr<platform::SimDisplayArrangement> sim = std::make_shared<platform::SimDisplayArrangement>();
    MacPrimaryDisplay primary{sim};
};

// An unknown display fails, whereas one that is already main succeeds without a change. In neither
// case may a recording or a completed configuration remain.
TEST_F(MacPrimaryDisplayTest, UnknownOrAlreadyMainDisplaysRecordNothing) {
    EXPECT_FALSE(primary.setMain(0));
    EXPECT_FALSE(primary.setMain(9));
    EXPECT_EQ(logs.count("🖥 主显示器：这块屏还没建好（displayID=9）⇒ 无法设为主屏"), 1u)
        << logs.dump();
    EXPECT_TRUE(primary.setMain(1));
    EXPECT_EQ(logs.count("🖥 主显示器：这块屏已经是主显示器，无需改动"), 1u);
    EXPECT_FALSE(primary.hasSavedLayout());
    EXPECT_TRUE(sim->completions().empty());
}

// The target moves to the origin and the former main display to x = 1092, the target's width, so
// the two still touch without overlapping.
TEST_F(MacPrimaryDisplayTest, SetMainPutsTheFormerMainRightOfItAndRestoreUndoesIt) {
    ASSERT_TRUE(primary.setMain(2));
    EXPECT_TRUE(primary.isMain(2));
    EXPECT_FALSE(primary.isMain(0));
    EXPECT_EQ(bounds(2), (platform::Rect{0, 0, 1092, 818}));
    EXPECT_EQ(bounds(1), (platform::Rect{1092, 0, 1440, 900}));
    EXPECT_EQ(sim->completions().back().scope, platform::ConfigureScope::forSession);
    EXPECT_EQ(
        logs.count(
            "🖥 主显示器：✅ 已把虚拟屏 2 设为主显示器（原主屏 1 移到 1092pt 处；快照里 2 块屏）"),
        1u)
        << logs.dump();
    ASSERT_TRUE(primary.restore());
    EXPECT_TRUE(primary.isMain(1));
    EXPECT_EQ(bounds(1), (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(bounds(2), (platform::Rect{1440, 0, 1092, 818}));
    EXPECT_FALSE(primary.hasSavedLayout());
    EXPECT_EQ(logs.count("🖥 主显示器：已还原上一次的显示器排列（1 块屏）"), 1u) << logs.dump();
}

// After the first switch display 1 stands at x = 1092. Recording again at the second switch would
// make restore return to that layout instead of the original one.
TEST_F(MacPrimaryDisplayTest, ASecondSwitchKeepsTheFirstRecording) {
    sim->addDisplay(3, {2532, 0, 800, 600});
    ASSERT_TRUE(primary.setMain(2));
    ASSERT_TRUE(primary.setMain(3));
    ASSERT_TRUE(primary.restore());
    EXPECT_EQ(bounds(1), (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(bounds(2), (platform::Rect{1440, 0, 1092, 818}));
    EXPECT_EQ(bounds(3), (platform::Rect{2532, 0, 800, 600}));
}

TEST_F(MacPrimaryDisplayTest, ARebuiltVirtualDisplayGoesBackToTheRecordedPlace) {
    ASSERT_TRUE(primary.setMain(2));
    sim->removeDisplay(2);
    sim->addDisplay(5, {1440, 0, 1092, 818});
    // The callback names the virtual display of the moment. The place recorded for display 2, x =
    // 1440, is therefore given to display 5.
    ASSERT_TRUE(primary.restore([] { return 5u; }));
    EXPECT_EQ(bounds(5).x, 1440);
    EXPECT_EQ(bounds(1).x, 0);
    // With the promoted display gone the next switch records afresh.
    ASSERT_TRUE(primary.setMain(5));
    sim->removeDisplay(5);
    sim->addDisplay(6, {1440, 0, 1092, 818});
    // Removes the lines of the earlier switches, so that the count covers the last one only.
    clearLogs();
    ASSERT_TRUE(primary.setMain(6));
    EXPECT_EQ(
        logs.count("🖥 主显示器：勾选前的快照已失效（那块屏不在了）⇒ 重新记录一份"), 1u)
        << logs.dump();
}

// The recording names display 1 as main, but it is gone, so restore has to put another display at
// the origin.
TEST_F(MacPrimaryDisplayTest, WithTheFormerMainUnpluggedAnotherDisplayBecomesMain) {
    sim->addDisplay(3, {2532, 0, 800, 600});
    ASSERT_TRUE(primary.setMain(2));
    sim->removeDisplay(1);
    ASSERT_TRUE(primary.restore());
    EXPECT_EQ(bounds(3).x, 0);
    EXPECT_EQ(bounds(3).y, 0);
    EXPECT_TRUE(primary.isMain(3));
}

TEST_F(MacPrimaryDisplayTest, RestoreWithoutARecording) {
    // The virtual display is main without a recording: the first other display takes over.
    sim->removeDisplay(1);
    // Removing and adding again moves the displays without setMain, which leaves no recording.
    sim->addDisplay(1, {1092, 0, 1440, 900});
    sim->removeDisplay(2);
    sim->addDisplay(2, {0, 0, 1092, 818});
    // The callback tells which display is virtual, so that display 1 is chosen instead. Display 2
    // then goes to its right, at x = 1440.
    ASSERT_TRUE(primary.restore([] { return 2u; }));
    EXPECT_EQ(bounds(1), (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(bounds(2), (platform::Rect{1440, 0, 1092, 818}));
    EXPECT_EQ(logs.count("🖥 主显示器：没有勾选前的快照 ⇒ 已让屏 1 回到主显示器位置"), 1u)
        << logs.dump();
    sim->removeDisplay(2);
    EXPECT_FALSE(primary.restore());
    EXPECT_EQ(logs.count("🖥 主显示器：还原失败 —— 没有可用的物理屏"), 1u);
}

TEST_F(MacPrimaryDisplayTest, FailedCompletionsKeepTheRecording) {
    // The refusal is used up by one completion, which is why the same setMain succeeds further
    // down.
    sim->refuseCompletions({1001});
    EXPECT_FALSE(primary.setMain(2));
    EXPECT_EQ(logs.count("🖥 主显示器：设主屏失败（CGError=1001）target=2 main=1"), 1u) << logs.dump();
    // The layout did not change, so there is nothing to undo and no recording may be left.
    EXPECT_FALSE(primary.hasSavedLayout());
    ASSERT_TRUE(primary.setMain(2));
    sim->refuseCompletions({1000});
    EXPECT_FALSE(primary.restore());
    EXPECT_EQ(logs.count("🖥 主显示器：还原失败（CGError=1000）"), 1u);
    // The recording has to outlive a failed restore, because it is all that a later attempt can
    // work from.
    EXPECT_TRUE(primary.hasSavedLayout());
    // Fails a step earlier than a refused completion, before there is a configuration to complete;
    // the recording must survive this too.
    sim->setBeginFails(true);
    EXPECT_FALSE(primary.restore());
    EXPECT_EQ(logs.count("🖥 主显示器：还原失败 —— 拿不到配置句柄"), 1u);
    EXPECT_TRUE(primary.hasSavedLayout());
    sim->setBeginFails(false);
    EXPECT_TRUE(primary.restore());
    EXPECT_FALSE(primary.hasSavedLayout());
}

}  // namespace
