#include "platform/linux/AsioExecutor.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <future>

#include "platform/QueueWake.h"
#include "platform/linux/LoopThread.h"

namespace platform {

namespace {
thread_local const Queue* tCurrentQueue = nullptr;

struct CurrentScope {
    const Queue* saved;
    explicit CurrentScope(const Queue* q) : saved(tCurrentQueue) { tCurrentQueue = q; }
    ~CurrentScope() { tCurrentQueue = saved; }
};

std::string threadName(const std::string& label) {
    std::string name = label;
    const std::string prefix = "com.lumaro.";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    if (name.size() > 15) name.resize(15);
    return name;
}
}  // namespace

// One Asio event loop with the threads that run it.
class AsioExecutor::Loop {
public:
    Loop() : work_(asio::make_work_guard(context_)) {}
    ~Loop() { stop(); }

    void startThreads(unsigned count, const std::string& label) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, label] {
                pthread_setname_np(pthread_self(), threadName(label).c_str());
                context_.run();
            });
        }
    }
    void runHere() {
        context_.restart();
        context_.run();
    }
    void stop() {
        work_.reset();
        context_.stop();
        for (auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else if (t.joinable()) {
                t.join();
            }
        }
        threads_.clear();
    }
    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

namespace {

class AsioQueue : public Queue, public std::enable_shared_from_this<AsioQueue> {
public:
    AsioQueue(std::string label, asio::io_context& context, bool serial)
        : label_(std::move(label)), context_(context), serial_(serial) {}

    const std::string& label() const override { return label_; }

    void async(Task task) override { asio::post(context_, wrap(std::move(task))); }

