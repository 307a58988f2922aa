#pragma once

namespace platform {

// Whether this process may capture the screen. X11 has no such permission: a client that can
// open the display can read it, so the Linux backend always grants it.
class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;
    virtual bool isGranted() const = 0;
    // Raises the system's request when there is one; then answers again.
    virtual bool request() = 0;
};

class GrantedScreenCapturePermission final : public ScreenCapturePermission {
public:
    bool isGranted() const override { return true; }
    bool request() override { return true; }
};

}  // namespace platform
