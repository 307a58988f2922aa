#pragma once

#include <functional>

#include "platform/Runtime.h"
#include "seams/HubServices.h"

namespace system_action_backends {

// Builds the volume service on PulseAudio's default sink and puts it into `services` (without a
// sound server its calls answer nothing), then the system shortcuts and the beep on the X
// display ($DISPLAY), and the window layer there: the three-finger drag into `services`, the
// tiler and the exposé keys as their shared instances. Without a display it says so in one log
// line and leaves those idle. `isTrustedCached` and `isProcessTrusted` are the app's
// accessibility checks.
void install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrustedCached,
             std::function<bool()> isProcessTrusted);

}  // namespace system_action_backends
