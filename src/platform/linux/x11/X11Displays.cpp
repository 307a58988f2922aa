/*
 * Caches the monitor layout of an X screen and serves it in coordinates measured from the main
 * monitor's corner. Each query takes the mutex and calls `refreshLocked`, which re-reads only a
 * stale layout and rebuilds the display list and the origin together.
 */
#include "platform/linux/x11/X11Displays.h"

namespace platform::x11 {

namespace {
constexpr double kLayoutMaxAge = 1.0;
}

std::shared_ptr<X11Displays> X11Displays::open(const Clock& clock, const std::string& name, std::string* reason,
                                               XApi& api) {
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11Displays>(new X11Displays(clock, std::move(connection), api));
}

// Needs `mutex_` held. Read at 10.0, the layout is reused at 10.9 and read again at 11.0; a
// negative `readAt_` forces a read.
void X11Displays::refreshLocked() {
    const double now = clock_.uptime();
    if (readAt_ >= 0 && now - readAt_ < kLayoutMaxAge) return;
    readAt_ = now;
    auto monitors = api_.monitors(*connection_);
    if (monitors.empty()) {
        const auto [w, h] = api_.screenSize(*connection_);
        monitors.push_back({0, 0, w, h, true});
    }
    // The first monitor is the main one when none is marked primary.
    size_t main = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].primary) {
            main = i;
            break;
        }
    }
    origin_ = {monitors[main].x, monitors[main].y};
    displays_.clear();
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const uint32_t id = m.name != 0 ? static_cast<uint32_t>(m.name) : static_cast<uint32_t>(i + 1);
        // With the main monitor at root x 1920, one at root x 0 gets x -1920.
        displays_.push_back(
            {id,
             {double(m.x - origin_.first), double(m.y - origin_.second), double(m.width), double(m.height)},
             i == main});
    }
}

std::optional<DisplayInfo> X11Displays::mainDisplay() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    for (const auto& d : displays_) {
        if (d.isMain) return d;
    }
    return std::nullopt;
}

std::vector<DisplayInfo> X11Displays::activeDisplays() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return displays_;
}

void X11Displays::invalidateLayout() {
    std::lock_guard lock(mutex_);
    readAt_ = -1;
}

std::pair<int, int> X11Displays::mainRootOrigin() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return origin_;
}

}  // namespace platform::x11
