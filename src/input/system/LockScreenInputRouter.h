#pragma once

#include <string>

#include "platform/Executor.h"
#include "platform/IdleStandIns.h"
#include "platform/KeyEvents.h"
#include "platform/PointerEvents.h"
#include "platform/ScreenLockState.h"
#include "platform/Workspace.h"

// Decides whether the lock screen is up, finds the login window's process, and posts each
// synthesised mouse event by the route the lock state calls for. Nothing is cached: the
// frontmost-application test ends the work at once whenever the login window is not in front.
class LockScreenInputRouter {
public:
    struct Environment {
        platform::Workspace& workspace;
        platform::WindowList& windows;
        const platform::ScreenLockState& lockState;
        platform::PointerEventSink* pointer;  // null until a pointer backend is wired: posts nothing
        platform::KeyEventSink& keys;
        platform::Executor& executor;  // the wake key's key-up runs on a global queue
        int ownPID = 0;
    };

    static constexpr const char* kLoginWindowBundleID = "com.apple.loginwindow";

    explicit LockScreenInputRouter(Environment environment) : env_(environment) {
        idle_stand_ins::noteIfMissing(env_.pointer, "LockScreenInputRouter.pointer");
    }

    bool isLocked();
    // The login window's process while the screen is locked, else 0.
    int loginWindowPID();
    // "lock" when posted to the login window's process, "hid" when posted at the HID tap.
    std::string postMouse(const platform::MouseEvent& event);
    // The Fn key down now and up 0.02 s later: wakes a dark display and types nothing.
    void pokeHIDForWake();

private:
    Environment env_;
};
