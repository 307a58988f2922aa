/*
 * Answers whether input can be injected by asking an X connection of its own, under a lock, for
 * the XTEST extension on each call; `open` yields an object only once that connection stands.
 */
#include "platform/linux/x11/X11AccessibilityTrust.h"

#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

std::unique_ptr<X11AccessibilityTrust> X11AccessibilityTrust::open(const std::string& display, std::string* reason) {
    initThreadsOnce();
    auto connection = XConnection::open(display, reason);
    if (!connection) return nullptr;
    return std::unique_ptr<X11AccessibilityTrust>(new X11AccessibilityTrust(std::move(connection)));
}

X11AccessibilityTrust::X11AccessibilityTrust(std::unique_ptr<XConnection> connection)
    : connection_(std::move(connection)) {}

// Defaulted here, where XConnection is a complete type; the header only declares it.
X11AccessibilityTrust::~X11AccessibilityTrust() = default;

bool X11AccessibilityTrust::isProcessTrusted() {
    std::lock_guard lock(lock_);
    return connection_ && connection_->hasExtension("XTEST");
}

}  // namespace platform::x11
