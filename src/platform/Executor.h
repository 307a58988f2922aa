#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using Task = std::function<void()>;

enum class Priority { userInteractive, userInitiated, standard, utility, background };

// Cancels a delayed or repeating task. Cancelling is idempotent and safe from any thread; a
// task that has already started runs to its end.
class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// A queue of tasks. Serial queues run one task at a time in submission order; the global
// queues may run tasks side by side.
class Queue {
public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(Task task) = 0;
    // Runs `task` on the queue after `seconds` (of the executor's clock).
    virtual CancelToken asyncAfter(double seconds, Task task) = 0;
    // Runs `task` on the queue and waits for it; runs it at once when already on this queue.
    virtual void sync(Task task) = 0;
    // True while the calling thread runs a task of this queue.
    virtual bool isCurrent() const = 0;
    // The reading, in seconds, of the clock that `asyncAfter` counts on.
    virtual double now() const = 0;

    // First run after `initialDelay` (default: one interval), then every `interval` after the
    // previous scheduled run, until the token is cancelled. Time a run takes does not push the
    // schedule back; a tick that passes entirely while an earlier run is still going is
    // dropped, and the one under way runs at once, so a late timer never fires in a burst.
    CancelToken repeating(double interval, Task task, std::optional<double> initialDelay = {});
};

using QueuePtr = std::shared_ptr<Queue>;

class Executor {
public:
    virtual ~Executor() = default;
    // Labels begin with "com.lumaro."; the real backend names the queue's thread after it.
    virtual QueuePtr makeSerialQueue(std::string label, Priority priority = Priority::standard) = 0;
    // A serial queue for the work of one connection. Every such queue shares one small pool of
    // threads that the executor makes once, so a link costs no thread, event loop or descriptor
    // of its own however many dial in; its tasks must not block for long.
    virtual QueuePtr makePooledSerialQueue(std::string label, Priority priority = Priority::standard) = 0;
    // The queue of the main run loop: views, link state and most timers live here.
    virtual Queue& mainQueue() = 0;
    virtual Queue& globalQueue(Priority priority) = 0;
};

}  // namespace platform
