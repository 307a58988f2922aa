#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Geometry.h"
#include "platform/WindowAccessibility.h"
#include "seams/StreamedInputSeams.h"

// What the pointer driver asks of the window-control side (`MacWindowGrab`). Every method is
// pure, so an implementation that forgets one does not build; `IdleWindowGrab` gives the idle
// answers.
class MacWindowGrabSeam {
public:
    virtual ~MacWindowGrabSeam() = default;
    // True when one of this app's own windows lies under the global point.
    virtual bool isOwnWindow(platform::Point global) = 0;

    // The display stream's window operations.
    // Starts a move or resize session at the global point (or declines).
    virtual void begin(platform::Point global, std::optional<platform::Point> judgingBy) = 0;
    virtual void end() = 0;
    // One accessibility lookup at the pointer, result dropped.
    virtual void warmUpAX() = 0;
    // Corner and edge hot-zone sizes in points, each clamped to 8...80.
    virtual void applyHotZoneConfig(uint8_t corner, uint8_t edge) = 0;

    // What the display input applier asks on every move and press.
    virtual void housekeeping() = 0;
    // A grab in progress moves the window itself: the applier neither warps nor posts.
    virtual bool absorbsPointer() = 0;
    virtual void update(platform::Point global) = 0;
    // A hot-zone resize is running.
    virtual bool hotZoneActive() = 0;
    virtual bool isSystemMenuBar(platform::Point global) = 0;
    // How a left press on the menu bar was handled.
    enum class MenuBarPress { menuTitle, ownStatusItem, passThrough };
    virtual MenuBarPress pressMenuBarItem(platform::Point global) = 0;
    // The menu-bar window under the point, for the press's window fields.
    struct MenuBarWindow {
        int64_t number = 0;
        int layer = -1;
        std::string describe = "无";
    };
    virtual MenuBarWindow menuBarWindow(platform::Point global) = 0;

    // What the touchscreen interpreter asks before it decides what a finger means.
    // The kind of place under a point; a title bar comes with its window's element and frame.
    struct Region {
        enum class Kind { titleBar, content, fileIcon, desktop, chrome, ownWindow, unknown };
        Region(Kind kind = Kind::unknown, platform::AccessibleElement window = {}, platform::Rect frame = {})
            : kind(kind), window(window), frame(frame) {}
        Kind kind;
        platform::AccessibleElement window;  // titleBar only
        platform::Rect frame;                // titleBar only
    };
    // May ask accessibility.
    virtual Region region(platform::Point global) = 0;
    // Starts a resize grab when the point (judged from `from` when given) lies on a window's
    // resize edge or corner.
    virtual bool beginResizeIfOnEdge(platform::Point global, std::optional<platform::Point> from) = 0;
    // A resize session from the hot zone at the point; `hotZoneActive` until `end()`.
    virtual bool beginHotZoneResize(platform::Point global) = 0;
    // The running hot-zone session has actually resized.
    virtual bool hotZoneMoved() = 0;
    // The topmost on-screen window under the point is this app's. No side effects.
    virtual bool isTopmostOwnWindow(platform::Point global) = 0;
    virtual bool isControlCenterPopover(platform::Point global) = 0;
    // A floating window of layer 1 to 25, at least 160 × 120, is topmost there.
    virtual bool isFloatingInteractiveWindow(platform::Point global) = 0;
    // The process owning the clickable window there, else the accessibility element's.
    virtual std::optional<int32_t> processID(platform::Point global) = 0;
    // From the window list alone: the frame of an ordinary window whose content area lies
    // under the point; none when the fast path does not apply.
    virtual std::optional<platform::Rect> universalContentFastPath(platform::Point global,
                                                                   std::optional<platform::Point> start) = 0;
    // A pending diagnostic note about the last classification, written asynchronously.
    virtual void logProbeNoteAsync() = 0;
};

// The window grab's idle answers, for a piece built without it: no window is the app's own or
// can be grabbed, no menu bar is found, nothing is classified. Fakes derive from it and
// override what they record.
class IdleWindowGrab : public MacWindowGrabSeam {
public:
    bool isOwnWindow(platform::Point) override { return false; }

    void begin(platform::Point, std::optional<platform::Point>) override {}
    void end() override {}
    void warmUpAX() override {}
    void applyHotZoneConfig(uint8_t, uint8_t) override {}

    void housekeeping() override {}
    bool absorbsPointer() override { return false; }
    void update(platform::Point) override {}
    bool hotZoneActive() override { return false; }
    bool isSystemMenuBar(platform::Point) override { return false; }
    MenuBarPress pressMenuBarItem(platform::Point) override { return MenuBarPress::passThrough; }
    MenuBarWindow menuBarWindow(platform::Point) override { return {}; }

    Region region(platform::Point) override { return {}; }
    bool beginResizeIfOnEdge(platform::Point, std::optional<platform::Point>) override { return false; }
    bool beginHotZoneResize(platform::Point) override { return false; }
    bool hotZoneMoved() override { return false; }
    bool isTopmostOwnWindow(platform::Point) override { return false; }
    bool isControlCenterPopover(platform::Point) override { return false; }
    bool isFloatingInteractiveWindow(platform::Point) override { return false; }
    std::optional<int32_t> processID(platform::Point) override { return std::nullopt; }
    std::optional<platform::Rect> universalContentFastPath(platform::Point, std::optional<platform::Point>) override {
        return std::nullopt;
    }
    void logProbeNoteAsync() override {}
};

// The display session's user-activity clock: every scroll counts as input.
class MacUserActivitySeam {
public:
    virtual ~MacUserActivitySeam() = default;
    virtual void noteScroll(float dx, float dy) = 0;
};

// The transfer window's transcript, which a finger scrolls itself.
class TransferWindowControllerSeam {
public:
    virtual ~TransferWindowControllerSeam() = default;
    // The window is visible and topmost at the global point.
    virtual bool isOverTransferWindow(platform::Point /*global*/) { return false; }
    virtual void beginTranscriptScroll() {}
    virtual void scrollTranscript(double /*dy*/) {}
    virtual void endTranscriptScroll() {}
};

// Without the transfer window it is never under a finger.
class NoTransferWindow final : public TransferWindowControllerSeam {};

// The two-finger media gestures (volume, seeking) that may take a scroll for themselves.
class MacMediaGestureSeam {
public:
    virtual ~MacMediaGestureSeam() = default;
    // True when the scroll was used as a media gesture and must not scroll.
    virtual bool routeScroll(float dx, float dy) = 0;
};

// Without the display session and the media gestures: no activity clock, the left button
// up, no media context.
class NoScrollNeighbours final : public MacUserActivitySeam, public IdleInputApplier, public MacMediaGestureSeam {
public:
    void noteScroll(float, float) override {}
    bool routeScroll(float, float) override { return false; }
};
