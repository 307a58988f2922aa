// The stall watch and its repairs on recording capturers and a virtual clock: the capture-stall
// ladder (spacing, back-off, the 60 s limit, the quick tier), the virtual display's fall-back to
// mirroring and its setting, content stalls while the user scrolls, the reconnect after a
// capture error, and that nothing revives a capture after the tablet's stop or the end.
#include <gtest/gtest.h>

#include "SessionHarness.h"
#include "StartedSessionTest.h"
#include "display/session/MacUserActivity.h"

namespace {

// The ending of a restart's log line in the regular tier; a restart soon after a Space change ends
// differently.
const std::string regularSuffix = "；常规退避档（屏在 6s / 屏不在 15~60s）";

// Tests set callbackAt and contentAt on the scripted capturer, the times of its last callback and
// last changed picture, and then move the virtual clock so that the watch compares them with now.
// All offsets count from the end of the stream's start.
class RecoveryTest : public StartedSessionTest {
protected:
    void SetUp() override {
        // The activity record is shared by the whole process, so it is cleared on both sides of a
        // test; scrolling left by one test could otherwise trigger a restart in the next.
        MacUserActivity::resetForTesting();
        startSession();
    }
    void TearDown() override {
        // This override hides the parent's TearDown, so it has to be called by hand.
        StartedSessionTest::TearDown();
        MacUserActivity::resetForTesting();
    }
    double now() { return h.clock.uptime(); }
    void startMirror() {
        session().beginStreaming(1366, 1024, 60);
        h.executor.runUntilIdle();
        // Taken after the start's queued work has run, and the call log is emptied with it, so
        // offsets and counts both begin with the running stream.
        base = now();
        h.calls.clear();
    }
    void startVirtual() {
        DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
        DisplaySize::set(h.settings, DisplaySize::native);
        h.virtualDisplay->id = 7;
        // The panel has the size that is requested below, so the canvas needs no alignment.
        h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
        session().beginStreaming(2000, 1500, 60);
        h.executor.runUntilIdle();
        base = now();
        h.calls.clear();
    }
    // Moves to an absolute offset from base, not by a step: at(1.0) followed by at(1.5) advances
    // half a second.
    void at(double offset) { h.executor.advanceTo(base + offset); }
    size_t restarts(const std::string& who = "mirror") { return h.calls.count(who + " restart"); }

