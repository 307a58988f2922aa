#pragma once

#include <functional>
#include <memory>

#include "input/system/x11/ChordWindowActions.h"
#include "platform/Runtime.h"
#include "platform/ScreenLockState.h"
#include "seams/HubServices.h"

class KeyboardController;
class MacFullScreenGuard;
class RemoteInputWake;

namespace keyboard_backends {

// What the keyboard reaches that the input area made before it.
struct Neighbours {
    std::weak_ptr<MacFullScreenGuard> guard;                              // Escape leaves a pseudo full screen first
    chord_window_actions::DesktopWindowActions* windowActions = nullptr;  // ⌘H and ⌘M; none without a display
};

// Builds the keyboard controller, the input-source switcher, the lock-screen router and the
// display wake on the X display ($DISPLAY) and puts the two hub seams into `services`. Without
// a display (or without XTest) it says so in one log line and leaves the idle stand-ins.
// `isTrusted` is the app's cached accessibility check; `takePingRTTMillis` the hub's.
// `lockState` is the session's lock state the router and the wake read (kept for the process's
// life); none asks logind on each read.
// Returns the keyboard controller, none without a display.
std::shared_ptr<KeyboardController> install(HubServices& services, platform::Runtime& runtime,
                                            std::function<bool()> isTrusted,
                                            std::function<std::vector<double>()> takePingRTTMillis,
                                            const Neighbours& neighbours,
                                            std::shared_ptr<const platform::ScreenLockState> lockState = nullptr);

// The display wake `install` made, for the display services; null without a display.
RemoteInputWake* processWake();

}  // namespace keyboard_backends
