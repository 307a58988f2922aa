#pragma once

#include <functional>
#include <memory>
#include <string>

#include "input/gestures/GestureChords.h"
#include "input/gestures/MacMediaGesture.h"
#include "input/gestures/MacMediaRouter.h"
#include "input/gestures/SystemGestureController.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/linux/x11/XConnection.h"
#include "seams/HubServices.h"

namespace gesture_backends {

// The window manager's desktops through EWMH: `_NET_CURRENT_DESKTOP` asked of the root window,
// bounded by `_NET_NUMBER_OF_DESKTOPS`.
class X11DesktopSwitcher final : public DesktopSwitcher {
public:
    explicit X11DesktopSwitcher(std::unique_ptr<platform::x11::XConnection> connection)
        : connection_(std::move(connection)) {}
    bool step(int delta) override;
    // The desktop now shown; -1 when the window manager does not say.
    long current();

private:
    std::unique_ptr<platform::x11::XConnection> connection_;
};

// Builds the system gesture controller on the X display (`display` empty: $DISPLAY), puts it
// into `services` and answers it. Without a display (or without XTest) it
// says so in one log line, leaves the idle stand-in and answers null. `cancelMomentum` stops the
// pointer's scrolling.
std::shared_ptr<SystemGestureController> install(HubServices& services, const platform::Clock& clock,
                                                 platform::Executor& executor, std::function<bool()> isTrusted,
                                                 std::function<void()> cancelMomentum, const std::string& display = {});

// Builds the media router and the media gestures on the X display, PulseAudio's audible
// clients and `volume`, and points `slot` (the pointer's media seam) at the gesture. Without a
// display it says so in one log line and the slot stays empty. `pointerScroll` and
// `cancelMomentum` are the pointer's; `isOverOwnPanel` and `feedPanel` take the scrolls over the
// app's own panel (empty: never). `context` is what the router reads of the streamed display.
// Answers the router, which the display sessions and the touchscreen interpreter meet, and the
// gesture; both null without a display.
struct MediaContext {
    std::function<bool()> isVideoFullScreen;                         // empty: never
    std::function<std::optional<int>(platform::Point)> processIDAt;  // empty: none
    std::function<platform::Point()> lastGlobalPoint;                // empty: the origin
};
struct Media {
    std::shared_ptr<MacMediaRouter> router;
    std::shared_ptr<MacMediaGesture> gesture;
};
Media installMedia(MediaGestureSlot& slot, const platform::Clock& clock, platform::Executor& executor,
                   std::shared_ptr<SystemVolumeServiceSeam> volume, const platform::Settings& settings,
                   std::function<void()> cancelMomentum, std::function<void(float, float)> pointerScroll,
                   std::function<void(MediaPlaybackCommand)> sendPlayback, const std::string& display = {},
                   std::function<bool()> isOverOwnPanel = {}, std::function<void(float, float)> feedPanel = {},
                   MediaContext context = {});

}  // namespace gesture_backends
