#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Geometry.h"

// What the display session hands on to its neighbours in other areas: the input applier's
// pointer and button half, the touchscreen interpreter, the media router and gestures, the
// video full-screen mode and the full-screen guard. The app wires the real ones; each has an
// idle stand-in in SessionIdleStandIns.h for a session built without them, and tests record
// the calls.

// The input applier's operations on the streamed display. They read the driven display and
// input rectangle from `DisplayInputContext`'s context.
class DisplayInputApplying {
public:
    virtual ~DisplayInputApplying() = default;
    virtual void movePointer(float nx, float ny, bool postMoveEvent) = 0;
    virtual void button(uint8_t button, bool down, bool bypassMenuBarGuard) = 0;
    virtual void setPointerGain(float gain) = 0;
    virtual void cancelScrollMomentum() = 0;
    // A secondary click at the cursor.
    virtual void pencilTap() = 0;
    virtual platform::Point lastGlobalPoint() const = 0;
    // Held buttons and gesture state let go.
    virtual void releaseTransientInputState() = 0;
    // The live cursor normalised to the context's display and rectangle; none without one.
    virtual std::optional<std::pair<float, float>> currentCursorNormalized() { return std::nullopt; }
    // The live cursor in global points and the bounds of the context's display.
    virtual std::optional<platform::Point> cursorLocation() { return std::nullopt; }
    virtual platform::Rect contextDisplayBounds() { return {}; }
    // Whether the menu bar of the streamed display is hidden (a native full screen in front).
    virtual bool menuBarIsHidden() { return false; }
};

// The touchscreen interpreter of the streamed display; points are normalised.
class MacTouchDragSeam {
public:
    virtual ~MacTouchDragSeam() = default;
    virtual void begin(float nx, float ny) = 0;
    virtual void hold(float nx, float ny) = 0;
    virtual void touchDown(float nx, float ny) = 0;
    virtual void touchUp(float nx, float ny) = 0;
    virtual void touchLock(float nx, float ny) = 0;
    virtual void doubleClick(float nx, float ny) = 0;
    virtual void tripleClick(float nx, float ny) = 0;
    virtual void nudgePointer(float nx, float ny) = 0;
    // `arrivalAt` media time; `sampleDt` and `batchGap` seconds.
    virtual void move(float nx, float ny, std::optional<double> arrivalAt,
                      std::optional<double> sampleDt, std::optional<double> batchGap) = 0;
    virtual void end() = 0;
    virtual void cancel() = 0;
    // A scroll frame within the last 0.12 s.
    virtual bool isScrollingNow() const { return false; }
    // The no-click window after a marquee or hot-zone gesture is open; reading it once it has
    // passed closes it.
    virtual bool shouldSwallowClick() { return false; }
};

// Two-finger scrolls of the display channel, and the media gestures.
class MacMediaRouterSeam {
public:
    virtual ~MacMediaRouterSeam() = default;
    virtual void scroll(float dx, float dy) = 0;
    virtual void volume(int step) = 0;
    virtual void seek(int step) = 0;
    // Whether the front app plays media, where a scroll need not change the picture.
    virtual bool isMediaContextLenient() const { return false; }
};

// The video full-screen mode and the full-screen guard, as stream setup uses them.
class MacVideoFullScreenSeam {
public:
    struct Window {
        uint32_t windowID = 0;
        std::string bundleID;
        platform::Rect frame;  // global points
    };
    virtual ~MacVideoFullScreenSeam() = default;
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    // The frontmost app's native full-screen window on the streamed display, to capture alone.
    virtual std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t> activeWindowID,
                                                         bool afterSpaceChange) = 0;
    // The guard's re-check after a system change (a reason for its logs).
    virtual void onSystemChange(const std::string& reason) = 0;

    // What the input applier asks while a video is full screen.
    virtual bool pointIsOnPlayerControl(platform::Point /*global*/) { return false; }
    virtual bool isInPlayerControlBand(platform::Point /*global*/) { return false; }
    virtual bool isFrontmostDedicatedVideoPlayer() { return false; }
    virtual void exitNativeFullScreen(const std::string& /*reason*/, bool /*parkPointerAtBottom*/) {}

    // What the window capture asks while it follows a full-screen window.
    // The window's frame relative to the display, as fractions of the display's size.
    virtual platform::Rect inputRect(platform::Rect windowFrame, platform::Rect display) {
        if (!(display.width > 0 && display.height > 0)) return {0, 0, 1, 1};
        return {(windowFrame.x - display.x) / display.width, (windowFrame.y - display.y) / display.height,
                windowFrame.width / display.width, windowFrame.height / display.height};
    }
    // A mirror stream's full-screen state follows the front window.
    virtual void syncMirrorFullScreenActive() {}
    virtual void noteVideoFullScreenEnded(const std::string& /*bundleID*/) {}
    virtual bool isVideoScene(const std::string& /*bundleID*/) { return false; }
    virtual bool isBrowserApp(const std::string& /*bundleID*/) { return false; }
    // A short text of the mode's state for the source-switch log line.
    virtual std::string describeCurrentState() { return {}; }
    // The full-screen guard: whether an app may be taken out of native full screen, and its
    // last resort of taking every window out.
    virtual bool isWhitelisted(const std::string& /*bundleID*/, bool /*ignoringExclusions*/) { return false; }
    virtual void forceRescue(const std::string& /*reason*/) {}
};
