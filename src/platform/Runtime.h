#pragma once

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"

namespace platform {

// The collaborators that nearly every service takes. A service's `shared` instance is built
// from `Runtime::shared()`; a test builds the service from its own runtime of simulated parts.
struct Runtime {
    Clock& clock;
    Executor& executor;
    Settings& settings;
    NotificationCenter& notifications;
    ProcessRunner& processes;
    ToolPaths& tools;
    // The defaults file behind `settings` in the real runtime, for whoever logs what it reports;
    // null in a test's runtime.
    FileSettings* defaultsFile = nullptr;

    // The real backends: the Asio executor, the real clock, the defaults file
    // "~/Library/Preferences/com.lumaro.mac.json", real child processes.
    static Runtime& shared();
};

// The process's executor, the one `Runtime::shared()` holds, for what must run before the
// runtime is made (the log writes through it from the first line on).
Executor& processExecutor();

}  // namespace platform
