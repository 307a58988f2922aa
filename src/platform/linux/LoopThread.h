#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// An Asio event loop run by a thread of its own, named `threadName`. Dropping it stops the
// loop and joins the thread. The thread shares ownership of the loop, so the last owner may
// let go inside one of the loop's own handlers (a connection released by its own completion):
// the thread is then detached and the loop is freed when that handler returns.
class LoopThread {
public:
    explicit LoopThread(const std::string& threadName);
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    asio::io_context& context() { return *context_; }

private:
    std::shared_ptr<asio::io_context> context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace platform
