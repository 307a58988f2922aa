/*
 * Wraps a queue so that each task given to async, asyncAfter or sync takes the input lock on the
 * thread where the inner queue runs it, while label, isCurrent and now pass straight through.
 */
#include "app/InputLockedQueue.h"

#include <mutex>
#include <string>
#include <utility>

#include "display/session/DisplayInputContext.h"

namespace {

class InputLockedQueue final : public platform::Queue {
public:
    explicit InputLockedQueue(platform::QueuePtr inner) : inner_(std::move(inner)) {}
    const std::string& label() const override { return inner_->label(); }
    void async(platform::Task task) override { inner_->async(locked(std::move(task))); }
    platform::CancelToken asyncAfter(double seconds, platform::Task task) override {
        return inner_->asyncAfter(seconds, locked(std::move(task)));
    }
    void sync(platform::Task task) override { inner_->sync(locked(std::move(task))); }
    bool isCurrent() const override { return inner_->isCurrent(); }
    double now() const override { return inner_->now(); }

private:
    static platform::Task locked(platform::Task task) {
        // The lock is taken when the task runs, not when it is queued, so a delayed task holds
        // nothing while it waits.
        return [task = std::move(task)] {
            std::lock_guard lock(DisplayInputContext::inputLock());
            task();
        };
    }
    const platform::QueuePtr inner_;
};

}  // namespace

platform::QueuePtr inputLockedQueue(platform::QueuePtr inner) {
    return std::make_shared<InputLockedQueue>(std::move(inner));
}
