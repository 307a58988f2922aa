#include <gtest/gtest.h>

#include "net/ShortcutsWorkQueue.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

// Serves envelopes; one whose op is "stuck" never returns until the test lets it.
struct FakeCenter final : ShortcutsCenterControllerSeam {
    std::vector<std::string> handled;
    std::function<void(const ShortcutsCenterEnvelope&)> onHandle;
    void start() override {}
    void handle(const ShortcutsCenterEnvelope& envelope) override {
        if (onHandle) onHandle(envelope);
        handled.push_back(envelope.op);
    }
    std::string runGestureShortcut(std::string_view) override { return {}; }
};

ShortcutsCenterEnvelope envelope(std::string op) {
    ShortcutsCenterEnvelope e;
    e.op = std::move(op);
    e.id = "x";
    return e;
}

class ShortcutsWorkQueueTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    std::shared_ptr<FakeCenter> center = std::make_shared<FakeCenter>();
    std::vector<LumaroMessage> sent;
    std::shared_ptr<ShortcutsWorkQueue> queue =
        ShortcutsWorkQueue::make({clock, executor, center, [this](const LumaroMessage& m) { sent.push_back(m); }});
};

TEST_F(ShortcutsWorkQueueTest, ThirteenthIsAnsweredBusyNamingTwelve) {
    for (int i = 0; i < 12; ++i) queue->enqueueShortcutsWork(envelope("run"));
    queue->enqueueShortcutsWork(envelope("run\n13"));
    ASSERT_EQ(sent.size(), 1u);
    const auto* ack = sent[0].as<ShortcutsCenterEnvelope>();
    ASSERT_NE(ack, nullptr);
    ShortcutsCenterEnvelope expected;
    expected.op = "ack";
    expected.ok = false;
    expected.message = "Mac 正忙（还有 12 条没跑完），这条先跳过了";
    EXPECT_EQ(*ack, expected);
    executor.runUntilIdle();
    EXPECT_EQ(center->handled.size(), 12u);
    EXPECT_EQ(queue->pendingCount(), 0);
    // The refused op is escaped in its line.
    EXPECT_EQ(logs.countContaining("op=run\\n13 被回绝 —— 队列已积压 12 条（上限 12），多半是前面有一条卡住了"), 1u)
        << logs.dump();
    queue->enqueueShortcutsWork(envelope("run"));
    executor.runUntilIdle();
    EXPECT_EQ(center->handled.size(), 13u);
}

TEST_F(ShortcutsWorkQueueTest, SlowRunIsLoggedFromEnqueueTime) {
    center->onHandle = [this](const ShortcutsCenterEnvelope& e) {
        if (e.op == "slow") clock.advance(0.31);
        if (e.op == "quick") clock.advance(0.3);
    };
    queue->enqueueShortcutsWork(envelope("quick"));
    executor.runUntilIdle();
    EXPECT_EQ(logs.countContaining("在**后台队列**上花了"), 0u);
    queue->enqueueShortcutsWork(envelope("slow"));
    executor.runUntilIdle();
    EXPECT_EQ(logs.countContaining(
                  "快捷指令中心：op=slow 在**后台队列**上花了 0.31s（排队深度 1；已不在收包队列上，不挤占心跳）"),
              1u)
        << logs.dump();
}

TEST_F(ShortcutsWorkQueueTest, StuckItemIsSwappedOnceAMinuteAndALateFinishLeavesTheNewCountAlone) {
    // The virtual executor runs every queue on this thread, so a stuck item is one inside
    // whose run the watchdog keeps looking, 5 s at a time.
    center->onHandle = [this](const ShortcutsCenterEnvelope& e) {
        if (e.op != "stuck") return;
        // While the item runs, the watchdog sees it pending: run its checks in between.
        for (int i = 0; i < 4; ++i) {
            clock.advance(5.0);
            queue->checkShortcutsQueueStall();
        }
    };
    queue->enqueueShortcutsWork(envelope("stuck"));
    queue->enqueueShortcutsWork(envelope("behind"));
    EXPECT_EQ(queue->currentQueueLabel(), "com.lumaro.mac.shortcuts");
    // Run the stuck item: 20 s pass inside it, the check after 15 s swaps at once.
    executor.runUntilIdle();
    EXPECT_EQ(logs.countStartingWith(
                  "⚠️ 快捷指令：工作队列疑似卡死 20s（积压 2 条，15s 内没跑完过一条）"),
              1u)
        << logs.dump();
    EXPECT_EQ(logs.countStartingWith("🔧 快捷指令：已换一条新工作队列并清零闸门"), 1u);
    EXPECT_EQ(queue->currentQueueLabel(), "com.lumaro.mac.shortcuts.recovered");
    // The stuck item and the one behind it finished late, on the abandoned queue.
    EXPECT_EQ(queue->pendingCount(), 0);

    // A second stall within 60 s is warned about after 30 s but not swapped.
    center->onHandle = [this](const ShortcutsCenterEnvelope& e) {
        if (e.op != "stuck") return;
        for (int i = 0; i < 8; ++i) {
            clock.advance(5.0);
            queue->checkShortcutsQueueStall();
        }
    };
    queue->enqueueShortcutsWork(envelope("stuck"));
    executor.runUntilIdle();
    EXPECT_EQ(logs.countStartingWith("🔧 快捷指令"), 1u);
    EXPECT_EQ(logs.countStartingWith("⚠️ 快捷指令"), 2u) << logs.dump();
    EXPECT_EQ(queue->pendingCount(), 0);
}

