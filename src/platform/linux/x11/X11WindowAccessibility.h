#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
                                                        const std::string& name = {}, std::string* reason = nullptr,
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

    // The attribute API over EWMH. An app element is the pid (with `kAppBit`); its
    // "AXWindows" are its managed clients front to back (_NET_CLIENT_LIST_STACKING), its
    // "AXFocusedWindow" the active one, else the topmost. A window's "AXPosition" and "AXSize"
    // are its frame (the client plus _NET_FRAME_EXTENTS), written with _NET_MOVERESIZE_WINDOW
    // at north-west gravity; "AXFullScreen" and "AXMinimized" come from _NET_WM_STATE;
    // settable per _NET_WM_ALLOWED_ACTIONS. The title-bar buttons are the window's handle with
    // a button bit: close, iconify, full screen and maximise. A gone window is
    // `ax_error::invalidUIElement`.
    static constexpr uint64_t kAppBit = 1ull << 40;
    static constexpr uint64_t kSystemWide = 1ull << 44;
    static constexpr uint64_t kCloseButton = 1ull << 48;
    static constexpr uint64_t kMinimizeButton = 1ull << 49;
    static constexpr uint64_t kFullScreenButton = 1ull << 50;
    static constexpr uint64_t kZoomButton = 1ull << 51;
    AccessibleElement applicationElement(int pid) override;
    AccessibleElement systemWideElement() override;
    AttributeRead copyAttribute(AccessibleElement element, std::string_view attribute) override;
    int setAttribute(AccessibleElement element, std::string_view attribute, const AttributeValue& value) override;
    std::optional<bool> isAttributeSettable(AccessibleElement element, std::string_view attribute) override;
    int performAction(AccessibleElement element, std::string_view action) override;

    // A window's WM_CLASS instance and class as text attributes.
    static constexpr std::string_view kClassInstanceAttribute = "X11ClassInstance";
    static constexpr std::string_view kClassNameAttribute = "X11ClassName";

    // The pid read when a window has no _NET_WM_PID.
    static constexpr int kNoPidError = -1;

private:
    X11WindowAccessibility(std::shared_ptr<X11Displays> displays, std::unique_ptr<XConnection> connection, XApi& api);
    XId atom(const char* name);
    // With the lock held.
    std::vector<XId> clientsOf(int pid);
    bool hasState(XId window, const char* state);
    bool allows(XId window, const char* action);
    std::optional<Rect> frameOf(XId window);
    bool changeState(XId window, long action, const char* first, const char* second = nullptr);
    // Waits a short while for the window manager to apply a request, until `applied` holds.
    void settle(XId window, const std::function<bool(const Rect&)>& applied);

    std::shared_ptr<X11Displays> displays_;
    std::unique_ptr<XConnection> connection_;
    XApi& api_;
    XId root_;
    std::mutex mutex_;
};

}  // namespace platform::x11
