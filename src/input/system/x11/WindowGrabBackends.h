#pragma once

#include <functional>
#include <memory>

#include "input/system/MacWindowGrab.h"
#include "platform/Runtime.h"

namespace window_grab_backends {

// The window grab on the X display ($DISPLAY): the window tree and EWMH hints behind the
// accessibility side, the window manager's client list as the window list, the displays, and
// the key sink for the Escape of a second menu press, each on a connection of its own and kept
// for the life of the process. Null without a display, which one log line says; the callers'
// stand-ins stay. `applier` reaches the streamed display's input applier.
std::shared_ptr<MacWindowGrab> make(platform::Runtime& runtime, std::function<bool()> isTrustedCached,
                                    std::shared_ptr<MacDisplayInputApplierSeam> applier,
                                    std::function<bool()> videoFullScreenActive);

}  // namespace window_grab_backends
