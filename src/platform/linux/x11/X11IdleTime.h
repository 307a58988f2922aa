#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::x11 {

class XConnection;

// The seconds since the user last moved the mouse, scrolled, clicked or pressed a key on this
// X display (the screen saver extension's idle time, one value for all of them), on a
// connection of its own. Safe from any thread.
class X11IdleTime {
public:
    // Null when no server answers or it has no screen saver extension.
    static std::shared_ptr<X11IdleTime> open(const std::string& displayName = {});
    ~X11IdleTime();
    std::optional<double> secondsSinceLastInput();

private:
    explicit X11IdleTime(std::unique_ptr<XConnection> connection);
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11
