#pragma once

#include <functional>
#include <memory>

#include "input/system/x11/ChordWindowActions.h"
#include "platform/Runtime.h"
#include "seams/HubServices.h"

class KeyboardController;
class PointerController;
class SystemShortcutController;
class SystemVolumeService;
class WindowExposeService;
class WindowTiler;

namespace system_action_backends {

// What the system actions reach that the input area made before them.
struct Neighbours {
    std::weak_ptr<KeyboardController> keyboard;                           // sweeps held modifiers after a shortcut
    std::weak_ptr<PointerController> pointer;                             // the three-finger drag's acceleration
    chord_window_actions::DesktopWindowActions* windowActions = nullptr;  // ⌘H and ⌘M; none without a display
};

// What it made, for the root to hand on; each is absent where the log line says so.
struct Parts {
    std::shared_ptr<SystemVolumeService> volume;
    std::shared_ptr<SystemShortcutController> shortcuts;
    std::shared_ptr<WindowTiler> tiler;
    std::shared_ptr<WindowExposeService> expose;
};

// Builds the volume service on PulseAudio's default sink and puts it into `services` (without a
// sound server its calls answer nothing), then the system shortcuts and the beep on the X
// display ($DISPLAY), and the window layer there: the three-finger drag into `services`, the
// tiler (attached to `neighbours.windowActions`) and the exposé keys. Without a display it says
// so in one log line and leaves those idle. `isTrustedCached` and `isProcessTrusted` are the
// app's accessibility checks.
Parts install(HubServices& services, platform::Runtime& runtime, std::function<bool()> isTrustedCached,
              std::function<bool()> isProcessTrusted, const Neighbours& neighbours);

}  // namespace system_action_backends
