#pragma once

#include "helper/AppLauncher.h"

namespace corvix {

// Runs the launch command as a child process with the helper's environment, its standard
// streams on /dev/null and none of the helper's descriptors (the lock, the listener).
class PosixAppLauncher final : public AppLauncher {
public:
    LaunchOutcome run(const std::vector<std::string>& argv, bool detached) override;
};

}  // namespace corvix
