#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/GlobalHotkeys.h"

class QKeyEvent;

namespace platform::qt {

// The Mac key code of the key behind a native scan code (an X keycode on X), when it is a
// letter or digit a hotkey can name.
using KeyPositions = std::function<std::optional<uint16_t>(uint32_t nativeScanCode)>;

// What a hotkey sees of one key press: the key itself, so Shift or a layout whose digits need
// Shift still gives the digit's code, with Shift, Control, Alt (option) and Meta (command).
// Without `positions` or a native scan code (an off-screen platform) the typed letter or digit
// stands for the key.
std::optional<HotkeyKeyDown> hotkeyKeyDown(const QKeyEvent& event, const KeyPositions& positions);

// Key-downs in our own Qt windows through an event filter on the application; every event
// goes on to its window unchanged. Letters and digits only (what a hotkey can name). Install
// on the Qt thread.
class QtLocalKeyMonitor final : public LocalKeyMonitor {
public:
    QtLocalKeyMonitor() = default;
    explicit QtLocalKeyMonitor(KeyPositions positions) : positions_(std::move(positions)) {}

    Subscription install(GlobalHotkeys::Handler handler) override;
    // The same filter's place, but a key the handler takes is swallowed there. Escape,
    // Return, Tab, Space, Delete, the arrows, letters and digits get their Mac key codes;
    // other keys pass by the handler.
    Subscription installConsuming(ConsumingHandler handler) override;

    // The Mac key code of a Qt key, when it has one here.
    static std::optional<uint16_t> macKeyCode(int qtKey);

private:
    KeyPositions positions_;
};

}  // namespace platform::qt
