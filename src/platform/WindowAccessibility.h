#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

// One element of the accessibility tree: a window, or something inside one. The value is the
// backend's own handle (an X window id on X); 0 is never an element.
struct AccessibleElement {
    uint64_t handle = 0;
    bool operator==(const AccessibleElement&) const = default;
};

// An application as the accessibility side knows it (by pid); the workspace has its own record.
struct AccessibleApplication {
    int pid = 0;
    std::string bundleIdentifier;  // on X the WM_CLASS class of its windows
};

// The accessibility side of the window system: what is under a point, what it is, whose it is,
// and bringing it forward. Every call waits at most the backend's own short time-out.
class WindowAccessibility {
public:
    virtual ~WindowAccessibility() = default;

    // The deepest element at a point in global display points.
    virtual std::optional<AccessibleElement> elementAtPoint(Point global) = 0;
    // "AXWindow" for a window; empty when it cannot be read.
    virtual std::optional<std::string> role(AccessibleElement element) = 0;
    virtual std::optional<std::string> description(AccessibleElement element) = 0;
    // The element's window attribute, when the backend keeps one.
    virtual std::optional<AccessibleElement> window(AccessibleElement element) = 0;
    virtual std::optional<AccessibleElement> parent(AccessibleElement element) = 0;
    // The owning process; `error` is the backend's code, 0 on success.
    struct PidResult {
        int error = 0;
        int pid = 0;
    };
    virtual PidResult pid(AccessibleElement element) = 0;
    // Part of the desktop's own furniture (a dock, panel or the desktop), never raised.
    virtual bool isDesktopChrome(AccessibleElement window) = 0;
    // Brings the window to the front; false when the request could not be made.
    virtual bool raise(AccessibleElement window) = 0;

    virtual std::optional<AccessibleApplication> applicationForPid(int pid) = 0;
    // Makes the app the active one, with all its windows when `allWindows`.
    virtual bool activate(const AccessibleApplication& app, bool allWindows) = 0;

    // The app's windows ("AXWindows"); none when they cannot be read. X keeps no such list
    // nor the buttons of a title bar, so its backend answers none to all three.
    virtual std::optional<std::vector<AccessibleElement>> applicationWindows(int pid) {
        (void)pid;
        return std::nullopt;
    }
    // An attribute whose value is an element ("AXCloseButton", ...); none otherwise.
    virtual std::optional<AccessibleElement> elementAttribute(AccessibleElement element,
                                                              const std::string& attribute) {
        (void)element, (void)attribute;
        return std::nullopt;
    }
    // The element's position and size in global points, when both read.
    virtual std::optional<Rect> frame(AccessibleElement element) {
        (void)element;
        return std::nullopt;
    }
};

}  // namespace platform
