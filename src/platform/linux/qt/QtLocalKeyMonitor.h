#pragma once

#include <cstdint>
#include <optional>

#include "platform/GlobalHotkeys.h"

namespace platform::qt {

// Key-downs in our own Qt windows through an event filter on the application; every event
// goes on to its window unchanged. Letters and digits only (what a hotkey can name), with
// Shift, Control, Alt (option) and Meta (command). Install on the Qt thread.
class QtLocalKeyMonitor final : public LocalKeyMonitor {
public:
    Subscription install(GlobalHotkeys::Handler handler) override;
    // The same filter's place, but a key the handler takes is swallowed there. Escape,
    // Return, Tab, Space, Delete, the arrows, letters and digits get their Mac key codes;
    // other keys pass by the handler.
    Subscription installConsuming(ConsumingHandler handler) override;

    // The Mac key code of a Qt key, when it has one here.
    static std::optional<uint16_t> macKeyCode(int qtKey);
};

}  // namespace platform::qt
