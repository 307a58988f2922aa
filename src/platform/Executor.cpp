#include "platform/Executor.h"

namespace platform {

namespace {

// Reschedules itself from inside each run so the next run is one interval after this one.
void scheduleNext(Queue& queue, double delay, double interval, CancelToken token,
                  std::shared_ptr<Task> task) {
    queue.asyncAfter(delay, [&queue, interval, token, task] {
        if (token.isCancelled()) return;
        (*task)();
        if (token.isCancelled()) return;
        scheduleNext(queue, interval, interval, token, task);
    });
}

}  // namespace

CancelToken Queue::repeating(double interval, Task task, std::optional<double> initialDelay) {
    CancelToken token;
    scheduleNext(*this, initialDelay.value_or(interval), interval, token,
                 std::make_shared<Task>(std::move(task)));
    return token;
}

}  // namespace platform
