#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "helper/AppProcesses.h"

namespace corvix {

// The running app on Linux: this user's live processes of the configured executable, read from
// /proc. A process counts when its executable is the app, or when the kernel started it from the
// app as a script (interpreter with the app as first argument and the app's name as command).
class ProcAppProcesses final : public AppProcesses {
public:
    explicit ProcAppProcesses(std::string appPath);

    std::vector<AppProcess> runningApps() override;
    bool exists(const AppProcess& app) override;
    bool requestQuit(const AppProcess& app) override;
    bool forceQuit(const AppProcess& app) override;

    // What /proc/<pid>/stat says about one process.
    struct Stat {
        std::string comm;
        char state = '?';
        uint64_t startTicks = 0;
    };
    static std::optional<Stat> parseStat(const std::string& text);

private:
    // The stat of a process that has not terminated; nothing for a zombie or a pid that is gone.
    static std::optional<Stat> liveStat(pid_t pid);
    std::optional<AppProcess> inspect(pid_t pid, double now, double bootNow);
    bool isApp(pid_t pid, const std::string& comm);
    bool signal(const AppProcess& app, int signal);

    std::string appPath_;
    std::string appCanonical_;
};

}  // namespace corvix
