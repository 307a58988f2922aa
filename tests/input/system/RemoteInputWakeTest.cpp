/*
 * Runs the remote-input wake logic against a simulated display, lock state and clock, so that
 * throttles and re-checks can be stepped through in virtual seconds. Input enters through
 * noteRemoteInput or wakeForDisplaySession, and the results are read back as declared and released
 * assertions, poke times and log lines. The work goes through the executor, so a test has to
 * advance it or run it idle before it looks.
 */
#include <gtest/gtest.h>

#include "input/system/RemoteInputWake.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/SimDisplayPower.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

class RemoteInputWakeTest : public ::testing::Test {
protected:
    RemoteInputWakeTest() { executor.runUntilIdle(); }
    double elapsed() const { return clock.uptime() - start; }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    const double start = clock.uptime();
    platform::SimDisplayPower power;
    platform::FixedScreenLockState lockState;
    std::vector<double> pokes;
    // The poke callback uses clock, start and pokes, so they must stay declared above this member:
    // members are built in order and destroyed in reverse.
    RemoteInputWake wake{{clock, executor, power, lockState, [this] { pokes.push_back(elapsed()); }}};
};

// With the display kept asleep the chain runs to its end: a poke goes with the first declaration
// and another follows once the third has failed. Six virtual seconds also leave room for the third
// release, near 4.2 s.
TEST_F(RemoteInputWakeTest, ASleepingDisplayGetsThreeDeclarationsAndTwoPokes) {
    power.setAsleep(true);
    std::vector<double> declaredAt;
    wake.noteRemoteInput();
    for (int i = 0; i < 60; ++i) {
        const size_t before = power.declared().size();
        executor.advance(0.1);
        // A declaration is stamped at the end of its 0.1 s step, so up to 0.1 s late, hence the
        // 0.11 tolerance.
        if (power.declared().size() != before) declaredAt.push_back(elapsed());
    }
    ASSERT_EQ(declaredAt.size(), 3u);
    EXPECT_NEAR(declaredAt[0], 0.1, 1e-6);  // seen on the first step of 0.1 s
    EXPECT_NEAR(declaredAt[1], 1.0, 0.11);
    EXPECT_NEAR(declaredAt[2], 2.2, 0.11);
    EXPECT_EQ(pokes.size(), 2u);
    EXPECT_EQ(power.released(), (std::vector<uint32_t>{1, 2, 3})) << "each released after 2 s";
    EXPECT_EQ(
        log.countContaining(
            "🖥 远程唤醒：显示器睡着了 ⇒ 已声明一次用户活动（第 1 次，assertion=1，2 秒后释放） + 已补发一次 HID 唤醒键"),
        1u)
        << log.dump();
    EXPECT_EQ(
        log.countContaining(
            "🖥 远程唤醒：补射第 2 次（第 3 次，assertion=3）⇒ 上一次声明后屏幕仍未亮，再声明一次用户活动"),
        1u);
    EXPECT_EQ(log.countContaining(
                  "🖥 远程唤醒：连续 3 次声明后屏幕仍为暗⇒ 已补发一次真实 HID 唤醒键"),
              1u);
}

TEST_F(RemoteInputWakeTest, TheChainStopsWhenTheDisplayLightsOrNewerInputTakesOver) {
    power.setAsleep(true);
    power.setDeclarationWakes(true);
    wake.noteRemoteInput();
    executor.advance(5.0);
    EXPECT_EQ(power.declared().size(), 1u) << "lit after the first";

    // The count stands at 1 here. The new wake makes it 2 and the later input 3; a re-check left
    // over from the older wake would make it 4.
    power.setDeclarationWakes(false);
    power.setAsleep(true);
    wake.noteRemoteInput();  // a new wake at attempt 0
    executor.advance(0.8);
    wake.noteRemoteInput();  // 0.2 s before the re-check
    executor.advance(0.2);
    EXPECT_EQ(power.declared().size(), 3u) << "the new input declared; the re-check stood down";
    executor.advance(0.1);
    EXPECT_EQ(power.declared().size(), 3u);
}

TEST_F(RemoteInputWakeTest, InputIsThrottledOnTheMonotonicClock) {
    power.setAsleep(false);
    lockState.setLocked(true);
    for (int i = 0; i < 7; ++i) {
        wake.noteRemoteInput();
        executor.advance(0.3);
    }
    // A refused input does not restart the interval: the one at 0.6 s passes although another was
    // refused at 0.3 s.
    EXPECT_EQ(pokes.size(), 4u) << "at 0, 0.6, 1.2 and 1.8 s";
    EXPECT_TRUE(power.declared().empty()) << "awake and locked: a poke, no assertion";

    // A step back of the wall clock holds nothing back.
    clock.setWallTime(clock.wallTime() - 3600);
    executor.advance(0.6);
    wake.noteRemoteInput();
    executor.runUntilIdle();
    EXPECT_EQ(pokes.size(), 5u);

    lockState.setLocked(false);
    executor.advance(1.0);
    wake.noteRemoteInput();
    executor.runUntilIdle();
    EXPECT_EQ(pokes.size(), 5u) << "awake and unlocked: nothing";
}

TEST_F(RemoteInputWakeTest, SessionWakesAreThrottledAndLoggedSparingly) {
    power.setAsleep(true);
    wake.wakeForDisplaySession("收到显示器握手");
    executor.advance(1.0);
    wake.wakeForDisplaySession("收到显示器握手");
    executor.advance(0.3);
    wake.wakeForDisplaySession("收到显示器握手");
    executor.runUntilIdle();
    // The interval counts from the last accepted wake, so the refusal at 1.0 s does not hold back
    // the call at 1.3 s.
    EXPECT_EQ(wake.sessionWakeCount(), 2) << "only the first and the one at 1.3 s";
    EXPECT_EQ(
        log.countContaining(
            "🖥 叫醒（收到显示器握手）：屏幕当时是熄灭 ⇒ 已声明一次用户活动（第 1 次，assertion=1，2 秒后释放） + 已补发一次 HID 唤醒键（宽限期内会直接解锁；超出宽限期则停在密码框，需要输一次密码）"),
        1u)
        << log.dump();

    power.setAsleep(false);
    lockState.setLocked(true);
    executor.advance(1.3);
    wake.wakeForDisplaySession("等待虚拟屏 3", false);
    executor.runUntilIdle();
    EXPECT_EQ(wake.sessionWakeCount(), 2) << "locked but includeLocked false";

    for (int i = 0; i < 8; ++i) {
        executor.advance(1.3);
        wake.wakeForDisplaySession("r");
        executor.runUntilIdle();
    }
    EXPECT_EQ(wake.sessionWakeCount(), 10);
    // These eight wakes are numbers 3 to 10, and 6 to 9 pass without this log line.
    EXPECT_EQ(log.countContaining("🖥 叫醒（r）：屏幕当时是锁屏"), 4u) << "3, 4, 5 and 10";
}

}  // namespace
