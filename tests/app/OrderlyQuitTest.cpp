/*
 * Checks that a quit ends in one exit with status 0, whichever path gets there first. A request
 * queues the closing steps on the main queue and starts a two-second deadline on another queue; a
 * direct call runs the steps on the spot. Each test drives these queues by hand and compares the
 * recorded calls, in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/OrderlyQuit.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

// The main queue and the deadline's queue on executors of their own, so a test can leave the
// main queue stuck while the deadline's time passes.
struct QuitRig {
    platform::TestClock clock;
    platform::VirtualExecutor main{clock};
    platform::VirtualExecutor timers{clock};
    std::vector<std::string> calls;
    // The exit callback only records its status and returns, so a test can still see calls made
    // after it.
    OrderlyQuit quit{OrderlyQuit::Environment{[this] { calls.push_back("willTerminate"); },
                                              [this] { calls.push_back("killRelauncher"); },
                                              [this](int status) { calls.push_back("exit " + std::to_string(status)); },
                                              main.mainQueue(), timers.globalQueue(platform::Priority::standard)}};
};

TEST(OrderlyQuitTest, OneRequestRunsTheWillTerminateStepsOnTheMainQueueThenExitsZero) {
    LogCapture log;
    QuitRig rig;
    rig.quit.request("收到 SIGTERM");
    rig.quit.request("X 显示 :9 的连接断了（X 服务器退出）");
    EXPECT_TRUE(rig.calls.empty());
    rig.main.runUntilIdle();
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"willTerminate", "exit 0"}));
    EXPECT_EQ(
        log.count("会话结束：收到 SIGTERM → 按正常退出收尾（告知 iPad 主机退出、停服务、写传输记录），2s 内 exit(0)"),
        1u)
        << log.dump();
    // The second request, with a different reason, adds no line of its own.
    EXPECT_EQ(log.countStartingWith("会话结束："), 1u) << log.dump();
}

TEST(OrderlyQuitTest, AStuckMainQueueIsCutShortTwoSecondsAfterTheRequest) {
    LogCapture log;
    QuitRig rig;
    rig.quit.request("收到 SIGINT（⌃C）");
    // The main executor is never run here, so willTerminate cannot appear; 1.99 + 0.01 reaches the
    // deadline exactly.
    rig.timers.advance(1.99);
    EXPECT_TRUE(rig.calls.empty());
    rig.timers.advance(0.01);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"killRelauncher", "exit 0"}));
    EXPECT_EQ(log.count("会话结束：收尾 2s 内没做完 —— 不再等，直接 exit(0)"), 1u) << log.dump();
}

TEST(OrderlyQuitTest, AnExitFromInsideTheMainLoopRunsTheStepsWhereItIsAndOnlyOnce) {
    LogCapture log;
    QuitRig rig;
    rig.quit.request("X 显示 :9 的连接断了（X 服务器退出）");
    // The main loop never gets back to its queue: the library's exit() comes first.
    rig.quit.runHere("有库调用了 exit()（多半是 X 连接断开）");
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"willTerminate", "exit 0"}));
    // Drains what the earlier request queued: it must find the steps done and add no third call.
    rig.main.runUntilIdle();
    EXPECT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(log.countStartingWith("会话结束：X 显示 :9"), 1u) << log.dump();

    // With no request beforehand, the direct call must still run both steps.
    QuitRig fresh;
    fresh.quit.runHere("有库调用了 exit()（多半是 X 连接断开）");
    EXPECT_EQ(fresh.calls, (std::vector<std::string>{"willTerminate", "exit 0"}));
}

}  // namespace
