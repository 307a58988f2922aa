#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The workspace and window list over EWMH: applications are the processes behind the window
// manager's client windows (_NET_WM_PID, bundle ID the WM_CLASS class), the frontmost one owns
// _NET_ACTIVE_WINDOW, and the window list is _NET_CLIENT_LIST_STACKING walked front to back,
// viewable windows only, desktop windows left out, docks on layer 20; a dock along the top of
// the screen is the menu bar (layer 24, owner "Window Server"), gone while a window is full screen.
// Our own process's windows carry our bundle ID and are never regular; an app is regular when one
// of its windows is a normal one that does not skip the taskbar. Activation changes are read from
// the root's _NET_ACTIVE_WINDOW on a connection and thread of their own; activating asks the
// window manager for the app's window.
class X11Workspace final : public Workspace, public WindowList {
public:
    static constexpr const char* kOwnBundleID = "com.lumaro.mac";
    // The shown name of an app by its bundle ID (its desktop entry's), when it has one.
    using NameLookup = std::function<std::optional<std::string>(const std::string& bundleID)>;

    explicit X11Workspace(std::unique_ptr<XConnection> connection);
    ~X11Workspace() override;

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    Subscription observeActivation(std::function<void(std::optional<RunningApplication>)> handler) override;
    bool activateApplication(int pid) override;
    // Hidden: every ordinary client window of the pid is iconified (_NET_WM_STATE_HIDDEN);
    // hiding iconifies them, unhiding maps them again.
    bool isHidden(const RunningApplication& app) override;
    bool hide(const RunningApplication& app) override;
    bool unhide(const RunningApplication& app) override;
    // Closes each of the pid's windows through the window manager (_NET_CLOSE_WINDOW), which
    // lets the app ask to save; never a signal.
    bool terminate(const RunningApplication& app) override;
    // Its process is gone.
    bool isTerminated(const RunningApplication& app) override;
    // From the _NET_WM_ICON of the pid's client windows, in stacking order of the client list.
    std::optional<WindowIcon> windowIcon(const RunningApplication& app, int side) override;
    // The pictures of one _NET_WM_ICON (width, height, then the pixels, again and again, one
    // item a long as Xlib hands them) and the one nearest `side`: the smallest at least that big,
    // else the biggest. A picture cut short, empty or wider than 1024 ends the list.
    static std::optional<WindowIcon> pickIcon(const std::vector<unsigned long>& property, int side);
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    // Minimised and hidden clients too.
    std::optional<std::vector<WindowListEntry>> allWindows() override;
    Rect mainDisplayBounds() override;
    // _NET_WORKAREA of the current desktop, cut to the main display.
    std::optional<Rect> mainUsableArea() override;

    // Names apps by their desktop entries from now on; without one an app's name is its
    // WM_CLASS class. Called off the lookup's own lock: it must not call back in here.
    void setNameLookup(NameLookup lookup);
    // Bundle IDs for window classes (compared lower-cased) that stand for a Mac app: the office
    // suite's windows as "com.kingsoft.", the file managers as Finder.
    static const std::map<std::string, std::string>& defaultBundleAliases();
    void setBundleAliases(std::map<std::string, std::string> aliases);

    // How apps are named, shared with the activation thread.
    struct Naming;

private:
    // With the lock held: the pid's client windows that are neither docks nor desktops.
    std::vector<unsigned long> ordinaryClientsOf(int pid);
    std::optional<std::vector<WindowListEntry>> windowList(bool onScreenOnly);

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
    std::shared_ptr<Naming> naming_;
};

}  // namespace platform::x11
