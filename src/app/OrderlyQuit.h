#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/Executor.h"

class AppTermination;
namespace platform {
class Executor;
}

// The way out when the session ends under us: SIGTERM or SIGINT (logout, shutdown, ⌃C), or
// the X server going away. It runs the same will-terminate steps as the menu's quit (the
// tablets told the host quits, the hub stopped, the transfer history written) on the main
// queue, then leaves with status 0; whatever is not done 2 s after the first request is cut
// short, still with status 0 and the crash relauncher gone, since the session is ending.
class OrderlyQuit {
public:
    static constexpr double kDeadline = 2.0;

    struct Environment {
        std::function<void()> willTerminate;
        // Kills the crash relauncher without taking any lock (the deadline's way out).
        std::function<void()> killRelauncher;
        // Leaves the process with `status` now.
        std::function<void(int status)> exit;
        platform::Queue& mainQueue;
        // Where the deadline runs, so it fires with the main thread blocked.
        platform::Queue& timerQueue;
        // Whether the caller runs on the main thread; null: always.
        std::function<bool()> onMainThread = {};
    };

    explicit OrderlyQuit(Environment environment) : env_(std::move(environment)) {}

    // From any thread but a signal handler: the first call logs `reason`, starts the deadline
    // and queues the quit on the main queue; later calls add nothing.
    void request(const std::string& reason);
    // For a library's exit(): on the main thread, which cannot get back to its queue any more,
    // runs the quit right here; on any other thread hands it to the main queue. Either way,
    // when the quit runs elsewhere, waits for it to end the process.
    void runHere(const std::string& reason);

private:
    bool begin(const std::string& reason);
    // True for the one caller that gets to run the steps.
    bool claim();
    void queueOnMain();
    void finish();

    Environment env_;
    std::atomic<bool> requested_{false};
    std::atomic<bool> running_{false};
};

// Connects the process's session ends to one orderly quit over `termination`: the signals'
// route, the X connections' loss, and an exit() some library calls in their stead. Main
// thread, once, before the signal handlers are installed.
void installOrderlyQuit(AppTermination& termination, platform::Executor& executor,
                        std::function<void(int status)> exit);
