#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Subscription.h"
#include "platform/WindowList.h"

namespace platform {

// One running application as the workspace lists it.
struct RunningApplication {
    int pid = 0;
    std::optional<std::string> bundleID;  // X11: the WM_CLASS class
    std::string name;
    // An app with ordinary windows (X11: a normal window that does not skip the taskbar), as
    // opposed to docks, panels and background helpers.
    bool regular = true;

    bool operator==(const RunningApplication&) const = default;
};

// A picture the window system keeps for a window: `width` × `height` pixels, rows top to
// bottom, each pixel 0xAARRGGBB with straight alpha.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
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
    // Asks for `pid`'s application to come to the front; false when it has no window to raise
    // or the request could not be made.
    virtual bool activateApplication(int pid) {
        (void)pid;
        return false;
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
    // Asks the app to quit the way its own close would (X11: _NET_CLOSE_WINDOW to each of its
    // windows; never a signal), so it can still ask to save. False when nothing was asked.
    virtual bool terminate(const RunningApplication& app) {
        (void)app;
        return false;
    }
    // The app's process has ended.
    virtual bool isTerminated(const RunningApplication& app) {
        (void)app;
        return false;
    }
    // The icon one of the app's windows carries, the one nearest `side` pixels (the smallest at
    // least that big, else the biggest); nothing when none carries one.
    virtual std::optional<WindowIcon> windowIcon(const RunningApplication& app, int side) {
        (void)app;
        (void)side;
        return std::nullopt;
    }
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
