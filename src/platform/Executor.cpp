#include "platform/Executor.h"

#include <cmath>

namespace platform {

namespace {

// Arms the run due at `due` (on the queue's clock). Each run arms the next from its own due
// time rather than from when it finished, so the time the task takes never adds up.
void scheduleRun(Queue& queue, double due, double now, double interval, CancelToken token, std::shared_ptr<Task> task) {
    queue.asyncAfter(due - now, [&queue, due, interval, token, task] {
        if (token.isCancelled()) return;
        (*task)();
        if (token.isCancelled()) return;
        double next = due + interval;
        const double after = queue.now();
        if (after > next && interval > 0) {
            next += std::floor((after - next) / interval) * interval;
        }
        scheduleRun(queue, next, after, interval, token, task);
    });
}

}  // namespace

CancelToken Queue::repeating(double interval, Task task, std::optional<double> initialDelay) {
    CancelToken token;
    const double start = now();
    scheduleRun(*this, start + initialDelay.value_or(interval), start, interval, token,
                std::make_shared<Task>(std::move(task)));
    return token;
}

}  // namespace platform
