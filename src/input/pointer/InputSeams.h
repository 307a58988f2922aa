#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Geometry.h"

// What the pointer driver asks of the window-control side, which lands later.
class MacWindowGrabSeam {
public:
    virtual ~MacWindowGrabSeam() = default;
    // True when one of this app's own windows lies under the global point.
    virtual bool isOwnWindow(platform::Point global) = 0;

    // The display stream's window operations; nothing happens until window control lands.
    // Starts a move or resize session at the global point (or declines).
    virtual void begin(platform::Point, std::optional<platform::Point> /*judgingBy*/) {}
    virtual void end() {}
    // One accessibility lookup at the pointer, result dropped.
    virtual void warmUpAX() {}
    // Corner and edge hot-zone sizes in points, each clamped to 8...80.
    virtual void applyHotZoneConfig(uint8_t /*corner*/, uint8_t /*edge*/) {}

    // What the display input applier asks on every move and press.
    virtual void housekeeping() {}
    // A grab in progress moves the window itself: the applier neither warps nor posts.
    virtual bool absorbsPointer() { return false; }
    virtual void update(platform::Point /*global*/) {}
    // A hot-zone resize is running.
    virtual bool hotZoneActive() { return false; }
    virtual bool isSystemMenuBar(platform::Point /*global*/) { return false; }
    // How a left press on the menu bar was handled.
    enum class MenuBarPress { menuTitle, ownStatusItem, passThrough };
    virtual MenuBarPress pressMenuBarItem(platform::Point /*global*/) { return MenuBarPress::passThrough; }
    // The menu-bar window under the point, for the press's window fields.
    struct MenuBarWindow {
        int64_t number = 0;
        int layer = -1;
        std::string describe = "无";
    };
    virtual MenuBarWindow menuBarWindow(platform::Point /*global*/) { return {}; }
};

// Until the window control lands the app shows no window of its own on the desktop.
class NoOwnWindows final : public MacWindowGrabSeam {
public:
    bool isOwnWindow(platform::Point) override { return false; }
};

// The display session's user-activity clock: every scroll counts as input.
class MacUserActivitySeam {
public:
    virtual ~MacUserActivitySeam() = default;
    virtual void noteScroll(float dx, float dy) = 0;
};

// What the scroll path reads of the streamed display's input applier.
class MacDisplayInputApplierSeam {
public:
    virtual ~MacDisplayInputApplierSeam() = default;
    // The left button of the streamed display's input is held (the user is selecting text).
    virtual bool leftButtonIsDown() = 0;
};

// The two-finger media gestures (volume, seeking) that may take a scroll for themselves.
class MacMediaGestureSeam {
public:
    virtual ~MacMediaGestureSeam() = default;
    // True when the scroll was used as a media gesture and must not scroll.
    virtual bool routeScroll(float dx, float dy) = 0;
};

// Until the display session and the media gestures land: no activity clock, the left button
// up, no media context.
class NoScrollNeighbours final : public MacUserActivitySeam,
                                 public MacDisplayInputApplierSeam,
                                 public MacMediaGestureSeam {
public:
    void noteScroll(float, float) override {}
    bool leftButtonIsDown() override { return false; }
    bool routeScroll(float, float) override { return false; }
};
