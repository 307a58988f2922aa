#include "app/LocalKeyMonitorAssembly.h"

#include "platform/linux/qt/QtLocalKeyMonitor.h"
#include "platform/linux/x11/X11HotkeyKeys.h"

std::shared_ptr<platform::LocalKeyMonitor> makeLocalKeyMonitor() {
    // Without an X display no window of ours gives a keycode, and the typed key stands in.
    auto keys = platform::x11::X11HotkeyKeys::open();
    if (!keys) return std::make_shared<platform::qt::QtLocalKeyMonitor>();
    return std::make_shared<platform::qt::QtLocalKeyMonitor>(
        [keys](uint32_t keycode) { return keys->macKeyCode(keycode); });
}
