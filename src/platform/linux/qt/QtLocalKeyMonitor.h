#pragma once

#include "platform/GlobalHotkeys.h"

namespace platform::qt {

// Key-downs in our own Qt windows through an event filter on the application; every event
// goes on to its window unchanged. Letters and digits only (what a hotkey can name), with
// Shift, Control, Alt (option) and Meta (command). Install on the Qt thread.
class QtLocalKeyMonitor final : public LocalKeyMonitor {
public:
    Subscription install(GlobalHotkeys::Handler handler) override;
};

}  // namespace platform::qt
