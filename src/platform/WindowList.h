#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

// Apart from Workspace.h, so that code that also reads accessibility (which names its own
// running application) can use the window list.
namespace platform {

// One on-screen window, as the window list gives it.
struct WindowListEntry {
    uint64_t windowNumber = 0;
    int ownerPID = -1;  // -1 when the window names none
    std::string ownerName;
    std::optional<int> layer;  // 0 for ordinary windows
    std::optional<Rect> bounds;
    double alpha = 1.0;

    bool operator==(const WindowListEntry&) const = default;
};

// On-screen windows, front to back, desktop elements left out.
class WindowList {
public:
    virtual ~WindowList() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
    // The main display's bounds in global display points.
    virtual Rect mainDisplayBounds() = 0;
    // Every window, hidden ones included, front to back.
    virtual std::optional<std::vector<WindowListEntry>> allWindows() { return onScreenWindows(); }
    // The main display's area that menu bars, panels and docks leave free, in global display
    // points; nothing when there is no screen.
    virtual std::optional<Rect> mainUsableArea() { return mainDisplayBounds(); }
};

}  // namespace platform
