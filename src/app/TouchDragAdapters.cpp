/*
 * Joins the touch interpreter to the display sessions in two directions. Touch calls come in
 * through the route and go unchanged to the interpreter on the caller's thread, with no locking
 * here. Work the interpreter queues for later goes through a wrapped queue, which takes the input
 * lock around each task as it runs. Both paths thus rely on the same lock: the route's callers
 * must already hold it, while queued tasks take it themselves.
 */
#include "app/TouchDragAdapters.h"

#include "display/session/DisplayInputContext.h"
#include "input/pointer/MacTouchDrag.h"

using platform::Point;
using platform::Rect;

// The interpreter must not be null: the forwarding methods dereference it without a check.
TouchDragRoute::TouchDragRoute(std::shared_ptr<MacTouchDrag> drag) : drag_(std::move(drag)) {}

void TouchDragRoute::begin(float nx, float ny) { drag_->begin(nx, ny); }
void TouchDragRoute::hold(float nx, float ny) { drag_->hold(nx, ny); }
void TouchDragRoute::touchDown(float nx, float ny) { drag_->touchDown(nx, ny); }
void TouchDragRoute::touchUp(float nx, float ny) { drag_->touchUp(nx, ny); }
void TouchDragRoute::touchLock(float nx, float ny) { drag_->touchLock(nx, ny); }
void TouchDragRoute::doubleClick(float nx, float ny) { drag_->doubleClick(nx, ny); }
void TouchDragRoute::tripleClick(float nx, float ny) { drag_->tripleClick(nx, ny); }
void TouchDragRoute::nudgePointer(float nx, float ny) { drag_->nudgePointer(nx, ny); }
void TouchDragRoute::move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
                          std::optional<double> batchGap) {
    drag_->move(nx, ny, arrivalAt, sampleDt, batchGap);
}
void TouchDragRoute::end() { drag_->end(); }
void TouchDragRoute::cancel() { drag_->cancel(); }
bool TouchDragRoute::isScrollingNow() const { return drag_->isScrollingNow(); }
bool TouchDragRoute::shouldSwallowClick() { return drag_->shouldSwallowClick(); }

namespace {

class InputLockedQueue final : public platform::Queue {
public:
    explicit InputLockedQueue(platform::QueuePtr inner) : inner_(std::move(inner)) {}
    const std::string& label() const override { return inner_->label(); }
    void async(platform::Task task) override { inner_->async(locked(std::move(task))); }
    // The lock is taken when the task fires, not while the delay runs, so a pending hold blocks no
    // other input. The token is the inner queue's own.
    platform::CancelToken asyncAfter(double seconds, platform::Task task) override {
        return inner_->asyncAfter(seconds, locked(std::move(task)));
    }
    void sync(platform::Task task) override { inner_->sync(locked(std::move(task))); }
    bool isCurrent() const override { return inner_->isCurrent(); }
    double now() const override { return inner_->now(); }

private:
    // The returned closure owns the task, and the guard covers its whole run, releasing the lock
    // even if the task throws.
    static platform::Task locked(platform::Task task) {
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
