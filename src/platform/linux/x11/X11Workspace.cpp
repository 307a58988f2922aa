#include "platform/linux/x11/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <set>
#include <string>

namespace platform::x11 {

namespace {

constexpr int kDockLayer = 20;
// A dock along the top of the screen is the menu bar: its layer and owner as the window list
// names them, and it is left out while a full-screen window covers the screen.
constexpr int kMenuBarLayer = 24;
constexpr const char* kMenuBarOwner = "Window Server";

std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 65536, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return out;
}

int pidOf(Display* display, Window window) {
    const auto pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? -1 : static_cast<int>(pid[0]);
}

// WM_CLASS: instance and class.
std::pair<std::string, std::optional<std::string>> classOf(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return {"", std::nullopt};
    std::pair<std::string, std::optional<std::string>> out{hint.res_name ? hint.res_name : "",
                                                           hint.res_class ? std::optional<std::string>(hint.res_class)
                                                                          : std::nullopt};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

bool hasType(Display* display, Window window, const char* type) {
    const Atom wanted = XInternAtom(display, type, False);
    for (const unsigned long atom : cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
        if (atom == wanted) return true;
    }
    return false;
}

RunningApplication applicationOf(Display* display, Window window) {
    auto [instance, bundle] = classOf(display, window);
    return {pidOf(display, window), bundle, bundle.value_or(instance)};
}

}  // namespace

std::vector<RunningApplication> X11Workspace::runningApplications() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    std::vector<RunningApplication> out;
    std::set<int> seen;
    for (const unsigned long window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        auto app = applicationOf(display, window);
        if (app.pid <= 0 || !seen.insert(app.pid).second) continue;
        out.push_back(std::move(app));
    }
    return out;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto active = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active[0] == 0) return std::nullopt;
    auto app = applicationOf(display, active[0]);
    if (app.pid <= 0) return std::nullopt;
    return app;
}

std::optional<std::vector<WindowListEntry>> X11Workspace::onScreenWindows() { return windowList(true); }

std::optional<std::vector<WindowListEntry>> X11Workspace::allWindows() { return windowList(false); }

std::optional<std::vector<WindowListEntry>> X11Workspace::windowList(bool onScreenOnly) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    if (XGetWindowProperty(display, root, stacking, 0, 65536, False, XA_WINDOW, &actualType, &format, &count, &after,
                           &data) != Success ||
        actualType != XA_WINDOW) {
        if (data != nullptr) XFree(data);
        return std::nullopt;  // no window manager keeps the list
    }
    std::vector<unsigned long> windows;
    if (data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);

    std::vector<WindowListEntry> out;
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    bool anyFullScreen = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {  // bottom to top as stored
        const Window window = *it;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
        if (onScreenOnly && attributes.map_state != IsViewable) continue;
        if (hasType(display, window, "_NET_WM_WINDOW_TYPE_DESKTOP")) continue;
        WindowListEntry entry;
        entry.windowNumber = window;
        entry.ownerPID = pidOf(display, window);
        entry.ownerName = applicationOf(display, window).name;
        const bool dock = hasType(display, window, "_NET_WM_WINDOW_TYPE_DOCK");
        entry.layer = dock ? kDockLayer : 0;
        int x = 0, y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            entry.bounds = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                                static_cast<double>(attributes.height)};
            if (dock && y <= 0 && attributes.width * 2 > screenWidth && attributes.width > attributes.height) {
                entry.layer = kMenuBarLayer;
                entry.ownerName = kMenuBarOwner;
            }
        }
        const auto states = cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
        anyFullScreen = anyFullScreen || std::find(states.begin(), states.end(), fullScreen) != states.end();
        out.push_back(std::move(entry));
    }
    if (anyFullScreen && onScreenOnly) {
        std::erase_if(out, [](const WindowListEntry& e) {
            return e.layer == kMenuBarLayer && e.ownerName == kMenuBarOwner;
        });
    }
    return out;
}

std::vector<unsigned long> X11Workspace::ordinaryClientsOf(int pid) {
    Display* display = connection_->display();
    std::vector<unsigned long> out;
    if (pid <= 0) return out;
    for (const unsigned long window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (pidOf(display, window) != pid) continue;
        if (hasType(display, window, "_NET_WM_WINDOW_TYPE_DOCK") ||
            hasType(display, window, "_NET_WM_WINDOW_TYPE_DESKTOP")) {
            continue;
        }
        out.push_back(window);
    }
    return out;
}

bool X11Workspace::isHidden(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    if (clients.empty()) return false;
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    for (const unsigned long window : clients) {
        const auto state = cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
        if (std::find(state.begin(), state.end(), hidden) == state.end()) return false;
    }
    return true;
}

bool X11Workspace::hide(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    bool any = false;
    for (const unsigned long window : clients) {
        any = XIconifyWindow(display, window, DefaultScreen(display)) != 0 || any;
    }
    XFlush(display);
    return any;
}

bool X11Workspace::unhide(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    // Mapping an iconic client asks the window manager to bring it back to the normal state.
    for (const unsigned long window : clients) XMapWindow(display, window);
    XFlush(display);
    return !clients.empty();
}

Rect X11Workspace::mainDisplayBounds() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const int screen = DefaultScreen(display);
    return {0, 0, static_cast<double>(DisplayWidth(display, screen)), static_cast<double>(DisplayHeight(display, screen))};
}

std::optional<Rect> X11Workspace::mainUsableArea() {
    const Rect screen = mainDisplayBounds();
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    const auto area = cardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
    const auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const size_t desktop = current.empty() ? 0 : current[0];
    if (area.size() < 4 * (desktop + 1)) return screen;
    const auto* a = &area[4 * desktop];
    const double x = std::max(screen.x, static_cast<double>(static_cast<long>(a[0])));
    const double y = std::max(screen.y, static_cast<double>(static_cast<long>(a[1])));
    const double right = std::min(screen.x + screen.width, static_cast<double>(static_cast<long>(a[0] + a[2])));
    const double bottom = std::min(screen.y + screen.height, static_cast<double>(static_cast<long>(a[1] + a[3])));
    if (right <= x || bottom <= y) return screen;
    return Rect{x, y, right - x, bottom - y};
}

}  // namespace platform::x11
