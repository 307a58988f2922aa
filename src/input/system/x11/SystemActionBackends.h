#pragma once

#include <functional>

#include "net/HubSeams.h"
#include "platform/Runtime.h"

namespace system_action_backends {

// Builds the volume service on PulseAudio's default sink and puts it into `services` (without a
// sound server its calls answer nothing), then the system shortcuts and the beep on the X
// display ($DISPLAY); without a display it says so in one log line and leaves those idle.
// `isTrusted` is the app's cached accessibility check.
void install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrusted);

}  // namespace system_action_backends
