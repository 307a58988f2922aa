#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <thread>

// An Asio event loop on a thread of its own for the stand-ins of the tests (the usbmux
// service, the tablet's ports). Stops and joins when it goes.
class TestIoThread {
public:
    TestIoThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~TestIoThread() {
        work_.reset();
        context_.stop();
        thread_.join();
    }
    TestIoThread(const TestIoThread&) = delete;
    TestIoThread& operator=(const TestIoThread&) = delete;

    asio::io_context& context() { return context_; }

    // Runs `fn` on the loop and waits for it.
    template <class Fn>
    void run(Fn fn) {
        std::promise<void> done;
        asio::post(context_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};
