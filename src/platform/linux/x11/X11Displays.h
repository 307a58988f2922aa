#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/linux/x11/XApi.h"

namespace platform::x11 {

// The displays of an X screen: the XRandR monitors, the primary one as main display (the whole
// screen when no monitor is primary or RandR is missing), each with its monitor's name atom as
// id, as the RandR arrangement gives it. Global coordinates are root
// coordinates less the main display's origin. The layout is read again once it is a second old,
// so a tick at 120 Hz does not ask the server each time.
class X11Displays final : public Displays {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11Displays> open(const Clock& clock, const std::string& name = {},
                                             std::string* reason = nullptr, XApi& api = realXApi());

    std::optional<DisplayInfo> mainDisplay() override;
    std::vector<DisplayInfo> activeDisplays() override;
    void invalidateLayout() override;
    // Where the main display's top left lies in root coordinates.
    std::pair<int, int> mainRootOrigin();

private:
    X11Displays(const Clock& clock, std::unique_ptr<XConnection> connection, XApi& api)
        : clock_(clock), connection_(std::move(connection)), api_(api) {}
    void refreshLocked();

    const Clock& clock_;
    std::unique_ptr<XConnection> connection_;
    XApi& api_;
    std::mutex mutex_;
    double readAt_ = -1;
    std::vector<DisplayInfo> displays_;
    std::pair<int, int> origin_{0, 0};
};

}  // namespace platform::x11
