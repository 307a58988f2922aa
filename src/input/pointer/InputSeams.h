#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Geometry.h"
#include "platform/WindowAccessibility.h"

// What the pointer driver asks of the window-control side (`MacWindowGrab`).
class MacWindowGrabSeam {
public:
    virtual ~MacWindowGrabSeam() = default;
    // True when one of this app's own windows lies under the global point.
    virtual bool isOwnWindow(platform::Point global) = 0;

    // The display stream's window operations; the defaults do nothing.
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
    virtual Region region(platform::Point /*global*/) { return {}; }
    // Starts a resize grab when the point (judged from `from` when given) lies on a window's
    // resize edge or corner.
    virtual bool beginResizeIfOnEdge(platform::Point /*global*/, std::optional<platform::Point> /*from*/) {
        return false;
    }
    // A resize session from the hot zone at the point; `hotZoneActive` until `end()`.
    virtual bool beginHotZoneResize(platform::Point /*global*/) { return false; }
    // The running hot-zone session has actually resized.
    virtual bool hotZoneMoved() { return false; }
    // The topmost on-screen window under the point is this app's. No side effects.
    virtual bool isTopmostOwnWindow(platform::Point /*global*/) { return false; }
    virtual bool isControlCenterPopover(platform::Point /*global*/) { return false; }
    // A floating window of layer 1 to 25, at least 160 × 120, is topmost there.
    virtual bool isFloatingInteractiveWindow(platform::Point /*global*/) { return false; }
    // The process owning the clickable window there, else the accessibility element's.
    virtual std::optional<int32_t> processID(platform::Point /*global*/) { return std::nullopt; }
    // From the window list alone: the frame of an ordinary window whose content area lies
    // under the point; none when the fast path does not apply.
    virtual std::optional<platform::Rect> universalContentFastPath(platform::Point /*global*/,
                                                                   std::optional<platform::Point> /*start*/) {
        return std::nullopt;
    }
    // A pending diagnostic note about the last classification, written asynchronously.
    virtual void logProbeNoteAsync() {}
};

// Without a window grab no window under the pointer is taken for one of the app's own.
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

    // What the touchscreen interpreter drives. Points are global display points; the
    // normalised ones span the part of the session's display that the tablet shows.
    // The bounds of the session's display.
    virtual platform::Rect displayBounds() { return {}; }
    virtual platform::Point point(float /*nx*/, float /*ny*/) { return {}; }
    // (0, 0) when the display or the input rectangle has no size.
    virtual std::pair<float, float> normalized(platform::Point /*global*/) { return {0, 0}; }
    // With the applier's edge rules; `lastGlobalPoint` is where the cursor went.
    virtual void movePointer(float /*nx*/, float /*ny*/, bool /*postMoveEvent*/) {}
    virtual platform::Point lastGlobalPoint() { return {}; }
    // At `lastGlobalPoint`; a left press is dropped while a scroll runs or a click is swallowed.
    virtual void button(uint8_t /*button*/, bool /*down*/, bool /*bypassMenuBarGuard*/) {}
    virtual bool menuBarIsHidden() { return false; }
    virtual double bottomHotBandPoints() { return 24; }
    virtual bool isInBottomHotBand(platform::Point /*global*/) { return false; }
    virtual bool isInTopHotBand(platform::Point /*global*/) { return false; }
    // The cursor on the row above the display's bottom, with the pressure in the vertical
    // delta, so that the Dock reveals itself.
    virtual void pushPointerToBottomEdge(double /*x*/, int64_t /*downwardPressure*/) {}
    struct WindowUnder {
        int64_t number = 0;
        int layer = -1;
        std::string describe = "无";
    };
    virtual WindowUnder windowUnder(platform::Point /*global*/) { return {}; }
    struct ClickableWindow {
        platform::Rect frame;
        int32_t processIdentifier = 0;
    };
    virtual std::optional<ClickableWindow> clickableWindow(platform::Point /*global*/) { return std::nullopt; }
    virtual std::optional<platform::Rect> clickableWindowFrame(platform::Point /*global*/) { return std::nullopt; }
    // The one-finger scroll's shared fields, which the applier's edge guards read.
    virtual void setScrollGestureActive(bool /*active*/) {}
    virtual void setScrollGestureDY(float /*dy*/) {}
    virtual float scrollGestureDY() { return 0; }
    virtual void setScrollGestureOriginPoint(std::optional<platform::Point> /*global*/) {}
};

// What the touchscreen interpreter asks of the video full-screen mode.
class MacVideoFullScreenModeSeam {
public:
    virtual ~MacVideoFullScreenModeSeam() = default;
    virtual bool isActive() { return false; }
    virtual bool enterVideoFullScreen(int32_t /*pid*/, const std::string& /*bundleID*/,
                                      const std::string& /*reason*/) {
        return false;
    }
    virtual void exitNativeFullScreen(const std::string& /*reason*/, bool /*parkPointerAtBottom*/) {}
    virtual bool isDedicatedVideoPlayer(const std::string& /*bundleID*/) { return false; }
    virtual bool isFrontmostDedicatedVideoPlayer() { return false; }
    // The bottom 22 % or the top 10 % of the session's display (taller than 40 points).
    virtual bool isInPlayerControlBand(platform::Point /*global*/) { return false; }
};

// Without the video full-screen mode no video is ever full screen.
class NoVideoFullScreenMode final : public MacVideoFullScreenModeSeam {};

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
class NoScrollNeighbours final : public MacUserActivitySeam,
                                 public MacDisplayInputApplierSeam,
                                 public MacMediaGestureSeam {
public:
    void noteScroll(float, float) override {}
    bool leftButtonIsDown() override { return false; }
    bool routeScroll(float, float) override { return false; }
};
