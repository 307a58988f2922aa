#pragma once

#include <functional>
#include <memory>

#include "platform/Runtime.h"
#include "platform/ScreenLockState.h"
#include "seams/HubServices.h"

class RemoteInputWake;

namespace keyboard_backends {

// Builds the keyboard controller, the input-source switcher, the lock-screen router and the
// display wake on the X display ($DISPLAY) and puts the two hub seams into `services`. Without
// a display (or without XTest) it says so in one log line and leaves the idle stand-ins.
// `isTrusted` is the app's cached accessibility check; `takePingRTTMillis` the hub's.
// `lockState` is the session's lock state the router and the wake read (kept for the process's
// life); none asks logind on each read.
void install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrusted,
             std::function<std::vector<double>()> takePingRTTMillis,
             std::shared_ptr<const platform::ScreenLockState> lockState = nullptr);

// The display wake `install` made, for the display services; null without a display.
RemoteInputWake* processWake();

}  // namespace keyboard_backends
