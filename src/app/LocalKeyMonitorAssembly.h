#pragma once

#include <memory>

#include "platform/GlobalHotkeys.h"

// The hotkey monitor of our own windows: on X it reads each key by the keycode behind it, as
// the global grabs do, so Shift and non-US layouts match the same bindings.
std::shared_ptr<platform::LocalKeyMonitor> makeLocalKeyMonitor();