    double base = 0;
};

TEST_F(RecoveryTest, AFirstStallRestartsTheMirrorAtOneAndAHalfSeconds) {
    startMirror();
    // The last callback is at offset 0, so the stall is 1.0 s old at the first check, too young,
    // and 1.5 s old at the second.
    h.capturer().callbackAt = base;
    at(1.0);
    EXPECT_EQ(restarts(), 0u);
    at(1.5);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror restart 1366 1024 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(h.calls.count("requestKeyFrame"), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：采集停摆 1.5s（ScreenCaptureKit 一次回调都没有，连「没变」都没有）⇒ 重建采集流（本轮第 1 次，60s 内最多 3 次）" +
            regularSuffix),
        1u);
    // The restarted capturer has not called back yet: the watch stays quiet.
    at(10);
    // Silence after a restart is not a new stall until the stream has called back once; otherwise
    // a slow start would be restarted over and over.
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(RecoveryTest, AStallAfterASpaceChangeRestartsInTheQuickTierWithoutBackOff) {
    startMirror();
    h.capturer().callbackAt = base;
    at(1.5);
    h.executor.runUntilIdle();
    ASSERT_EQ(restarts(), 1u);
    // Called back at once, then a Space change and a new stall two seconds later.
    h.capturer().callbackAt = base + 1.5;
    // The Space change has to be noted before the clock moves on. At 3.0 the last callback is 1.5
    // s old and the stream restarts 1.5 s after the previous restart, where the regular tier
    // leaves 15 s between them.
    session().noteSpaceSwitch(base + 1.5);
    at(3.0);
    h.executor.runUntilIdle();
    EXPECT_EQ(restarts(), 2u);
    EXPECT_EQ(h.log().countContaining("本轮第 2 次，60s 内最多 3 次）；Space 切换快速恢复档（v3.108.205）"), 1u);
}

struct LadderCase {
    const char* name;
    bool displayGone;
    double nextRestartAfter;  // seconds after the first restart
};

class StallLadder : public RecoveryTest, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(StallLadder, ASecondStallBacksOffBeforeTheNextRestart) {
    startMirror();
    // No display in the harness is expected under this number, so the session's display counts as
    // absent and the longer wait applies.
    if (GetParam().displayGone) DisplayInputContext::setDisplayID(99);
    h.capturer().callbackAt = base;
    at(1.5);
    h.executor.runUntilIdle();
    ASSERT_EQ(restarts(), 1u);
    const double first = 1.5;
    // The restarted stream calls back 3.5 s later and stalls again at 5 s.
    h.capturer().callbackAt = base + first + 3.5;
    // Half a second before the expected time there must be no restart yet. With the display
    // present the checks are at 18.0 and 18.5, with it gone at 21.0 and 21.5.
    at(first + GetParam().nextRestartAfter - 0.5);
    h.executor.runUntilIdle();
    EXPECT_EQ(restarts(), 1u);
    at(first + GetParam().nextRestartAfter);
    h.executor.runUntilIdle();
    EXPECT_EQ(restarts(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Displays, StallLadder,
                         ::testing::Values(LadderCase{"Present", false, 17}, LadderCase{"Gone", true, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, AtMostThreeRestartsInSixtySeconds) {
    startMirror();
    // Each restarted stream calls back at once and stalls again.
    h.capturer().callbackAt = base;
    std::vector<double> restartTimes;
    // Half-second steps find the time of each restart to within one step. The bound of 70 s ends
    // the loop if the fourth restart does not come.
    for (double t = 0.5; t <= 70 && restartTimes.size() < 4; t += 0.5) {
        at(t);
        h.executor.runUntilIdle();
        if (restarts() > restartTimes.size()) {
            restartTimes.push_back(t);
            h.capturer().callbackAt = base + t;
        }
    }
    ASSERT_EQ(restartTimes.size(), 4u);
    // The first three are 15 s apart. A fourth at 46.5 would be the fourth within 60 s, so it
    // waits until the first, at 1.5, is 60 s old: 61.5.
    EXPECT_EQ(restartTimes, (std::vector<double>{1.5, 16.5, 31.5, 61.5}));
}

TEST_F(RecoveryTest, AVirtualStreamFallsBackToMirroringOnItsThirdStall) {
    startVirtual();
    h.virtualCapturer().callbackAt = base;
    // Each restarted stream calls back for 13.5 s and stalls again.
    std::vector<double> restartTimes;
    for (double t = 0.5; t <= 60 && !session().didFallbackToMirror(); t += 0.5) {
        // Updated before the clock moves, so that the watch sees a fresh callback at this step.
        // After the restart at 1.5 the callbacks go on to 15.0, and the next stall is 1.5 s old at
        // 16.5.
        if (!restartTimes.empty() && t <= restartTimes.back() + 13.5) h.virtualCapturer().callbackAt = base + t;
        at(t);
        h.executor.runUntilIdle();
        if (restarts("virtual") > restartTimes.size()) restartTimes.push_back(t);
    }
    // The loop ends as soon as the fall-back flag is set; this lets the rest of the queued switch
    // finish before the checks.
    h.executor.runUntilIdle();
    // The last callback comes at 30.0, so the third stall turns into the fall-back and not into a
    // third restart.
    EXPECT_EQ(restartTimes, (std::vector<double>{1.5, 16.5}));
    EXPECT_TRUE(session().didFallbackToMirror());
    EXPECT_TRUE(session().sessionMirrorSticky());
    EXPECT_EQ(h.primaryStatus, (std::vector<std::string>{MacDisplaySession::fallbackStatusText}));
    EXPECT_EQ(h.calls.count("virtual stop"), 1u);
    EXPECT_EQ(h.calls.count("mirror start 2000 1500 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(session().currentCaptureMode(), DisplayCaptureMode::mirror);
    // The mirror shows the whole main display, so input maps onto the full unit rectangle again.
    EXPECT_EQ(session().inputRectForSession(), StreamPlan::unitRect);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：虚拟屏 60s 内停摆 2 次 / 本次 "), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：自动回退完成 ⇒ 采集源 镜像（主屏），重开显示器页面可回到拓展屏"),
        1u);
    // Later rebuilds keep mirroring.
    session().beginStreaming(2000, 1500, 60);
    h.executor.runUntilIdle();
    EXPECT_EQ(session().currentCaptureMode(), DisplayCaptureMode::mirror);
}

struct FallbackSettingCase {
    const char* name;
    std::optional<nlohmann::json> stored;
    bool fallsBack;
};

// The stored value is tried absent, as both booleans and as text. The text "false" is no JSON
// boolean, so it does not turn the fall-back off.
class FallbackSetting : public RecoveryTest, public ::testing::WithParamInterface<FallbackSettingCase> {};

TEST_P(FallbackSetting, TenSecondsDeadSwitchesUnlessStoredFalse) {
    if (GetParam().stored) h.settings.set(MacDisplaySession::autoFallbackKey, *GetParam().stored);
    startVirtual();
    // At the first check the stall is already 10.5 s old, long enough to switch at once without
    // trying restarts first.
    h.virtualCapturer().callbackAt = base - 10;
    at(0.5);
    h.executor.runUntilIdle();
    EXPECT_EQ(session().didFallbackToMirror(), GetParam().fallsBack);
    // With the fall-back turned off, the same stall gets the ordinary restart of the virtual
    // capturer.
    EXPECT_EQ(restarts("virtual"), GetParam().fallsBack ? 0u : 1u);
    EXPECT_EQ(h.calls.count("mirror start"), GetParam().fallsBack ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, FallbackSetting,
                         ::testing::Values(FallbackSettingCase{"Unset", std::nullopt, true},
                                           FallbackSettingCase{"True", nlohmann::json(true), true},
                                           FallbackSettingCase{"False", nlohmann::json(false), false},
                                           FallbackSettingCase{"TextFalse", nlohmann::json("false"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, AFrozenPictureWhileScrollingRestartsThenRestsAfterTwoIneffectiveChecks) {
    startMirror();
    h.capturer().contentAt = base;
    // The callback is kept 0.1 s old at each check, so the capture-stall ladder stays out of it
    // and the unchanged picture is the one thing left to react to.
    const auto scrollAndTick = [&](double t, float travel) {
        MacUserActivity::noteScroll(travel, 0, base + t - 0.2);
        h.capturer().callbackAt = base + t - 0.1;
        at(t);
        h.executor.runUntilIdle();
    };
    scrollAndTick(2.0, 50);
    EXPECT_EQ(restarts(), 0u);
    // No new scrolling here: the 50 points noted before the check at 2.0 still count at 2.5, when
    // the picture is old enough.
    scrollAndTick(2.5, 0);
    EXPECT_EQ(restarts(), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：内容停滞 2.5s（SCK 回调正常，但连续报「没变」；同期有滚动 50pt ⇒ 判定为假静止）⇒ 重建采集流（本轮第 1 次，60s 内最多 3 次，v3.108.210）"),
        1u);
    EXPECT_EQ(h.calls.count("requestKeyFrame"), 1u);
    // Still frozen after the restart, still scrolling: two checks within 8 s of the restart
    // rest the check.
    h.capturer().contentAt = base;
    scrollAndTick(3.0, 50);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：内容停滞连续两次重建无效"), 0u);
    scrollAndTick(3.5, 50);
    EXPECT_EQ(h.log().countStartingWith(
                  "🖥 显示器：内容停滞连续两次重建无效 ⇒ 暂停这条自愈 2 分钟"),
              1u);
    // Far beyond the 8 s after the restart, but still inside the two minutes of rest.
    scrollAndTick(20.0, 50);
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(RecoveryTest, ThirtyPointsOfScrollDoNotRestart) {
    startMirror();
    h.capturer().contentAt = base;
    // A picture 3.0 s old would be enough, since the test above restarts at 2.5 s; it is the
    // travel that falls short, 30 points against 50.
    MacUserActivity::noteScroll(30, 0, base + 2.8);
    h.capturer().callbackAt = base + 2.9;
    at(3.0);
    h.executor.runUntilIdle();
    EXPECT_EQ(restarts(), 0u);
    EXPECT_EQ(MacUserActivity::consumeScrollTravel(), 0.0f);  // the check consumed it
}

TEST_F(RecoveryTest, UserActivityTakesTheLeastOfOwnInputAndTheSystemsIdleTime) {
    EXPECT_FALSE(MacUserActivity::secondsSinceLastInput(100).has_value());
    // An idle time this long is dropped, so there is still no value, the same as with no source.
    MacUserActivity::setSystemIdleSource([] { return std::optional<double>(90'000); });
    EXPECT_FALSE(MacUserActivity::secondsSinceLastInput(100).has_value());
    // Own input is 0.4 s old at 100, and the system's 0.1 s wins as the smaller one. Once the
    // source is removed, 0.4 s is left.
    MacUserActivity::noteInput(99.6);
    MacUserActivity::setSystemIdleSource([] { return std::optional<double>(0.1); });
    EXPECT_NEAR(*MacUserActivity::secondsSinceLastInput(100), 0.1, 1e-9);
    MacUserActivity::setSystemIdleSource(nullptr);
    EXPECT_NEAR(*MacUserActivity::secondsSinceLastInput(100), 0.4, 1e-9);
    // Plain input is no stimulus; the click noted next is.
    EXPECT_FALSE(MacUserActivity::secondsSinceLastStimulus(100).has_value());
    MacUserActivity::noteClick(99);
    EXPECT_NEAR(*MacUserActivity::secondsSinceLastStimulus(100), 1, 1e-9);
}

TEST_F(RecoveryTest, TwoCaptureErrorsASecondApartGiveOneReconnectTwoSecondsAfterTheFirst) {
    startMirror();
    // Calls the callback the session installed on its capturer, as a broken stream would.
    h.capturer().onError("采集坏了");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.primaryStatus, (std::vector<std::string>{"采集坏了"}));
    EXPECT_FALSE(session().isStreaming());
    h.executor.advance(1);
    h.capturer().onError("又坏了");
    // Comes 1 s into the wait. If it started the wait again, the reconnect would come at 3 s; the
    // checks at 1.9 s and 2.1 s show that the first error's time holds.
    h.executor.advance(0.9);
    EXPECT_EQ(restarts(), 0u);
    h.executor.advance(0.2);
    h.executor.runUntilIdle();
    EXPECT_EQ(restarts(), 1u);
    EXPECT_TRUE(session().isStreaming());
    EXPECT_EQ(h.log().count("🖥 显示器：采集流中断（采集坏了）⇒ 2s 后自动重连（v3.108.205）"),
              1u);
    EXPECT_EQ(h.log().count("🖥 显示器：采集流自动重连已完成（v3.108.205）"), 1u);
    // Long enough for a second reconnect to show if the second error had queued one.
    h.executor.advance(10);
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(RecoveryTest, ALockedScreensErrorIsOnlyLogged) {
    startMirror();
    h.screenLock->setLocked(true);
    h.capturer().onError("锁屏");
    // Past the 2 s after which an error on an unlocked screen would reconnect.
    h.executor.advance(5);
    EXPECT_TRUE(h.primaryStatus.empty());
    EXPECT_EQ(restarts(), 0u);
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：锁屏态采集失败（锁屏）"), 1u);
}

TEST_F(RecoveryTest, AVirtualErrorContinuesFromTheMirrorAtTheSameCanvas) {
    startVirtual();
    h.virtualCapturer().onError("Mac 端虚拟屏不可用 → 请重连一次");
    h.executor.runUntilIdle();
    EXPECT_EQ(h.primaryStatus, (std::vector<std::string>{"Mac 端虚拟屏不可用 → 请重连一次"}));
    EXPECT_EQ(h.calls.count("mirror start 2000 1500 60 -"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(session().currentCaptureMode(), DisplayCaptureMode::mirror);
    // An error changes the source without setting the flag that a fall-back after stalls sets.
    EXPECT_FALSE(session().didFallbackToMirror());
    EXPECT_TRUE(session().isStreaming());
}

TEST_F(RecoveryTest, NothingRevivesTheCaptureAfterTheTabletsStopOrTheEnd) {
    startMirror();
    // An error's reconnect, then the tablet's stop during its wait.
    h.capturer().onError("采集坏了");
    h.executor.advance(0.5);
    // The reconnect is due at 2 s and the stop comes at 0.5 s; the following 5 s pass the due
    // time.
    session().stopStreaming();
    h.executor.advance(5);
    EXPECT_EQ(restarts(), 0u);
    EXPECT_FALSE(session().isStreaming());
    EXPECT_FALSE(session().stallWatchRunning());

    // A stall under way at the end.
    startMirror();
    h.capturer().callbackAt = base;
    // The stall is 1.0 s old when the session ends, half a second before it would cause a restart.
    at(1.0);
    session().terminate("测试结束");
    h.executor.runUntilIdle();
    h.executor.advance(30);
    EXPECT_EQ(h.calls.count("mirror restart"), 0u) << ::testing::PrintToString(h.calls.texts());
}

}  // namespace
