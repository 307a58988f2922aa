#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/AppLauncher.h"
#include "helper/AppProcesses.h"

namespace corvix {

class TestHelperClock;

// How a simulated app process answers a quit request and a kill.
struct SimAppReactions {
    // Seconds until the process exits after SIGTERM; nothing: it ignores the request.
    std::optional<double> quitsAfterTerm = 1.0;
    // Seconds until it vanishes after SIGKILL; nothing: it never does (stuck in the kernel).
    std::optional<double> vanishesAfterKill = 0.0;
};

// What a simulated launch does.
struct SimLaunchBehaviour {
    bool cannotRun = false;  // the program is not there at all
    std::string error = "No such file or directory";
    int exitStatus = 0;                        // of the launch program
    std::optional<double> appearsAfter = 1.5;  // nothing: no process ever comes
    bool withLaunchDate = true;
    SimAppReactions reactions;  // of the process that comes
};

// A simulated system for the health checks: a process table of the app and a launcher that adds
// to it, both moving with the test clock. How each process answers a quit or a kill, and what a
// launch does, is set by the test; every signal and launch is recorded.
class SimAppTable final : public AppProcesses, public AppLauncher {
public:
    using Reactions = SimAppReactions;
    using LaunchBehaviour = SimLaunchBehaviour;

    struct Signal {
        int pid;
        int number;  // SIGTERM or SIGKILL
        double at;   // uptime
    };
    struct Launch {
        std::vector<std::string> argv;
        bool detached;
        double at;
    };

    explicit SimAppTable(TestHelperClock& clock) : clock_(clock) {}

    // A process that was launched `secondsAgo` ago; returns its pid.
    int addRunning(double secondsAgo, Reactions reactions = {});
    // One without a launch date.
    int addRunningWithoutLaunchDate(Reactions reactions = {});
    bool isAlive(int pid) const;

    LaunchBehaviour launchBehaviour;
    const std::vector<Signal>& signals() const { return signals_; }
    const std::vector<Launch>& launches() const { return launches_; }

    std::vector<AppProcess> runningApps() override;
    bool exists(const AppProcess& app) override;
    bool requestQuit(const AppProcess& app) override;
    bool forceQuit(const AppProcess& app) override;
    LaunchOutcome run(const std::vector<std::string>& argv, bool detached) override;

private:
    struct Entry {
        int pid;
        double appearsAt;  // uptime
        bool hasLaunchDate;
        std::optional<double> endsAt;
        Reactions reactions;
    };
    bool alive(const Entry& entry) const;
    Entry* find(const AppProcess& app);
    int add(double appearsAt, bool hasLaunchDate, Reactions reactions);
    void endAfter(Entry& entry, double seconds);
    // Records the signal and lets a live process end as its reaction `endsAfter` says.
    bool deliver(const AppProcess& app, int number, std::optional<double> Reactions::*endsAfter);

    TestHelperClock& clock_;
    std::vector<Entry> entries_;
    std::vector<Signal> signals_;
    std::vector<Launch> launches_;
    int nextPid_ = 4100;
};

}  // namespace corvix
