#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvix {

// One live process of the main app.
struct AppProcess {
    int pid = 0;
    // With the pid, names this very process: a reused pid has another start.
    uint64_t startTicks = 0;
    // Seconds since 1970; absent when the system does not tell.
    std::optional<double> launchDate;
};

// The system's list of running main-app processes and the two ways to end one.
class AppProcesses {
public:
    virtual ~AppProcesses() = default;
    // Processes of the app that have not terminated, oldest first.
    virtual std::vector<AppProcess> runningApps() = 0;
    // Whether this process (same pid, same start) still exists and has not terminated.
    virtual bool exists(const AppProcess& app) = 0;
    // A normal quit request (SIGTERM). False when it could not be sent.
    virtual bool requestQuit(const AppProcess& app) = 0;
    // Ends it at once (SIGKILL). False when it could not be sent.
    virtual bool forceQuit(const AppProcess& app) = 0;
};

}  // namespace corvix
