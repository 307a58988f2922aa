#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/linux/x11/X11Displays.h"

namespace platform::x11 {

// Screen capture of an X screen. The displays are those of `X11Displays`; each stream runs a
// capture thread with a connection of its own that sleeps until the server's DAMAGE reports
// say its region changed, then reads the region with XShmGetImage (XGetImage when the server
// has no MIT-SHM), at most once per interval, and converts it in one pass into a pooled buffer
// (libswscale when it must also scale). A still screen costs nothing but an idle sample
// without an image every half second. A server without DAMAGE is read at every interval and a
// grab whose bytes did not change is idle.
class X11ScreenCapture final : public ScreenCapture {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11ScreenCapture> open(const Clock& clock, const std::string& name = {},
                                                  std::string* reason = nullptr);

    Content shareableContent() override;
    uint32_t mainDisplayID() override;
    std::optional<std::pair<int64_t, int64_t>> displayPixelSize(uint32_t id) override;
    std::shared_ptr<ScreenStream> startStream(const CaptureDisplay& display, const ScreenStreamSettings& settings,
                                              QueuePtr queue, SampleHandler handler, std::string* error) override;

private:
    X11ScreenCapture(const Clock& clock, std::string name, std::shared_ptr<X11Displays> displays)
        : clock_(clock), name_(std::move(name)), displays_(std::move(displays)) {}

    const Clock& clock_;
    const std::string name_;
    std::shared_ptr<X11Displays> displays_;
};

// "May this process read the screen": whether the X display opens and one pixel of its root
// window can be read.
class X11ScreenCapturePermission final : public ScreenCapturePermission {
public:
    explicit X11ScreenCapturePermission(std::string name = {}) : name_(std::move(name)) {}
    bool isGranted() const override;
    bool request() override { return isGranted(); }

private:
    std::string name_;
};

}  // namespace platform::x11
