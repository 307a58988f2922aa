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
};

// Showing and opening local files through the desktop. Calls return at once; the work runs
// off the caller's thread. Paths are absolute.
class WorkspaceFiles {
public:
    virtual ~WorkspaceFiles() = default;
    // Shows the file selected in a file manager window.
    virtual void revealFile(const std::string& path) = 0;
    // Opens the file with the desktop's default application for it.
    virtual void openFile(const std::string& path) = 0;
    // The application that stands for a bundle identifier on this desktop; nothing when none.
    virtual std::optional<std::string> applicationFor(const std::string& bundleID) = 0;
    // Opens the file with that application; `completion` gets an error text when it failed,
    // on any thread.
    virtual void openFile(const std::string& path, const std::string& application,
                          std::function<void(std::optional<std::string> error)> completion) = 0;
};

// Does nothing and knows no application: for processes without a desktop.
class NoWorkspaceFiles final : public WorkspaceFiles {
public:
    void revealFile(const std::string&) override {}
    void openFile(const std::string&) override {}
    std::optional<std::string> applicationFor(const std::string&) override { return std::nullopt; }
    void openFile(const std::string&, const std::string&, std::function<void(std::optional<std::string>)>) override {}
};

}  // namespace platform
