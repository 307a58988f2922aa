#pragma once

#include <memory>

#include "platform/Executor.h"

namespace platform {

// Runs one task on a queue each time it is woken. `wake()` is for threads that must not
// allocate or block (an audio callback): on a queue with its own event loop it only writes to
// an event counter the loop watches; wakes that come while one is pending merge into it, and a
// wake during the task runs the task once more. On other queues (the GUI's main loop, the
// tests' virtual queues) a wake posts the task, which allocates.
class QueueWake {
public:
    static std::shared_ptr<QueueWake> make(QueuePtr queue, Task task);
    virtual ~QueueWake() = default;
    // Any thread.
    virtual void wake() = 0;
};

}  // namespace platform
