#pragma once

#include <string>
#include <vector>

namespace corvix {

struct LaunchOutcome {
    bool started = false;  // false: the program could not be run at all
    int exitStatus = 0;    // of the launch program; 0 for a detached start
    std::string error;     // why it could not be run
};

// Runs the launch command of the main app.
class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    // Waits for the program to exit, unless `detached`: then it is the app itself, started in a
    // session of its own, and only its start is waited for.
    virtual LaunchOutcome run(const std::vector<std::string>& argv, bool detached) = 0;
};

}  // namespace corvix
