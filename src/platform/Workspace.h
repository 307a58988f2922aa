#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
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
    // Hiding: the app's windows leave the screen until it is unhidden. False when the request
    // could not be made.
    virtual bool isHidden(const RunningApplication& app) {
        (void)app;
        return false;
    }
    virtual bool hide(const RunningApplication& app) {
        (void)app;
        return false;
    }
    virtual bool unhide(const RunningApplication& app) {
        (void)app;
        return false;
    }
};

// One on-screen window, as the window list gives it.
struct WindowListEntry {
    uint64_t windowNumber = 0;
    int ownerPID = -1;  // -1 when the window names none
    std::string ownerName;
    std::optional<int> layer;  // 0 for ordinary windows
    std::optional<Rect> bounds;
    double alpha = 1.0;

    bool operator==(const WindowListEntry&) const = default;
};

// On-screen windows, front to back, desktop elements left out.
class WindowList {
public:
    virtual ~WindowList() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
    // The main display's bounds in global display points.
    virtual Rect mainDisplayBounds() = 0;
    // Every window, hidden ones included, front to back.
    virtual std::optional<std::vector<WindowListEntry>> allWindows() { return onScreenWindows(); }
    // The main display's area that menu bars, panels and docks leave free, in global display
    // points; nothing when there is no screen.
    virtual std::optional<Rect> mainUsableArea() { return mainDisplayBounds(); }
};

}  // namespace platform
