/*
 * Changes the panel size of a virtual display and follows the switch through publication, polling
 * and landing, all on simulated time. An asynchronous request returns whether it is pending and
 * calls back once the new mode is in place; the synchronous one returns the aspect or nothing.
 * Flips that follow too soon, refused settings and modes that never land lead to a delayed retry.
 * The tests therefore step the executor to just before and just after such a delay.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "display/service/VirtualDisplayFixture.h"

using platform::SimDisplayArrangement;

namespace {

class MacVirtualDisplayAdaptation : public VirtualDisplayFixture {
protected:
    // One callback as it arrived; `tag` tells which request's handler was called.
    struct Ready {
        int tag;
        int64_t w;
        int64_t h;
        double aspect;
    };
    VirtualDisplaySeam::ReadyHandler recorder(int tag) {
        return [this, tag](int64_t w, int64_t h, double a) { ready.push_back({tag, w, h, a}); };
    }
    // Turns the display to portrait and lets it land; the flip is accepted then.
    double turnToPortrait(MacVirtualDisplay& display) {
        // Needs an empty `ready` and a landscape display. The 0.06 s reaches the first poll, which
        // finds the new mode, and the returned time is the base from which the next flip's delay
        // is measured.
        EXPECT_TRUE(display.adaptTargetAsync(2048, 2732, recorder(0)).pending);
        executor.runUntilIdle();
        executor.advance(0.06);
        EXPECT_EQ(ready.size(), 1u);
        ready.clear();
        clearLogs();
        return clock.uptime();
    }
    std::vector<Ready> ready;
};

// A refused panel must leave the target alone, schedule nothing and not block the valid request
// that follows.
TEST_F(MacVirtualDisplayAdaptation, InvalidPanelsAreIgnored) {
    auto display = created();
    const std::pair<int64_t, int64_t> invalid[] = {{1022, 2048}, {2732, 766},  {2733, 2048},
                                                   {2046, 1536}, {8194, 2048}, {2048, 8194}};
    for (const auto& [w, h] : invalid) {
        const auto result = display->adaptTargetAsync(w, h, recorder(1));
        EXPECT_FALSE(result.pending) << w << "x" << h;
        EXPECT_FALSE(result.aspect);
    }
    // Longer than the retry delays seen in these tests, so a wrongly scheduled retry would show
    // up.
    executor.advance(3.0);
    EXPECT_TRUE(ready.empty());
    EXPECT_EQ(display->targetPixelWidth(), 2732);
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(2)).pending);
}

TEST_F(MacVirtualDisplayAdaptation, RotationSwitchesAsynchronouslyAndCallsBackOnce) {
    auto display = created();
    const double start = clock.uptime();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    // Without time passing the switch is published but not yet confirmed, so no callback may come.
    executor.runUntilIdle();
    EXPECT_TRUE(ready.empty());
    executor.advance(1.0);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].w, 2048);
    EXPECT_EQ(ready[0].h, 2732);
    // The aspect is that of the panel, 2048/2732 = 0.74963. The mode's 1636/2184 = 0.74908 would
    // fail at this tolerance.
    EXPECT_NEAR(ready[0].aspect, 2048.0 / 2732.0, 1e-12);
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：iPad 报了新尺寸 2048×2732（原 2732×2048）⇒ 已异步把这块屏换成 0.7496 比例（耗时 "
            "60ms，主线程零阻塞）"),
        1u)
        << logs.dump();
    // The mode in use is smaller than the panel it was created for; the two sizes are kept apart.
    EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{1636, 2184}));
    EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{2048, 2732}));
    (void)start;
    // The size it is in now answers at once.
    EXPECT_FALSE(display->adaptTargetAsync(2048, 2732, recorder(2)).pending);
}

TEST_F(MacVirtualDisplayAdaptation, FlipsSoonAfterTheLastAreHeldBack) {
    struct Case {
        double after;
        const char* line;
        double heldFor;
    };
    // The delay does not aim at one fixed moment: 0.4 s after the flip it is 0.55 s and ends at
    // 0.95 s, but at 1.0 s it is still 0.20 s and ends at 1.2 s.
    const Case cases[] = {
        {0.4, "🖥 虚拟屏：2732×2048 与当前方向相反（0.40s 前刚翻过）⇒ 0.55s 后异步补翻",
         0.55},
        {1.0, "🖥 虚拟屏：2732×2048 与当前方向相反（1.00s 前刚翻过）⇒ 0.20s 后异步补翻",
         0.2},
    };
    for (const auto& c : cases) {
        ready.clear();
        clearLogs();
        // A new simulator per case, so that the display starts in landscape again and no earlier
        // flip counts.
        sim = std::make_shared<SimDisplayArrangement>(&clock);
        sim->addDisplay(1, {0, 0, 1440, 900});
        auto display = created();
        const double accepted = turnToPortrait(*display);
        executor.advanceTo(accepted + c.after);
        EXPECT_TRUE(display->adaptTargetAsync(2732, 2048, recorder(1)).pending);
        executor.runUntilIdle();
        EXPECT_EQ(logs.count(c.line), 1u) << logs.dump();
        // Stops 10 ms before the delay ends, when the display must still be in portrait.
        executor.advance(c.heldFor - 0.01);
        EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{2048, 2732})) << c.after;
        // Let through once held back long enough, then in place after the first poll.
        executor.advance(0.2);
        ASSERT_EQ(ready.size(), 1u) << logs.dump();
        EXPECT_EQ(ready[0].w, 2732);
        EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{2732, 2048}));
    }
}

// The second request joins the running switch and its handler replaces the first, so one
// publication leads to one callback.
TEST_F(MacVirtualDisplayAdaptation, DuplicateRequestsStartOneSwitchAndCallOnlyTheSecond) {
    auto display = created();
    // Creating the display already applied settings, so the calls are compared with this starting
    // value.
    const auto calls = sim->applySettingsCalls();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(2)).pending);
    executor.advance(1.0);
    EXPECT_EQ(sim->applySettingsCalls(), calls + 1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, 2);
    EXPECT_EQ(logs.count("🖥 虚拟屏：2048×2732 已在切换中 ⇒ 合并重复请求，等待落地"), 1u)
        << logs.dump();
}

// Both requests are made before the executor runs. When the first gets its turn the target has
// moved on, so it is dropped without a callback.
TEST_F(MacVirtualDisplayAdaptation, AnOutdatedRequestIsDropped) {
    auto display = created();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    EXPECT_TRUE(display->adaptTargetAsync(2224, 1668, recorder(2)).pending);
    executor.advance(1.0);
    EXPECT_EQ(logs.count("🖥 虚拟屏：丢弃过期改屏请求 2048×2732（最新目标 2224×1668）"), 1u)
        << logs.dump();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, 2);
    EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{2224, 1668}));
}

TEST_F(MacVirtualDisplayAdaptation, ASwitchThatNeverLandsRepublishesOnceAndRetriesWithTheSameCallback) {
    auto display = created();
    // The settings are accepted but the mode neither switches nor shows up in the list, which
    // leads to the republication and then the time-out.
    sim->setLanding(SimDisplayArrangement::Landing::unchanged);
    sim->setModesListed(false);
    const auto calls = sim->applySettingsCalls();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    executor.runUntilIdle();
    EXPECT_EQ(sim->applySettingsCalls(), calls + 1);
    // Still too early for the second publication; the time already spent is subtracted in the next
    // step.
    executor.advance(0.54);
    EXPECT_EQ(sim->applySettingsCalls(), calls + 1);
    executor.advance(1.6 - 0.54 + 0.05);
    EXPECT_EQ(logs.countContaining("目标模式不在列表里，重新发布"), 1u) << logs.dump();
    // One republication and no more, although polling went on until the time-out.
    EXPECT_EQ(sim->applySettingsCalls(), calls + 2);
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：异步新面板模式超时未落地（当前 2184×1636，目标 1636×2184）—— 0.8 秒后自动补翻"),
        1u)
        << logs.dump();
    // The time-out does not use up the handler; it is kept for the retry.
    EXPECT_TRUE(ready.empty());
    // The retry comes 0.85 s after the time-out; now the switch lands.
    sim->setLanding(SimDisplayArrangement::Landing::preferred);
    sim->setModesListed(true);
    // About 0.8 s after the time-out, just short of the retry. The following 0.2 s passes it, and
    // the last 0.1 s covers the first poll.
    executor.advance(0.75);
    EXPECT_EQ(sim->applySettingsCalls(), calls + 2);
    executor.advance(0.2);
    EXPECT_EQ(sim->applySettingsCalls(), calls + 3);
    executor.advance(0.1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, 1);
}

TEST_F(MacVirtualDisplayAdaptation, RefusedPublicationBacksOffAndRetries) {
    auto display = created();
    // Refuses a single publication, so the retry goes through.
    sim->refuseSettings({false});
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("🖥 虚拟屏：新面板 2048×2732 applySettings 失败（保持现状）"), 1u)
        << logs.dump();
    executor.advance(0.84);
    EXPECT_TRUE(ready.empty());
    // At 0.94 s in all, the retry at 0.85 s and its first poll 0.06 s later have both happened.
    executor.advance(0.1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, 1);
}

TEST_F(MacVirtualDisplayAdaptation, CancelDropsTheCallbackAndALaterRequestIsStillHandled) {
    auto display = created();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    executor.runUntilIdle();
    // Called after the publication, while the switch is being polled; the first handler must stay
    // silent from here on.
    display->cancelPendingTransitions();
    executor.advance(3.0);
    EXPECT_TRUE(ready.empty());
    // Asking for the same size again must not be merged into the cancelled switch, or this handler
    // would never be called.
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(2)).pending);
    executor.advance(1.0);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].tag, 2);
}

TEST_F(MacVirtualDisplayAdaptation, RotateAndRotateBackDuringASwitchEndsInTheBackSize) {
    auto display = created();
    EXPECT_TRUE(display->adaptTargetAsync(2048, 2732, recorder(1)).pending);
    executor.runUntilIdle();  // the portrait modes are published, the switch is polled
    const auto back = display->adaptTargetAsync(2732, 2048, recorder(2));
    // The display was created in this size, yet the answer cannot be immediate because a switch
    // away from it is under way.
    EXPECT_TRUE(back.pending);
    executor.advance(2.0);
    ASSERT_EQ(ready.size(), 1u) << logs.dump();
    EXPECT_EQ(ready[0].tag, 2);
    EXPECT_EQ(ready[0].w, 2732);
    EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{2184, 1636}));
    // 2184×1636 pixels are 1092×818 points, two pixels to the point.
    EXPECT_EQ(display->effectivePointSize(), (std::pair<int, int>{1092, 818}));
    // And once back, the size answers at once.
    EXPECT_FALSE(display->adaptTargetAsync(2732, 2048, recorder(3)).pending);
}

TEST_F(MacVirtualDisplayAdaptation, SynchronousVariantSwitchesAndDefersFlips) {
    auto display = created();
    const auto aspect = display->adaptTarget(2048, 2732);
    ASSERT_TRUE(aspect);
    EXPECT_NEAR(*aspect, 2048.0 / 2732.0, 1e-12);
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：iPad 报了新尺寸 2048×2732（原 2732×2048）⇒ 已把这块屏换成 0.7496 比例（**同一块屏、"
            "身份不变**，桌面排列不动；画布随后按它重新对齐）"),
        1u)
        << logs.dump();
    std::vector<std::pair<int64_t, int64_t>> deferred;
    // A deferred flip is not carried out by the display itself. The handler only announces that
    // the time has come, and the caller has to ask again.
    display->onDeferredFlipReady = [&](int64_t w, int64_t h) { deferred.emplace_back(w, h); };
    clock.advance(0.4);
    EXPECT_FALSE(display->adaptTarget(2732, 2048));
    EXPECT_EQ(logs.count(
                  "🖥 虚拟屏：2732×2048 与当前方向相反（0.40s 前刚翻过）⇒ 0.55s 后自动补翻"),
              1u)
        << logs.dump();
    // Just past the 0.55 s delay.
    executor.advance(0.6);
    EXPECT_EQ(deferred, (std::vector<std::pair<int64_t, int64_t>>{{2732, 2048}}));
    // A switch that does not land within two waits fails and schedules a retry.
    sim->setLanding(SimDisplayArrangement::Landing::unchanged);
    sim->setModesListed(false);
    // The display is still in portrait, as the flip was only announced. This real attempt finds no
    // mode to land in and returns nothing.
    EXPECT_FALSE(display->adaptTarget(2732, 2048));
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：新面板模式没落地（当前 1636×2184，目标 2184×1636）—— 0.8 秒后自动补翻"),
        1u)
        << logs.dump();
    executor.advance(0.9);
    EXPECT_EQ(deferred.size(), 2u);
    // Inside the back-off a retry is scheduled instead, and can be called off.
    EXPECT_FALSE(display->adaptTarget(2732, 2048));
    // The call before it fails to land and starts the back-off; this one falls inside it.
    EXPECT_FALSE(display->adaptTarget(2732, 2048));
    display->cancelDeferredFlip();
    executor.advance(2.0);
    // Still the two earlier announcements, so the cancelled retry did not fire.
    EXPECT_EQ(deferred.size(), 2u);
}

}  // namespace