TEST_F(ShortcutsWorkQueueTest, WaitingItemsMoveToTheNewQueueAndRunThereOnce) {
    // Two items on the first queue; the swap happens before either runs: neither is dropped,
    // both wait on the new queue and count there.
    queue->enqueueShortcutsWork(envelope("old1"));
    queue->enqueueShortcutsWork(envelope("old2"));
    clock.advance(16.0);
    queue->checkShortcutsQueueStall();
    ASSERT_EQ(queue->currentQueueLabel(), "com.lumaro.mac.shortcuts.recovered");
    ASSERT_EQ(queue->pendingCount(), 2);
    center->onHandle = [this](const ShortcutsCenterEnvelope& e) {
        if (e.op == "old1") {
            // New work queues behind the moved items on the new queue.
            queue->enqueueShortcutsWork(envelope("new"));
            EXPECT_EQ(queue->pendingCount(), 3);
        }
    };
    executor.runUntilIdle();
    EXPECT_EQ(center->handled, (std::vector<std::string>{"old1", "old2", "new"}));
    EXPECT_EQ(queue->pendingCount(), 0);
    EXPECT_TRUE(sent.empty()) << "nothing was refused";
    EXPECT_EQ(logs.count("快捷指令：卡住那条后面排着的 2 条请求已移到新队列"), 1u) << logs.dump();
}

TEST_F(ShortcutsWorkQueueTest, EveryRequestBehindAStuckOneIsRunOrAnsweredNeverDropped) {
    // The stuck item swaps the queue from inside its run; eleven wait behind it, and two more
    // arrive while it is stuck: the 13th of the old count is answered busy, the rest all run.
    bool swapped = false;
    center->onHandle = [&](const ShortcutsCenterEnvelope& e) {
        if (e.op != "stuck") return;
        queue->enqueueShortcutsWork(envelope("late"));  // the 13th: the gate is full
        for (int i = 0; i < 4; ++i) {
            clock.advance(5.0);
            queue->checkShortcutsQueueStall();
        }
        swapped = queue->currentQueueLabel() == "com.lumaro.mac.shortcuts.recovered";
        queue->enqueueShortcutsWork(envelope("after"));  // counted on the new queue
    };
    queue->enqueueShortcutsWork(envelope("stuck"));
    for (int i = 0; i < 11; ++i) queue->enqueueShortcutsWork(envelope("w" + std::to_string(i)));
    executor.runUntilIdle();
    ASSERT_TRUE(swapped);
    std::vector<std::string> expected{"stuck"};
    for (int i = 0; i < 11; ++i) expected.push_back("w" + std::to_string(i));
    expected.push_back("after");
    EXPECT_EQ(center->handled, expected);
    ASSERT_EQ(sent.size(), 1u);
    const auto* busy = sent[0].as<ShortcutsCenterEnvelope>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->op, "ack");
    EXPECT_FALSE(busy->ok);
    EXPECT_EQ(logs.count("快捷指令：卡住那条后面排着的 11 条请求已移到新队列"), 1u) << logs.dump();
    EXPECT_EQ(queue->pendingCount(), 0);
}

TEST_F(ShortcutsWorkQueueTest, NothingPendingNeverStalls) {
    queue->enqueueShortcutsWork(envelope("run"));
    executor.runUntilIdle();
    executor.advance(600.0);  // the watchdog ticks all along
    EXPECT_EQ(logs.countStartingWith("⚠️"), 0u);
    EXPECT_EQ(queue->currentQueueLabel(), "com.lumaro.mac.shortcuts");
}

}  // namespace
