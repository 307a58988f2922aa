#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The workspace and window list over EWMH: applications are the processes behind the window
// manager's client windows (_NET_WM_PID, bundle ID the WM_CLASS class), the frontmost one owns
// _NET_ACTIVE_WINDOW, and the window list is _NET_CLIENT_LIST_STACKING walked front to back,
// viewable windows only, desktop windows left out, docks on layer 20; a dock along the top of
// the screen is the menu bar (layer 24, owner "Window Server"), gone while a window is full screen.
class X11Workspace final : public Workspace, public WindowList {
public:
    explicit X11Workspace(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    // Hidden: every ordinary client window of the pid is iconified (_NET_WM_STATE_HIDDEN);
    // hiding iconifies them, unhiding maps them again.
    bool isHidden(const RunningApplication& app) override;
    bool hide(const RunningApplication& app) override;
    bool unhide(const RunningApplication& app) override;
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    // Minimised and hidden clients too.
    std::optional<std::vector<WindowListEntry>> allWindows() override;
    Rect mainDisplayBounds() override;
    // _NET_WORKAREA of the current desktop, cut to the main display.
    std::optional<Rect> mainUsableArea() override;

private:
    // With the lock held: the pid's client windows that are neither docks nor desktops.
    std::vector<unsigned long> ordinaryClientsOf(int pid);
    std::optional<std::vector<WindowListEntry>> windowList(bool onScreenOnly);

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11
