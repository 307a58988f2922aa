#include "platform/linux/SharedIoContext.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <thread>

namespace platform {

asio::io_context& sharedIoContext() {
    struct Loop {
        asio::io_context context;
        asio::executor_work_guard<asio::io_context::executor_type> work{
            asio::make_work_guard(context)};
        Loop() {
            std::thread([this] {
                pthread_setname_np(pthread_self(), "lumaro.io");
                context.run();
            }).detach();
        }
    };
    static Loop* loop = new Loop();  // never destroyed: its thread runs to the end
    return loop->context;
}

}  // namespace platform
