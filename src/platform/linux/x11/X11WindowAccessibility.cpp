#include "platform/linux/x11/X11WindowAccessibility.h"

#include <cmath>

namespace platform::x11 {

namespace {
// Far deeper than any real tree; a loop in a broken one ends here.
constexpr int kMaxDepth = 64;
// _NET_ACTIVE_WINDOW's source indication for a pager, which window managers always honour.
constexpr long kSourcePager = 2;
}  // namespace

std::shared_ptr<X11WindowAccessibility> X11WindowAccessibility::open(
    std::shared_ptr<X11Displays> displays, const std::string& name, std::string* reason, XApi& api) {
    if (!displays) {
        if (reason != nullptr) *reason = "no displays";
        return nullptr;
    }
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11WindowAccessibility>(
        new X11WindowAccessibility(std::move(displays), std::move(connection), api));
}

X11WindowAccessibility::X11WindowAccessibility(std::shared_ptr<X11Displays> displays,
                                               std::unique_ptr<XConnection> connection, XApi& api)
    : displays_(std::move(displays)),
      connection_(std::move(connection)),
      api_(api),
      root_(api_.defaultRootWindow(*connection_)) {}

XId X11WindowAccessibility::atom(const char* name) {
    return api_.internAtom(*connection_, name, false);
}

std::optional<AccessibleElement> X11WindowAccessibility::elementAtPoint(Point global) {
    if (!std::isfinite(global.x) || !std::isfinite(global.y)) return std::nullopt;
    const auto [ox, oy] = displays_->mainRootOrigin();
    const int x = static_cast<int>(std::floor(global.x)) + ox;
    const int y = static_cast<int>(std::floor(global.y)) + oy;
    std::lock_guard lock(mutex_);
    XId current = root_;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const auto child = api_.childAt(*connection_, current, x, y);
        if (!child) break;
        current = *child;
    }
    if (current == root_) return std::nullopt;
    return AccessibleElement{current};
}

std::optional<std::string> X11WindowAccessibility::role(AccessibleElement element) {
    std::lock_guard lock(mutex_);
    if (element.handle == root_) return "AXDesktop";
    if (!api_.geometry(*connection_, element.handle)) return std::nullopt;
    return api_.hasProperty(*connection_, element.handle, atom("WM_STATE")) ? "AXWindow" : "AXGroup";
}

std::optional<std::string> X11WindowAccessibility::description(AccessibleElement) {
    // X windows carry no accessibility description; titles are not one and stay out of logs.
    return std::nullopt;
}

std::optional<AccessibleElement> X11WindowAccessibility::window(AccessibleElement) {
    // No window attribute on X: the climb through the parents finds the managed client.
    return std::nullopt;
}

std::optional<AccessibleElement> X11WindowAccessibility::parent(AccessibleElement element) {
    std::lock_guard lock(mutex_);
    const auto up = api_.parentOf(*connection_, element.handle);
    if (!up) return std::nullopt;
    return AccessibleElement{*up};
}

WindowAccessibility::PidResult X11WindowAccessibility::pid(AccessibleElement element) {
    std::lock_guard lock(mutex_);
    const auto items = api_.cardinalProperty(*connection_, element.handle, atom("_NET_WM_PID"));
    if (items.empty()) return {kNoPidError, 0};
    return {0, static_cast<int>(items[0])};
}

bool X11WindowAccessibility::isDesktopChrome(AccessibleElement window) {
    std::lock_guard lock(mutex_);
    const XId dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    const XId desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (const auto type :
         api_.cardinalProperty(*connection_, window.handle, atom("_NET_WM_WINDOW_TYPE"))) {
        if (type == dock || type == desktop) return true;
    }
    return false;
}

bool X11WindowAccessibility::raise(AccessibleElement window) {
    std::lock_guard lock(mutex_);
    return api_.sendRootClientMessage(*connection_, window.handle, atom("_NET_ACTIVE_WINDOW"),
                                      {kSourcePager, 0, 0});
}

std::optional<AccessibleApplication> X11WindowAccessibility::applicationForPid(int pid) {
    std::lock_guard lock(mutex_);
    const XId pidAtom = atom("_NET_WM_PID");
    for (const auto client :
         api_.cardinalProperty(*connection_, root_, atom("_NET_CLIENT_LIST"))) {
        const auto owner = api_.cardinalProperty(*connection_, client, pidAtom);
        if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
        const auto klass = api_.windowClass(*connection_, client);
        if (klass && !klass->second.empty()) return AccessibleApplication{pid, klass->second};
    }
    return std::nullopt;
}

bool X11WindowAccessibility::activate(const AccessibleApplication& app, bool) {
    // X has no application to activate: the window raise already made the window manager
    // focus the client, and its other windows keep their places.
    return app.pid != 0;
}

}  // namespace platform::x11
