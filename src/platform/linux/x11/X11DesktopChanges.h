#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DisplayReconfiguration.h"
#include "platform/Subscription.h"

namespace platform {
class NotificationCenter;
}

namespace platform::x11 {

class XEventThread;

// The display reconfiguration callback on XRandR: while installed, a connection of its own
// selects the screen, CRTC and output changes of the root window, and each one reaches the
// callback on that connection's thread (a CRTC or output change as a mode change, enabled or
// disabled, an output's connection as added or removed, the screen's size as the desktop's
// shape; the display is 0, X names no monitor in these events).
class X11DisplayReconfiguration final : public DisplayReconfiguration {
public:
    explicit X11DisplayReconfiguration(std::string displayName = {});
    ~X11DisplayReconfiguration() override;
    void install(Callback callback) override;
    void remove() override;
    bool isInstalled() const;

private:
    const std::string displayName_;
    mutable std::mutex mutex_;
    std::unique_ptr<XEventThread> thread_;
};

// The desktop's own notices, on a connection and thread of their own: the screen's size changed
// (XRandR's screen change), the window manager switched desktops (`_NET_CURRENT_DESKTOP` of
// the root window changed) and it gave another window the focus (`_NET_ACTIVE_WINDOW`, with the
// new window, 0 for none). Empty when no server answers; dropping it stops the watch.
struct X11DesktopChangeHandlers {
    std::function<void()> screenParametersChanged;
    std::function<void()> activeSpaceChanged;
    std::function<void(unsigned long window)> activeWindowChanged;
};
Subscription watchDesktopChanges(X11DesktopChangeHandlers handlers, const std::string& displayName = {});
// The note under which the app's one desktop watch posts `activeWindowChanged`, with the window
// as "window" in its user info, and the handler that posts it to `notifications`.
inline constexpr const char* kActiveWindowNote = "com.lumaro.mac.activeWindowChanged";
std::function<void(unsigned long window)> postingActiveWindowTo(NotificationCenter& notifications);

// Selections that stand for a service of the desktop, named by a prefix and the default screen's
// number: "_NET_WM_CM_S" (a compositing manager runs) and "_NET_SYSTEM_TRAY_S" (a system tray).
// Whether some client owns it now; false when no server answers.
bool screenSelectionOwned(const std::string& prefix, const std::string& displayName = {});
// Watches such a selection through XFixes on a connection and thread of its own: `changed` runs
// there with true when it gets an owner and false when its owner lets it go or ends. Empty when
// no server answers or it lacks XFixes; dropping it stops the watch.
Subscription watchScreenSelection(const std::string& prefix, std::function<void(bool owned)> changed,
                                  const std::string& displayName = {});

// Watches one window on a connection and thread of its own: `gone` runs there once, when some
// client destroys it, or at once on the caller's thread when the window is gone already. Empty
// when no server answers; dropping it stops the watch.
Subscription watchWindowDestroyed(unsigned long window, std::function<void()> gone,
                                  const std::string& displayName = {});

}  // namespace platform::x11
