#pragma once

#include "platform/Executor.h"

namespace platform {

// A main queue that is also the program's event loop: the GUI toolkit's loop when the app has
// one. The executor runs it in `runMain()` and ends it in `stopMain()`.
class MainRunLoop : public Queue {
public:
    // Runs the loop on the calling thread until `stop()`.
    virtual void run() = 0;
    // Ends `run()`; callable from any thread.
    virtual void stop() = 0;
};

}  // namespace platform
