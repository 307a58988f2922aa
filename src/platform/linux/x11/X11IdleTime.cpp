/*
 * Asks the X screen saver extension how long the user has been idle. Opening checks for the
 * extension once, and each query then runs under the mutex on the kept connection.
 */
#include "platform/linux/x11/X11IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

std::shared_ptr<X11IdleTime> X11IdleTime::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(connection->display(), &event, &error)) return nullptr;
    return std::shared_ptr<X11IdleTime>(new X11IdleTime(std::move(connection)));
}

X11IdleTime::X11IdleTime(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}

X11IdleTime::~X11IdleTime() = default;

std::optional<double> X11IdleTime::secondsSinceLastInput() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    std::optional<double> out;
    // The server counts in milliseconds, so 2500 becomes 2.5 seconds. A failed query leaves the
    // result empty, distinct from 0.0, which means input just now.
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) out = info->idle / 1000.0;
    XFree(info);
    return out;
}

}  // namespace platform::x11
