#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/linux/x11/X11Displays.h"

namespace platform::x11 {

// Screen capture of an X screen. The displays are those of `X11Displays`; each stream reads
// its region of the root window with XShmGetImage (XGetImage when the server has no MIT-SHM)
// on a capture thread with a connection of its own, at the stream's interval, and scales and
// converts it with libswscale into pooled buffers. A sample whose bytes did not change since
// the previous one is idle and carries no image.
class X11ScreenCapture final : public ScreenCapture {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11ScreenCapture> open(const Clock& clock, const std::string& name = {},
                                                  std::string* reason = nullptr);

    Content shareableContent() override;
    uint32_t mainDisplayID() override;
    std::optional<std::pair<int64_t, int64_t>> displayPixelSize(uint32_t id) override;
    std::shared_ptr<ScreenStream> startStream(const CaptureDisplay& display,
                                              const ScreenStreamSettings& settings, QueuePtr queue,
                                              SampleHandler handler, std::string* error) override;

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