    CancelToken asyncAfter(double seconds, Task task) override {
        CancelToken token;
        auto timer = std::make_shared<asio::steady_timer>(context_);
        timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, seconds))));
        timer->async_wait([timer, token, task = wrap(std::move(task))](const asio::error_code& ec) {
            if (!ec && !token.isCancelled()) task();
        });
        return token;
    }

    void sync(Task task) override {
        if (isCurrent()) {
            task();
            return;
        }
        std::promise<void> done;
        async([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    bool isCurrent() const override { return tCurrentQueue == this; }
    // The steady clock of the queue's timers.
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    asio::io_context& context() { return context_; }

protected:
    Task wrap(Task task) {
        return [self = this, task = std::move(task)] {
            CurrentScope scope(self);
            task();
        };
    }

    std::string label_;
    asio::io_context& context_;
    bool serial_;
};

// A serial queue that owns its thread and event loop; a queue whose last reference goes away
// inside one of its own tasks leaves the loop to end with that task.
class OwnedSerialQueue final : public AsioQueue {
public:
    OwnedSerialQueue(std::string label, std::unique_ptr<LoopThread> loop)
        : AsioQueue(std::move(label), loop->context(), true), loop_(std::move(loop)) {}

private:
    std::unique_ptr<LoopThread> loop_;
};

}  // namespace

namespace {
std::mutex gSharedMainLoopMutex;
std::shared_ptr<MainRunLoop> gSharedMainLoop;
}  // namespace

AsioExecutor::AsioExecutor(unsigned globalThreads, std::shared_ptr<MainRunLoop> mainLoop)
    : main_(std::make_shared<Loop>()), pool_(std::make_shared<Loop>()), mainLoop_(std::move(mainLoop)) {
    pool_->startThreads(globalThreads, "com.lumaro.global");
    if (mainLoop_) {
        mainQueue_ = mainLoop_;
    } else {
        mainQueue_ = std::make_shared<AsioQueue>("com.apple.main-thread", main_->context(), true);
    }
}

void AsioExecutor::useMainLoopForShared(std::shared_ptr<MainRunLoop> mainLoop) {
    std::lock_guard lock(gSharedMainLoopMutex);
    gSharedMainLoop = std::move(mainLoop);
}

AsioExecutor::~AsioExecutor() {
    pool_->stop();
    main_->stop();
}

AsioExecutor& AsioExecutor::shared() {
    // Lives for the process, like dispatch.
    static auto* executor = [] {
        std::lock_guard lock(gSharedMainLoopMutex);
        return new AsioExecutor(4, gSharedMainLoop);
    }();
    return *executor;
}

QueuePtr AsioExecutor::makeSerialQueue(std::string label, Priority) {
    auto loop = std::make_unique<LoopThread>(threadName(label));
    return std::make_shared<OwnedSerialQueue>(std::move(label), std::move(loop));
}

Queue& AsioExecutor::mainQueue() { return *mainQueue_; }

Queue& AsioExecutor::globalQueue(Priority priority) {
    std::lock_guard lock(mutex_);
    auto& q = globals_[priority];
    if (!q) q = std::make_shared<AsioQueue>("com.lumaro.global", pool_->context(), false);
    return *q;
}

void AsioExecutor::runMain() {
    if (mainLoop_) {
        mainLoop_->run();
        return;
    }
    CurrentScope scope(mainQueue_.get());
    main_->runHere();
}

void AsioExecutor::stopMain() {
    if (mainLoop_) {
        mainLoop_->stop();
        return;
    }
    main_->context().stop();
}

asio::io_context* AsioExecutor::contextOf(Queue& queue) {
    if (auto* q = dynamic_cast<AsioQueue*>(&queue)) return &q->context();
    return nullptr;
}

// --- QueueWake: an eventfd the queue's own loop watches, so waking it allocates nothing ---

namespace {

// An eventfd watched by the queue's own loop.
class EventCounterWake final : public QueueWake {
public:
    EventCounterWake(AsioQueue& queue, int fd, Task task) : core_(std::make_shared<Core>(queue, fd, std::move(task))) {
        arm(core_);
    }
    ~EventCounterWake() override {
        core_->stopped.store(true);
        // The descriptor belongs to the loop: closing it there ends the pending wait.
        asio::post(core_->descriptor.get_executor(), [core = core_] {
            asio::error_code ignored;
            core->descriptor.close(ignored);
        });
    }

    void wake() override {
        if (core_->pending.exchange(true)) return;
        const uint64_t one = 1;
        // A full counter (never in practice) still leaves it readable, which is all we need.
        [[maybe_unused]] const auto written = ::write(core_->fd, &one, sizeof one);
    }

private:
    struct Core {
        Core(AsioQueue& q, int eventFd, Task t)
            : queue(&q), fd(eventFd), descriptor(q.context(), eventFd), task(std::move(t)) {}
        // Read only in a handler its loop runs, so while the queue is there.
        const Queue* queue;
        // Read by waking threads; the descriptor object itself is the loop's alone.
        const int fd;
        asio::posix::stream_descriptor descriptor;
        Task task;
        std::atomic<bool> pending{false};
        std::atomic<bool> stopped{false};
    };

    static void arm(const std::shared_ptr<Core>& core) {
        core->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [core](const asio::error_code& error) {
            if (error || core->stopped.load()) return;
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(core->fd, &count, sizeof count);
            // Cleared before the task: a wake from now on comes again.
            core->pending.store(false);
            {
                CurrentScope scope(core->queue);
                core->task();
            }
            arm(core);
        });
    }

    std::shared_ptr<Core> core_;
};

// Posts the task, once per run of wakes.
class PostingWake final : public QueueWake, public std::enable_shared_from_this<PostingWake> {
public:
    PostingWake(QueuePtr queue, Task task) : queue_(std::move(queue)), task_(std::move(task)) {}
    void wake() override {
        if (pending_.exchange(true)) return;
        std::weak_ptr<PostingWake> weak = weak_from_this();
        queue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->pending_.store(false);
            self->task_();
        });
    }

private:
    QueuePtr queue_;
    Task task_;
    std::atomic<bool> pending_{false};
};

}  // namespace

std::shared_ptr<QueueWake> QueueWake::make(QueuePtr queue, Task task) {
    if (auto* asioQueue = queue ? dynamic_cast<AsioQueue*>(queue.get()) : nullptr) {
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd >= 0) return std::make_shared<EventCounterWake>(*asioQueue, fd, std::move(task));
    }
    return std::make_shared<PostingWake>(std::move(queue), std::move(task));
}

}  // namespace platform
