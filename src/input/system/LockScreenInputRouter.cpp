/*
 * Routes mouse events by lock state and wakes the display with a key tap. isLocked asks the
 * cheapest source first and goes on only while the answer is open; postMouse gets its target from
 * loginWindowPID, which repeats the whole check for each event.
 */
#include "input/system/LockScreenInputRouter.h"

namespace {
constexpr double kMinimumSide = 80;
constexpr double kCoverTolerance = 2;
constexpr uint16_t kWakeKeyCode = 63;
constexpr double kWakeKeyUpDelay = 0.02;
}  // namespace

bool LockScreenInputRouter::isLocked() {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID || *front->bundleID != kLoginWindowBundleID) return false;

    switch (env_.lockState.reading()) {
        case platform::ScreenLockReading::locked:
            return true;
        case platform::ScreenLockReading::unlocked:
            return false;
        case platform::ScreenLockReading::absent:
            break;
    }

    const platform::Rect display = env_.windows.mainDisplayBounds();
    // Reached only when the lock state is absent. The first window that passes the filters settles
    // the answer alone.
    const auto windows = env_.windows.onScreenWindows();
    // The login window is already known to be in front, so an unreadable list counts as locked.
    if (!windows) return true;
    for (const auto& window : *windows) {
        if (!window.bounds) continue;
        if (window.layer && *window.layer < 0) continue;
        if (window.ownerPID == env_.ownPID) continue;
        if (window.ownerName == "Window Server") continue;
        if (window.bounds->width < kMinimumSide || window.bounds->height < kMinimumSide) continue;
        if (window.ownerPID < 1) return false;
        bool ownedByLoginWindow = false;
        for (const auto& app : env_.workspace.runningApplications()) {
            if (app.pid == window.ownerPID) {
                ownedByLoginWindow = app.bundleID && *app.bundleID == kLoginWindowBundleID;
                break;
            }
        }
        if (!ownedByLoginWindow) return false;
        // On a display 1440 wide, a width of 1438 still counts as covering it.
        return window.bounds->width >= display.width - kCoverTolerance &&
               window.bounds->height >= display.height - kCoverTolerance;
    }
    return true;
}

int LockScreenInputRouter::loginWindowPID() {
    if (!isLocked()) return 0;
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.bundleID && *app.bundleID == kLoginWindowBundleID) return app.pid;
    }
    return 0;
}

std::string LockScreenInputRouter::postMouse(const platform::MouseEvent& event) {
    const int pid = loginWindowPID();
    if (pid != 0) {
        // Without a pointer backend nothing is posted, yet the route is still returned.
        if (env_.pointer != nullptr) env_.pointer->postToProcess(event, pid);
        return "lock";
    }
    if (env_.pointer != nullptr) env_.pointer->post(event);
    return "hid";
}

void LockScreenInputRouter::pokeHIDForWake() {
    // A key-down that failed gets no key-up.
    if (!env_.keys.post({kWakeKeyCode, true, 0, platform::EventSourceKind::none})) return;
    // The delayed block runs after this method returns, so the sink must outlive it.
    platform::KeyEventSink* keys = &env_.keys;
    env_.executor.globalQueue(platform::Priority::userInitiated).asyncAfter(kWakeKeyUpDelay, [keys] {
        keys->post({kWakeKeyCode, false, 0, platform::EventSourceKind::none});
    });
}
