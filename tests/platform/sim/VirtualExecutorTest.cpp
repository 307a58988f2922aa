/*
 * Pins down the rules of an executor whose time moves only when it is told to. Tests post closures
 * to its queues, drive them with runUntilIdle, advance, advanceTo or runUntil, and compare the
 * order and virtual time at which they ran. The fixture's closures append to one shared event
 * list, stamped with the time since the clock's start. Two tests go beyond that: one posts from a
 * real thread, the other uses a queue after its executor is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/sim/VirtualExecutor.h"

namespace platform {
namespace {

struct VirtualExecutorTest : ::testing::Test {
    // Starting at 100 keeps absolute and relative times apart: record subtracts 100, while tests
    // that read uptime directly see values such as 103.4.
    TestClock clock{100.0};
    VirtualExecutor executor{clock};
    std::vector<std::string> events;

    // The time is read when the task runs, not when record is called. Four characters are kept, so
    // 0.500000 becomes "0.50"; offsets of 10 or more would lose a decimal.
    auto record(std::string what) {
        return [this, what] { events.push_back(what + "@" + std::to_string(clock.uptime() - 100.0).substr(0, 4)); };
    }
};

TEST_F(VirtualExecutorTest, NothingRunsUntilDriven) {
    executor.mainQueue().async(record("a"));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(executor.runUntilIdle(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"a@0.00"}));
}

TEST_F(VirtualExecutorTest, SerialQueueKeepsSubmissionOrderAcrossQueues) {
    auto q = executor.makeSerialQueue("com.lumaro.test");
    for (int i = 0; i < 5; ++i) {
        q->async(record("q" + std::to_string(i)));
        executor.mainQueue().async(record("m" + std::to_string(i)));
    }
    executor.runUntilIdle();
    ASSERT_EQ(events.size(), 10u);
    // Only the order within each queue is checked, not how the two interleave. The number is read
    // from a single character, which holds while the loop stays below 10.
    int lastQ = -1, lastM = -1;
    for (const auto& e : events) {
        int& last = e[0] == 'q' ? lastQ : lastM;
        EXPECT_EQ(e[1] - '0', last + 1) << e;
        last = e[1] - '0';
    }
}

TEST_F(VirtualExecutorTest, DelayedTasksRunAtTheirDueTimesInDueOrder) {
    auto q = executor.makeSerialQueue("com.lumaro.test");
    q->asyncAfter(2.0, record("late"));
    q->asyncAfter(0.5, record("early"));
    q->asyncAfter(0.5, record("tie"));
    executor.advance(0.4);
    EXPECT_TRUE(events.empty());
    // The total is 3.4, but each task sees the clock at its own due time, so "late" is stamped
    // 2.00. Equal due times keep submission order.
    executor.advance(3.0);
    EXPECT_EQ(events, (std::vector<std::string>{"early@0.50", "tie@0.50", "late@2.00"}));
    EXPECT_DOUBLE_EQ(clock.uptime(), 103.4);
}

TEST_F(VirtualExecutorTest, TasksSubmittedWhileAdvancingRunInTheSameAdvance) {
    auto& main = executor.mainQueue();
    main.asyncAfter(1.0, [&] {
        events.push_back("first");
        // Due at 1.0 + 1.0 = 2.0, exactly where the advance ends, so the end point is included.
        // "now" is due at 1.0 and therefore comes first.
        main.asyncAfter(1.0, [&] { events.push_back("second"); });
        main.async([&] { events.push_back("now"); });
    });
    executor.advance(2.0);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "now", "second"}));
}

TEST_F(VirtualExecutorTest, CancelledDelayedTaskNeverRuns) {
    auto token = executor.mainQueue().asyncAfter(1.0, record("x"));
    token.cancel();
    executor.advance(5.0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(VirtualExecutorTest, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    std::vector<double> fired;
    // Declared before the timer so that the callback can capture it and cancel from inside its own
    // fourth run.
    CancelToken token;
    token = executor.mainQueue().repeating(
        0.5,
        [&] {
            // Rounding to milliseconds removes floating-point drift, so the exact comparison with
            // 0.2, 0.7, 1.2 and 1.7 holds.
            fired.push_back(std::round((clock.uptime() - 100.0) * 1000) / 1000);
            if (fired.size() == 4) token.cancel();
        },
        0.2);
    executor.advance(10.0);
    EXPECT_EQ(fired, (std::vector<double>{0.2, 0.7, 1.2, 1.7}));
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(VirtualExecutorTest, RepeatingTimerCancelledFromOutside) {
    int count = 0;
    // With no first delay given, the timer waits a full interval: runs at 1, 2 and 3 fit into 3.5.
    auto token = executor.mainQueue().repeating(1.0, [&] { ++count; });
    executor.advance(3.5);
    EXPECT_EQ(count, 3);
    token.cancel();
    executor.advance(10.0);
    EXPECT_EQ(count, 3);
}

TEST_F(VirtualExecutorTest, RepeatingTimerKeepsItsScheduleWhateverItsRunsTake) {
    // Each run takes some virtual time; the run at 102 overruns past the 103 tick entirely,
    // so that tick is dropped and the one at 104 runs late, once, before the schedule resumes.
    std::vector<double> started;
    auto token = executor.mainQueue().repeating(1.0, [&] {
        started.push_back(clock.uptime());
        // The second run ends at 102 + 2.5 = 104.5, where the 104 tick starts; it ends at 104.8,
        // in time for 105.
        clock.advance(started.size() == 2 ? 2.5 : 0.3);
    });
    executor.advanceTo(106.5);
    token.cancel();
    EXPECT_EQ(started, (std::vector<double>{101.0, 102.0, 104.5, 105.0, 106.0}));
}

TEST_F(VirtualExecutorTest, IsCurrentOnlyInsideTheQueuesOwnTasks) {
    auto q = executor.makeSerialQueue("com.lumaro.test");
    // otherInside starts true so that the final false can only come from the task.
    bool inside = false, otherInside = true;
    q->async([&] {
        inside = q->isCurrent();
        otherInside = executor.mainQueue().isCurrent();
    });
    executor.runUntilIdle();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(otherInside);
    EXPECT_FALSE(q->isCurrent());
}

TEST_F(VirtualExecutorTest, RunUntilWaitsForTasksPostedFromAnotherThread) {
    bool done = false;
    std::thread t([&] { executor.mainQueue().async([&] { done = true; }); });
    // The wait may begin before the thread has posted, so an empty queue must not end it. A fatal
    // assertion here would return early and destroy a joinable std::thread, which terminates the
    // process.
    EXPECT_TRUE(executor.runUntil([&] { return done; }, 5.0));
    t.join();
}

// A real I/O thread's connection holds the queue it reports to and may report once the test's
// executor is gone; what it posts then is dropped, never run against the freed executor.
TEST(VirtualExecutorLifetimeTest, AQueueThatOutlivesItsExecutorDropsWhatItIsGiven) {
    TestClock clock{100.0};
    QueuePtr queue;
    bool ran = false;
    {
        VirtualExecutor executor{clock};
        queue = executor.makeSerialQueue("com.lumaro.test.outlives");
        // Queued while the executor lives but never driven, so destruction must discard it.
        queue->async([&] { ran = true; });
    }
    queue->async([&] { ran = true; });
    const CancelToken token = queue->asyncAfter(1.0, [&] { ran = true; });
    // On an orphaned queue sync must return without running the closure, and now() gives 0
    // although the clock itself still exists.
    queue->sync([&] { ran = true; });
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->now(), 0.0);
    EXPECT_FALSE(ran);
    (void)token;
}

}  // namespace
}  // namespace platform
