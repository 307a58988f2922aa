/*
 * Checks when scrolling counts as media control and what happens to scrolls that are passed on.
 * The policy is tested as a pure function over a table of inputs, while the router runs on a
 * virtual clock and executor with a simulated workspace and a scripted set of audible processes. A
 * router answer rests on work queued by an earlier question, so the tests ask, run the executor
 * and then ask again.
 */
#include <gtest/gtest.h>

#include "input/gestures/MacMediaRouter.h"
#include "input/pointer/policies/MediaContextPolicy.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

TEST(MediaContextPolicy, OnlyAPlayingOrJustPausedVideoPlayerTurnsItOn) {
    struct Case {
        bool full;
        std::optional<int> pid;
        bool player, audible;
        std::optional<int> last;
        double lastAt, now;
        bool want;
    };
    // The call below passes a grace period of 3.0 s, measured from lastAt: 10 - 8 = 2 s keeps the
    // context on, 10 - 6.9 = 3.1 s ends it. In the last row 1 - 0 is also under 3 s, yet the
    // answer is false, because a lastAt of 0 stands for no playing seen so far.
    const Case cases[] = {
        {true, std::nullopt, false, false, std::nullopt, 0, 10, true},
        {false, std::nullopt, true, true, std::nullopt, 0, 10, false},
        {false, 5, false, true, std::nullopt, 0, 10, false},
        {false, 5, true, true, std::nullopt, 0, 10, true},
        {false, 5, true, false, 5, 8, 10, true},     // paused 2 s ago
        {false, 5, true, false, 5, 6.9, 10, false},  // 3.1 s ago
        {false, 5, true, false, 6, 9, 10, false},    // another player
        {false, 5, true, false, 5, 0, 1, false},     // never seen playing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaContextPolicy::shouldActivate(c.full, c.pid, c.player, c.audible, c.last, c.lastAt, c.now, 3.0),
                  c.want)
            << c.lastAt;
    }
}

class ScriptedAudible final : public AudibleProcesses {
public:
    std::set<int> audiblePIDs() override { return pids; }
    std::set<int> pids;
};

class MediaRouterTest : public ::testing::Test {
protected:
    // The editor is in front, so a player has to be found through `under` unless a test replaces
    // the front app.
    void SetUp() override {
        workspace.setApplications({{10, "com.colliderli.iina", "IINA", true},
                                   {11, "com.apple.Safari", "Safari", true},
                                   {12, "org.example.editor", "Editor", true}});
        workspace.setFrontmost(12);
    }
    // Asks, lets the decision run, asks again.
    bool decide() {
        // Each call costs 0.3 s of virtual time, and the tests count it in: 1.7 + 0.3 = 2.0 s
        // after the last audible decision, then another 0.8 + 0.3 makes 3.1 s.
        executor.advance(0.3);
        (void)router->isMediaContext();
        executor.runUntilIdle();
        return router->isMediaContextLenient();
    }

    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::SimWorkspace workspace;
    ScriptedAudible audible;
    platform::MemorySettings settings;
    std::optional<int> under;
    std::vector<std::pair<float, float>> scrolls;
    // Declared last, so it is built from finished members and released before them. The lambdas
    // capture `this`, so a test can change `under` at any time and the next lookup sees it.
    std::shared_ptr<MacMediaRouter> router =
        MacMediaRouter::make({clock,
                              executor,
                              workspace,
                              audible,
                              settings,
                              99,
                              {},
                              [this](platform::Point) { return under; },
                              {},
                              {},
                              {},
                              [this](float dx, float dy) { scrolls.emplace_back(dx, dy); }});
};

TEST_F(MediaRouterTest, APlayingVideoPlayerUnderThePointerIsTheContextWithAGracePeriod) {
    under = 10;
    audible.pids = {10, 11};
    EXPECT_TRUE(decide());
    EXPECT_EQ(router->currentMediaAppBundleID(), std::optional<std::string>("com.colliderli.iina"));
    EXPECT_EQ(log.count("🎬 媒体态开启：IINA 正在出声 ⇒ 上下滑 = 音量、左右滑 = 进度"), 1u) << log.dump();
    // Paused: still on 2 s later, off after 3.1 s.
    audible.pids = {};
    executor.advance(1.7);
    EXPECT_TRUE(decide());
    executor.advance(0.8);
    EXPECT_FALSE(decide());
    EXPECT_FALSE(router->currentMediaAppName().has_value());
    EXPECT_EQ(log.count("🎬 媒体态结束：没有 App 在出声 ⇒ 恢复普通滚动"), 1u) << log.dump();
}

TEST_F(MediaRouterTest, AnAudibleBrowserIsSkippedOnceAndOneFingerScrollsPassOverIt) {
    under = 11;
    audible.pids = {11};
    EXPECT_FALSE(decide());
    EXPECT_FALSE(decide());
    // Two decisions but one line: the skip is not logged again while the same browser stays
    // audible.
    EXPECT_EQ(log.countStartingWith("🎬 媒体态跳过：Safari 在出声但不是视频播放器"), 1u) << log.dump();
    EXPECT_FALSE(router->blocksSingleFingerScroll({1, 1}));
    under = 10;
    audible.pids = {10};
    executor.advance(1);
    (void)router->blocksSingleFingerScroll({1, 1});  // starts a refresh of the audible set
    executor.runUntilIdle();
    EXPECT_TRUE(router->blocksSingleFingerScroll({1, 1}));
}

TEST_F(MediaRouterTest, VlcByItsWindowClassIsTheKnownPlayer) {
    workspace.setApplications({{20, "vlc", "VLC media player", true}});
    // `under` stays empty here, so the front app is what makes the player count.
    workspace.setFrontmost(20);
    audible.pids = {20};
    EXPECT_TRUE(decide());
    EXPECT_EQ(router->currentMediaAppBundleID(), std::optional<std::string>("org.videolan.vlc"));
}

TEST_F(MediaRouterTest, DisplayScrollsAreScaledOrDroppedBySetting) {
    // The factor is 1.15 on both axes and keeps the sign: 10 becomes 11.5 and -20 becomes -23.
    router->scroll(10, -20);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(scrolls[0].first, 11.5f);
    EXPECT_FLOAT_EQ(scrolls[0].second, -23.0f);
    settings.setString(MacMediaRouter::twoFingerScrollDefaultsKey, "no");  // not a Boolean: still on
    router->scroll(1, 1);
    EXPECT_EQ(scrolls.size(), 2u);
    settings.setBool(MacMediaRouter::twoFingerScrollDefaultsKey, false);
    router->scroll(1, 1);
    EXPECT_EQ(scrolls.size(), 2u);
}

}  // namespace
