/*
 * Runs the loop on its thread from construction to destruction; the work guard keeps run() from
 * returning while no handler is queued.
 */
#include "platform/linux/LoopThread.h"

#include <pthread.h>

namespace platform {

LoopThread::LoopThread(const std::string& threadName)
    : context_(std::make_shared<asio::io_context>()),
      work_(asio::make_work_guard(*context_)),
      thread_([loop = context_, threadName] {
          pthread_setname_np(pthread_self(), threadName.c_str());
          loop->run();
      }) {}

LoopThread::~LoopThread() {
    work_.reset();
    context_->stop();
    // A thread cannot join itself, so this case must come first.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace platform
