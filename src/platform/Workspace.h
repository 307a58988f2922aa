#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/WindowList.h"
#include "platform/Subscription.h"

namespace platform {

// One running application as the workspace lists it.
struct RunningApplication {
    int pid = 0;
    std::optional<std::string> bundleID;  // X11: the WM_CLASS class
    std::string name;

    bool operator==(const RunningApplication&) const = default;
};

// The running applications and the one in front. Safe from any thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    // In the system's order; one entry per process.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Calls `handler` on the workspace's own thread each time another application becomes
    // active (nothing when the active one cannot be told). Empty when changes cannot be watched.
    virtual Subscription observeActivation(std::function<void(std::optional<RunningApplication>)> handler) {
        (void)handler;
        return {};
    }
};

}  // namespace platform
