/*
 * Runs queued tasks in virtual time, on whichever thread calls the run methods. Queues hold no
 * tasks themselves: async and asyncAfter hand them to the executor, which keeps them in one map by
 * due time, and runOneDueAt takes the earliest, moves the clock to it and runs it. Queues reach
 * the executor through a shared link whose owner is cleared on destruction. Where both locks are
 * needed, the link's mutex is taken before the executor's.
 */
#include "platform/sim/VirtualExecutor.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace platform {

namespace {

class VirtualQueue final : public Queue, public std::enable_shared_from_this<VirtualQueue> {
public:
    VirtualQueue(std::shared_ptr<VirtualExecutor::OwnerLink> link, std::string label)
        : link_(std::move(link)), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    void async(Task task) override {
        std::lock_guard lock(link_->mutex);
        // Holding the link's mutex through submit keeps the executor from being destroyed
        // meanwhile, since its destructor needs the same mutex.
        if (auto* owner = link_->owner) owner->submit(shared_from_this(), owner->clock().uptime(), std::move(task));
    }
    CancelToken asyncAfter(double seconds, Task task) override {
        CancelToken token;
        std::lock_guard lock(link_->mutex);
        if (auto* owner = link_->owner) {
            const double due = owner->clock().uptime() + std::max(0.0, seconds);
            owner->submit(shared_from_this(), due, [token, task = std::move(task)] {
                // Cancelling does not remove the entry: it still counts in pendingCount and
                // nextDueTime until it comes due, and then does nothing.
                if (!token.isCancelled()) task();
            });
        }
        return token;
    }
    void sync(Task task) override {
        VirtualExecutor* owner = nullptr;
        {
            std::lock_guard lock(link_->mutex);
            owner = link_->owner;
        }
        // Runs at once on the calling thread, ahead of tasks already queued. The link is unlocked
        // by now because the task may call async or now, which lock it.
        if (owner) owner->runInline(this, task);
    }
    bool isCurrent() const override {
        std::lock_guard lock(link_->mutex);
        return link_->owner && link_->owner->isRunning(this);
    }
    double now() const override {
        std::lock_guard lock(link_->mutex);
        return link_->owner ? link_->owner->clock().uptime() : 0.0;
    }

private:
    std::shared_ptr<VirtualExecutor::OwnerLink> link_;
    std::string label_;
};

}  // namespace

VirtualExecutor::VirtualExecutor(TestClock& clock) : clock_(clock) {
    link_->owner = this;
    main_ = std::make_shared<VirtualQueue>(link_, "com.apple.main-thread");
}

VirtualExecutor::~VirtualExecutor() {
    {
        std::lock_guard lock(link_->mutex);
        link_->owner = nullptr;
    }
    // Tasks may hold the queues that hold this executor; drop them before the queues go.
    std::map<Key, Item> drop;
    {
        std::lock_guard lock(mutex_);
        drop.swap(items_);
    }
}

QueuePtr VirtualExecutor::makeSerialQueue(std::string label, Priority) {
    ++serialMade_;
    return std::make_shared<VirtualQueue>(link_, std::move(label));
}

QueuePtr VirtualExecutor::makePooledSerialQueue(std::string label, Priority) {
    for (size_t left = pooledFailures_.load(); left > 0;) {
        // Each successful exchange uses up one failure, and a failed one reloads `left`. With 2
        // failures set, two calls throw and the third gets a queue.
        if (pooledFailures_.compare_exchange_weak(left, left - 1)) {
            throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "pooled queue");
        }
    }
    ++pooledMade_;
    return std::make_shared<VirtualQueue>(link_, std::move(label));
}

Queue& VirtualExecutor::globalQueue(Priority priority) {
    std::lock_guard lock(mutex_);
    auto& q = globals_[priority];
    if (!q) q = std::make_shared<VirtualQueue>(link_, "com.lumaro.global");
    return *q;
}

void VirtualExecutor::submit(std::shared_ptr<Queue> queue, double due, Task task) {
    {
        std::lock_guard lock(mutex_);
        // The sequence number sets apart tasks due at the same time, since the map would refuse a
        // second equal key.
        items_.emplace(Key{due, nextSeq_++}, Item{std::move(queue), std::move(task)});
    }
    posted_.notify_all();
}

bool VirtualExecutor::isRunning(const Queue* queue) const {
    std::lock_guard lock(mutex_);
    return std::find(running_.begin(), running_.end(), queue) != running_.end();
}

void VirtualExecutor::runInline(Queue* queue, const Task& task) {
    {
        std::lock_guard lock(mutex_);
        // A list rather than one pointer, since a task may sync onto another queue; both then
        // count as current until the inner task returns.
        running_.push_back(queue);
    }
    task();
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), queue));
}

bool VirtualExecutor::runOneDueAt(double limit) {
    Item item;
    double due = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = items_.begin();
        if (it == items_.end() || it->first.due > limit) return false;
        due = it->first.due;
        item = std::move(it->second);
        items_.erase(it);
    }
    // The clock moves first so that the task sees its own due time. The lock is already released,
    // so the task can submit more.
    clock_.advanceTo(due);
    runInline(item.queue.get(), item.task);
    return true;
}

// Tasks posted by a running task run too, so one that always re-posts itself with async keeps this
// from returning.
size_t VirtualExecutor::runUntilIdle() {
    size_t count = 0;
    while (runOneDueAt(clock_.uptime())) ++count;
    return count;
}

size_t VirtualExecutor::advance(double seconds) { return advanceTo(clock_.uptime() + seconds); }

size_t VirtualExecutor::advanceTo(double uptime) {
    size_t count = 0;
    while (runOneDueAt(uptime)) ++count;
    // At uptime 100 with tasks due at 101 and 105, advance(3) runs the first at 101, and this step
    // then takes the clock to 103.
    clock_.advanceTo(uptime);
    return count;
}

bool VirtualExecutor::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
    while (true) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        const double now = clock_.uptime();
        // Waits in real time for a due task to be posted; virtual time does not move here, so
        // later tasks stay pending. done() is tested again only after such a post or at the
        // deadline.
        const bool ready =
            posted_.wait_until(lock, deadline, [&] { return !items_.empty() && items_.begin()->first.due <= now; });
        if (!ready) {
            lock.unlock();
            runUntilIdle();
            return done();
        }
    }
}

size_t VirtualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<double> VirtualExecutor::nextDueTime() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.begin()->first.due;
}

}  // namespace platform
