#pragma once

#include <functional>

#include "platform/Executor.h"

// The orderly ways out: the quit action and the will-terminate steps. The crash relauncher is
// stopped before anything else goes down, so only an exit nobody saw is followed by a relaunch.
class AppTermination {
public:
    static constexpr double kHardExitDelay = 2.0;

    struct Services {
        std::function<void()> stopCrashWatchdog;
        // Tells a connected tablet the host is quitting (waits briefly for it to leave).
        std::function<void()> announceHostQuitting;
        std::function<void()> stopHub;
        // Writes the transfer history at once.
        std::function<void()> flushTransferHistory;
        // Asks the application to terminate: the will-terminate steps run on the main queue,
        // then the loop ends. Returns at once.
        std::function<void()> terminate;
        // Leaves the process with `status` now.
        std::function<void(int status)> hardExit;
        // Where the hard-exit timer runs, so it fires even with the main thread blocked.
        platform::Queue& timerQueue;
        // Switches off the extended-display outputs this run drives, giving the main display
        // and the arrangement back.
        std::function<void()> switchOffVirtualDisplays = {};
    };

    explicit AppTermination(Services services) : services_(std::move(services)) {}

    // Main queue.
    void quitApp();
    bool applicationShouldTerminate() const { return true; }
    void applicationWillTerminate();

private:
    Services services_;
};
