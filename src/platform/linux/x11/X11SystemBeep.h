#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The system beep: XBell at the server's own volume, on a connection of its own.
class X11SystemBeep {
public:
    explicit X11SystemBeep(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}
    void beep();

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11
