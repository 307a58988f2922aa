#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/WindowAccessibility.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/XApi.h"

namespace platform::x11 {

// The accessibility questions answered from the X window tree and the window manager's EWMH
// hints: the element at a point is the deepest window there; a window with WM_STATE (a managed
// client) is an "AXWindow"; the parent is the X parent; the pid is _NET_WM_PID; an app's bundle
// identifier is the WM_CLASS class of its windows; raising asks the window manager through
// _NET_ACTIVE_WINDOW. Docks and desktops (_NET_WM_WINDOW_TYPE) are the desktop's own chrome.
class X11WindowAccessibility final : public WindowAccessibility {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11WindowAccessibility> open(std::shared_ptr<X11Displays> displays,
                                                        const std::string& name = {},
                                                        std::string* reason = nullptr,
                                                        XApi& api = realXApi());

    std::optional<AccessibleElement> elementAtPoint(Point global) override;
    std::optional<std::string> role(AccessibleElement element) override;
    std::optional<std::string> description(AccessibleElement element) override;
    std::optional<AccessibleElement> window(AccessibleElement element) override;
    std::optional<AccessibleElement> parent(AccessibleElement element) override;
    PidResult pid(AccessibleElement element) override;
    bool isDesktopChrome(AccessibleElement window) override;
    bool raise(AccessibleElement window) override;
    std::optional<AccessibleApplication> applicationForPid(int pid) override;
    bool activate(const AccessibleApplication& app, bool allWindows) override;

    // The pid read when a window has no _NET_WM_PID.
    static constexpr int kNoPidError = -1;

private:
    X11WindowAccessibility(std::shared_ptr<X11Displays> displays,
                           std::unique_ptr<XConnection> connection, XApi& api);
    XId atom(const char* name);

    std::shared_ptr<X11Displays> displays_;
    std::unique_ptr<XConnection> connection_;
    XApi& api_;
    XId root_;
    std::mutex mutex_;
};

}  // namespace platform::x11
