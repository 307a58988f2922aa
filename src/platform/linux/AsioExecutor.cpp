#include "platform/linux/AsioExecutor.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <exception>
#include <future>

#include "platform/QueueWake.h"
#include "platform/linux/AsioQueueExecutor.h"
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

    // `survive`: a task that throws ends only itself (one line on standard error), not the loop
    // and the process; for the link pool, whose tasks a peer sets going.
    void startThreads(unsigned count, const std::string& label, bool survive = false) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, label, survive] {
                pthread_setname_np(pthread_self(), threadName(label).c_str());
                if (!survive) {
                    context_.run();
                    return;
                }
                while (true) {
                    try {
                        context_.run();
                        return;
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "[Lumaro] %s: a task failed: %s\n", label.c_str(), e.what());
                    }
                }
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
    // Destroys, without running them, the tasks and waits still pending once the threads are
    // gone: a strand's task may hold the queue that holds this loop, and left pending it would
    // keep both alive for ever.
    void discardPending() { context_.shutdown(); }
    asio::io_context& context() { return context_; }

private:
    struct Context : asio::io_context {
        using asio::io_context::shutdown;
    };
    Context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

namespace {

class AsioQueue : public Queue, public std::enable_shared_from_this<AsioQueue> {
public:
    // Tasks go to `executor`: the loop itself, or a strand on it.
    AsioQueue(std::string label, asio::io_context& context, asio::any_io_executor executor)
        : label_(std::move(label)), context_(context), executor_(std::move(executor)) {}
    AsioQueue(std::string label, asio::io_context& context)
        : AsioQueue(std::move(label), context, context.get_executor()) {}

    const std::string& label() const override { return label_; }

    void async(Task task) override { asio::post(executor_, wrap(std::move(task))); }

    CancelToken asyncAfter(double seconds, Task task) override {
        CancelToken token;
        auto timer = std::make_shared<asio::steady_timer>(executor_);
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
    const asio::any_io_executor& executor() const { return executor_; }

protected:
    Task wrap(Task task) {
        return [self = this, task = std::move(task)] {
            CurrentScope scope(self);
            task();
        };
    }

    std::string label_;
    asio::io_context& context_;
    asio::any_io_executor executor_;
};

// A serial queue of the shared link loop: a strand, which keeps the loop alive while a task or
// timer of it is pending.
class PooledSerialQueue final : public AsioQueue {
public:
    PooledSerialQueue(std::string label, std::shared_ptr<void> loop, asio::io_context& context)
        : AsioQueue(std::move(label), context, asio::make_strand(context)), loop_(std::move(loop)) {}

private:
    std::shared_ptr<void> loop_;  // the loop the strand runs on
};

// A serial queue that owns its thread and event loop; a queue whose last reference goes away
// inside one of its own tasks leaves the loop to end with that task.
class OwnedSerialQueue final : public AsioQueue {
public:
    OwnedSerialQueue(std::string label, std::unique_ptr<LoopThread> loop)
        : AsioQueue(std::move(label), loop->context()), loop_(std::move(loop)) {}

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
        mainQueue_ = std::make_shared<AsioQueue>("com.apple.main-thread", main_->context());
    }
}

void AsioExecutor::useMainLoopForShared(std::shared_ptr<MainRunLoop> mainLoop) {
    std::lock_guard lock(gSharedMainLoopMutex);
    gSharedMainLoop = std::move(mainLoop);
}

AsioExecutor::~AsioExecutor() {
    pool_->stop();
    std::shared_ptr<Loop> links;
    {
        std::lock_guard lock(mutex_);
        links = links_;
    }
    if (links) {
        links->stop();
        // Held here while it runs: what it destroys may let go of the loop's last queue.
        links->discardPending();
    }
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

QueuePtr AsioExecutor::makePooledSerialQueue(std::string label, Priority) {
    std::shared_ptr<Loop> links;
    {
        std::lock_guard lock(mutex_);
        if (!links_) {
            // Kept only once every thread runs; a failure here refuses the link that asked.
            auto loop = std::make_shared<Loop>();
            loop->startThreads(kLinkThreads, "com.lumaro.links", true);
            links_ = std::move(loop);
        }
        links = links_;
    }
    return std::make_shared<PooledSerialQueue>(std::move(label), links, links->context());
}

Queue& AsioExecutor::mainQueue() { return *mainQueue_; }

Queue& AsioExecutor::globalQueue(Priority priority) {
    std::lock_guard lock(mutex_);
    auto& q = globals_[priority];
    if (!q) q = std::make_shared<AsioQueue>("com.lumaro.global", pool_->context());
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

std::optional<asio::any_io_executor> asioExecutorOf(Queue& queue) {
    if (auto* q = dynamic_cast<AsioQueue*>(&queue)) return q->executor();
    return std::nullopt;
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
            : queue(&q), fd(eventFd), descriptor(q.executor(), eventFd), task(std::move(t)) {}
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
