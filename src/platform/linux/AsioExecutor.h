#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Executor.h"
#include "platform/MainRunLoop.h"

namespace asio {
class io_context;
}

namespace platform {

// The real executor: every serial queue is one thread with its own Asio event loop (named
// after the queue's label), the main queue runs on the thread that calls `runMain()`, and the
// global queues share a small pool. Pooled serial queues are strands on one more event loop,
// run by `kLinkThreads` threads made on the first such queue. Given a `MainRunLoop` (the GUI
// toolkit's), that loop is the main queue instead, and `runMain()` and `stopMain()` run and end
// it.
class AsioExecutor final : public Executor {
public:
    explicit AsioExecutor(unsigned globalThreads = 4, std::shared_ptr<MainRunLoop> mainLoop = {});
    ~AsioExecutor() override;

    static AsioExecutor& shared();
    // The main loop the shared executor takes; before the first `shared()`.
    static void useMainLoopForShared(std::shared_ptr<MainRunLoop> mainLoop);

    // Enough for the links that may wait on a disk or another queue (the two tablets' and the
    // USB tunnel's) with one to spare for everyone else.
    static constexpr unsigned kLinkThreads = 4;

    QueuePtr makeSerialQueue(std::string label, Priority priority = Priority::standard) override;
    QueuePtr makePooledSerialQueue(std::string label, Priority priority = Priority::standard) override;
    Queue& mainQueue() override;
    Queue& globalQueue(Priority priority) override;

    // Runs the main queue on the calling thread until `stopMain()`.
    void runMain();
    void stopMain();

    // The event loop behind a queue made by this executor, for sockets and timers that must
    // complete on that queue. Null for queues of other executors and for a `MainRunLoop`.
    static asio::io_context* contextOf(Queue& queue);

private:
    class Loop;
    std::shared_ptr<Loop> main_;
    std::shared_ptr<Loop> pool_;
    std::shared_ptr<Loop> links_;
    std::mutex mutex_;
    std::map<Priority, std::shared_ptr<Queue>> globals_;
    std::shared_ptr<Queue> mainQueue_;
    std::shared_ptr<MainRunLoop> mainLoop_;
};

}  // namespace platform
