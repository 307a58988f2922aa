#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"

namespace platform {

// A deterministic executor for tests: nothing runs until the test says so, every queue runs on
// the test's thread, and advancing the clock runs each due task in due order (ties in order of
// submission) with the clock set to that task's due time.
class VirtualExecutor final : public Executor {
public:
    explicit VirtualExecutor(TestClock& clock);
    ~VirtualExecutor() override;

    // What the queues reach the executor through. A queue can outlive it (a real I/O thread's
    // connection holds one and reports after the test has ended): once the executor is gone
    // the link is empty and the queue drops what it is given.
    struct OwnerLink {
        std::mutex mutex;
        VirtualExecutor* owner = nullptr;
    };

    QueuePtr makeSerialQueue(std::string label, Priority priority = Priority::standard) override;
    // Serial like any other virtual queue: every queue runs on the test's thread already.
    QueuePtr makePooledSerialQueue(std::string label, Priority priority = Priority::standard) override;
    // How many pooled serial queues were made, for tests of what a link costs.
    size_t pooledQueuesMade() const { return pooledMade_.load(); }
    size_t serialQueuesMade() const { return serialMade_.load(); }
    // The next `count` pooled queues cannot be made: the call throws as the system's does when
    // no thread or descriptor is left.
    void failPooledQueues(size_t count) { pooledFailures_ = count; }
    Queue& mainQueue() override { return *main_; }
    Queue& globalQueue(Priority priority) override;

    // Runs every task due now, including those that the tasks themselves submit for now.
    // Returns the number of tasks run.
    size_t runUntilIdle();
    // Moves the clock forward by `seconds`, running due tasks on the way.
    size_t advance(double seconds);
    size_t advanceTo(double uptime);
    // For tests that mix real I/O threads with virtual queues: runs tasks due now as they
    // arrive until `done()` holds or `realTimeoutSeconds` of real time pass. Returns done().
    bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 5.0);

    size_t pendingCount() const;
    // Due time of the earliest pending task, if any.
    std::optional<double> nextDueTime() const;
    TestClock& clock() { return clock_; }

    // Used by the virtual queues.
    void submit(std::shared_ptr<Queue> queue, double due, Task task);
    bool isRunning(const Queue* queue) const;
    void runInline(Queue* queue, const Task& task);

private:
    struct Key {
        double due;
        uint64_t seq;
        bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
    };
    struct Item {
        std::shared_ptr<Queue> queue;
        Task task;
    };
    bool runOneDueAt(double limit);

    TestClock& clock_;
    std::shared_ptr<OwnerLink> link_ = std::make_shared<OwnerLink>();
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, Item> items_;
    uint64_t nextSeq_ = 0;
    std::vector<const Queue*> running_;
    std::shared_ptr<Queue> main_;
    std::map<Priority, std::shared_ptr<Queue>> globals_;
    std::atomic<size_t> pooledMade_{0};
    std::atomic<size_t> serialMade_{0};
    std::atomic<size_t> pooledFailures_{0};
};

}  // namespace platform
