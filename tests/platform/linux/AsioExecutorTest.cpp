#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/QueueWake.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(AsioExecutorTest, SerialQueueRunsTasksInOrderOnItsNamedThread) {
    AsioExecutor executor(2);
    auto q = executor.makeSerialQueue("com.lumaro.tcp");
    std::vector<int> seen;
    std::string name;
    for (int i = 0; i < 1000; ++i) q->async([&, i] { seen.push_back(i); });
    q->sync([&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(name, "tcp");
}

// Threads and descriptors of this process now.
size_t entriesOf(const char* folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// A pooled queue is as serial as one of its own: tasks from many threads, its timers and its
// waits take turns, and only its own tasks see it as current.
TEST(AsioExecutorTest, PooledSerialQueueRunsOneTaskAtATimeInOrder) {
    AsioExecutor executor(1);
    auto q = executor.makePooledSerialQueue("com.lumaro.tcp");
    auto other = executor.makePooledSerialQueue("com.lumaro.tcp");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> seen;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                q->async([&, t, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen.push_back(t * 1000 + i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& p : posters) p.join();
    std::promise<bool> timerSawItself;
    q->asyncAfter(0.01, [&] { timerSawItself.set_value(q->isCurrent() && !other->isCurrent()); });
    auto seenTimer = timerSawItself.get_future();
    ASSERT_EQ(seenTimer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(seenTimer.get());
    bool inner = false;
    q->sync([&] { q->sync([&] { inner = q->isCurrent(); }); });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 2000u);
    // Each poster's tasks in the order it posted them.
    std::vector<int> next(4, 0);
    for (const int v : seen) EXPECT_EQ(v % 1000, next[static_cast<size_t>(v / 1000)]++);
}

// A thousand links cost the pool's few threads, made once, and not one descriptor each.
TEST(AsioExecutorTest, AThousandPooledQueuesShareTheLinkThreads) {
    AsioExecutor executor(1);
    auto first = executor.makePooledSerialQueue("com.lumaro.tcp");
    // The pool's loop makes its few descriptors with its first timer.
    std::promise<void> warm;
    first->asyncAfter(0.001, [&] { warm.set_value(); });
    ASSERT_EQ(warm.get_future().wait_for(5s), std::future_status::ready);
    const size_t threads = entriesOf("/proc/self/task");
    const size_t descriptors = entriesOf("/proc/self/fd");
    std::vector<QueuePtr> queues;
    std::atomic<int> ran{0};
    for (int i = 0; i < 1000; ++i) {
        queues.push_back(executor.makePooledSerialQueue("com.lumaro.tcp"));
        queues.back()->asyncAfter(0.001 * (i % 10), [&] { ++ran; });
    }
    EXPECT_TRUE(lumaro::test::eventually([&] { return ran.load() == 1000; }));
    EXPECT_EQ(entriesOf("/proc/self/task"), threads);
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
    char name[32] = {};
    first->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "links");
}

// A wait still pending on a pooled queue when the executor goes may hold that very queue (a
// link's read does): it is destroyed unrun, and the queue and its loop go with it.
TEST(AsioExecutorTest, WhatIsPendingOnAPooledQueueWhenTheExecutorGoesIsDroppedUnrun) {
    std::weak_ptr<Queue> left;
    std::atomic<bool> ran{false};
    {
        AsioExecutor executor(1);
        auto q = executor.makePooledSerialQueue("com.lumaro.tcp");
        left = q;
        q->asyncAfter(3600, [q, &ran] { ran = true; });
        // The wait is armed on the loop before the executor goes.
        q->sync([] {});
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(left.expired()) << "the pending wait keeps its queue, and its loop, alive";
}

TEST(AsioExecutorTest, SyncFromInsideTheQueueRunsInline) {
    AsioExecutor executor(1);
    auto q = executor.makeSerialQueue("com.lumaro.test");
    bool inner = false;
    q->sync([&] { q->sync([&] { inner = q->isCurrent(); }); });
    EXPECT_TRUE(inner);
}

TEST(AsioExecutorTest, RealTimerFiresAndCancelledOneDoesNot) {
    AsioExecutor executor(1);
    auto q = executor.makeSerialQueue("com.lumaro.timer");
    std::promise<void> fired;
    std::atomic<bool> cancelledRan{false};
    // Long enough that a stalled test thread still cancels it before it is due.
    auto cancelled = q->asyncAfter(60.0, [&] { cancelledRan = true; });
    cancelled.cancel();
    q->asyncAfter(0.05, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
    q->sync([] {});
    EXPECT_FALSE(cancelledRan);
}

TEST(AsioExecutorTest, RepeatingTimerStopsWhenCancelled) {
    AsioExecutor executor(1);
    auto q = executor.makeSerialQueue("com.lumaro.repeat");
    std::atomic<int> count{0};
    std::promise<void> third;
    auto token = q->repeating(0.01, [&] {
        if (++count == 3) third.set_value();
    });
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    token.cancel();
    q->sync([] {});
    const int atCancel = count.load();
    EXPECT_GE(atCancel, 3);
    // A marker due well after the next tick: the queue's timers fire in due order, so once it
    // has run, that tick has come and gone without running the task.
    std::promise<void> marker;
    q->asyncAfter(0.05, [&] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(count.load(), atCancel);
}

TEST(AsioExecutorTest, RepeatingTimerKeepsItsRateWhenEachRunTakesTime) {
    // Half of every interval goes to the task. Counted from each run's end, no two runs could
    // ever start less than 60 ms apart; on the schedule they start 40 ms apart, and a late run
    // is followed by an early one. So one short gap shows the schedule, and a loaded machine
    // can only delay it, not fake it.
    AsioExecutor executor(1);
    auto q = executor.makeSerialQueue("com.lumaro.rate");
    constexpr int kRuns = 25;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::promise<void> done;
    auto token = q->repeating(0.04, [&] {
        starts.push_back(std::chrono::steady_clock::now());
        if (starts.size() == kRuns) done.set_value();
        if (starts.size() <= kRuns) std::this_thread::sleep_for(20ms);
    });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    token.cancel();
    q->sync([] {});
    auto shortest = std::chrono::steady_clock::duration::max();
    for (int i = 1; i < kRuns; ++i) shortest = std::min(shortest, starts[i] - starts[i - 1]);
    EXPECT_LT(shortest, 55ms);
}

TEST(AsioExecutorTest, MainQueueRunsOnTheThreadThatRunsMain) {
    AsioExecutor executor(1);
    std::thread::id mainId;
    bool current = false;
    executor.mainQueue().async([&] {
        mainId = std::this_thread::get_id();
        current = executor.mainQueue().isCurrent();
        executor.stopMain();
    });
    executor.runMain();
    EXPECT_EQ(mainId, std::this_thread::get_id());
    EXPECT_TRUE(current);
}

TEST(AsioExecutorTest, GlobalQueueRunsWork) {
    AsioExecutor executor(2);
    std::promise<void> done;
    executor.globalQueue(Priority::utility).async([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
TEST(QueueWakeTest, WakesFromAnotherThreadMergeAndTheLastIsNeverLost) {
    AsioExecutor executor(1);
    auto queue = executor.makeSerialQueue("com.lumaro.test.wake");
    std::atomic<int> produced{0}, seen{0}, runs{0};
    std::atomic<bool> onQueue{true};
    auto wake = QueueWake::make(queue, [&] {
        if (!queue->isCurrent()) onQueue = false;
        ++runs;
        seen = produced.load();
    });
    std::thread waker([&] {
        for (int i = 1; i <= 5000; ++i) {
            produced = i;
            wake->wake();
        }
    });
    waker.join();
    lumaro::test::eventually([&] { return seen.load() == 5000; }, 5.0);
    EXPECT_EQ(seen.load(), 5000);
    EXPECT_GE(runs.load(), 1);
    EXPECT_LE(runs.load(), 5000);
    EXPECT_TRUE(onQueue.load());
    // Once let go, a wake that was still on its way runs nothing.
    wake->wake();
    wake.reset();
    queue->sync([] {});
}

TEST(QueueWakeTest, OnAQueueWithoutItsOwnLoopAWakePostsOncePerRun) {
    TestClock clock;
    VirtualExecutor executor(clock);
    auto queue = executor.makeSerialQueue("com.lumaro.test.wake");
    int runs = 0;
    auto wake = QueueWake::make(queue, [&] { ++runs; });
    wake->wake();
    wake->wake();
    wake->wake();
    EXPECT_EQ(executor.pendingCount(), 1u);
    executor.runUntilIdle();
    EXPECT_EQ(runs, 1);
    wake->wake();
    executor.runUntilIdle();
    EXPECT_EQ(runs, 2);
}

}  // namespace platform
