#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Geometry.h"

// The streamed display's input as its pieces see each other: the input applier (the display
// session's `MacDisplayInputApplier`, one for the process) and the video full-screen mode
// (input/system's `MacVideoFullScreenMode`). The display session, the touchscreen interpreter,
// the pointer's scroll path, the window grab and the video mode all take these two interfaces;
// an absent applier is `IdleInputApplier`, an absent video mode `IdleVideoFullScreenMode`.

// A window under the finger that takes clicks: its frame in global points and its process.
struct ClickableWindowHit {
    platform::Rect frame;
    int32_t processIdentifier = 0;
    bool operator==(const ClickableWindowHit&) const = default;
};

// The input applier. Points are global display points; the normalised ones span the part of
// the driven display that the tablet shows. Every call runs under the input lock.
class MacDisplayInputApplierSeam {
public:
    // The band above the display's bottom edge that reveals the Dock.
    static constexpr double bottomHotBandPoints = 24;

    virtual ~MacDisplayInputApplierSeam() = default;

    // --- the driven display and mapping ---
    // The bounds of the driven display.
    virtual platform::Rect displayBounds() const = 0;
    virtual platform::Point point(float nx, float ny) const = 0;
    // (0, 0) when the display or the input rectangle has no size.
    virtual std::pair<float, float> normalized(platform::Point global) const = 0;
    // The live cursor normalised to the driven display and rectangle; none without one.
    virtual std::optional<std::pair<float, float>> currentCursorNormalized() = 0;
    // The live cursor in global points; none when it cannot be read.
    virtual std::optional<platform::Point> cursorLocation() = 0;
    // Where the last move put the cursor.
    virtual platform::Point lastGlobalPoint() const = 0;

    // --- the pointer ---
    // With the edge rules (Dock band, hidden menu bar, the video exit bands).
    virtual void movePointer(float nx, float ny, bool postMoveEvent) = 0;
    virtual void setPointerGain(float gain) = 0;
    virtual void cancelScrollMomentum() = 0;
    // The cursor on the row above the display's bottom, with the pressure in the vertical
    // delta, so that the Dock reveals itself.
    virtual void pushPointerToBottomEdge(double x, int64_t downwardPressure) = 0;
    virtual void parkPointerAtBottomCenter() = 0;
    // Whether the driven display's menu bar is hidden (a native full screen in front).
    virtual bool menuBarIsHidden() = 0;
    virtual bool isInBottomHotBand(platform::Point global) const = 0;
    virtual bool isInTopHotBand(platform::Point global) const = 0;
    virtual void resetVideoFullScreenGestures() = 0;

    // --- buttons ---
    // At `lastGlobalPoint`; 0 is the left button, 1 the right. A left press is dropped while a
    // scroll runs or a click is swallowed.
    virtual void button(uint8_t button, bool down, bool bypassMenuBarGuard) = 0;
    // The left button is held (the user is selecting text).
    virtual bool leftButtonIsDown() const = 0;
    virtual void releaseLeftButtonIfDown() = 0;
    // A secondary click at the cursor.
    virtual void pencilTap() = 0;
    // Held buttons and gesture state let go.
    virtual void releaseTransientInputState() = 0;

    // --- hit tests ---
    struct WindowUnder {
        int64_t number = 0;
        int layer = -1;
        std::string describe = "无";
    };
    virtual WindowUnder windowUnder(platform::Point global) = 0;
    virtual std::optional<ClickableWindowHit> clickableWindow(platform::Point global) = 0;
    virtual std::optional<platform::Rect> clickableWindowFrame(platform::Point global) = 0;

    // --- the one-finger scroll's shared fields, which the edge guards read ---
    virtual void setScrollGestureActive(bool active) = 0;
    virtual void setScrollGestureDY(float dy) = 0;
    virtual float scrollGestureDY() const = 0;
    virtual void setScrollGestureOriginPoint(std::optional<platform::Point> global) = 0;
};

// The applier's idle answers, for a piece built without the applier: nothing is applied, the
// display has no size, no button is held and no window is found. Fakes derive from it and
// override what they record.
class IdleInputApplier : public MacDisplayInputApplierSeam {
public:
    platform::Rect displayBounds() const override { return {}; }
    platform::Point point(float, float) const override { return {}; }
    std::pair<float, float> normalized(platform::Point) const override { return {0, 0}; }
    std::optional<std::pair<float, float>> currentCursorNormalized() override { return std::nullopt; }
    std::optional<platform::Point> cursorLocation() override { return std::nullopt; }
    platform::Point lastGlobalPoint() const override { return {}; }

    void movePointer(float, float, bool) override {}
    void setPointerGain(float) override {}
    void cancelScrollMomentum() override {}
    void pushPointerToBottomEdge(double, int64_t) override {}
    void parkPointerAtBottomCenter() override {}
    bool menuBarIsHidden() override { return false; }
    bool isInBottomHotBand(platform::Point) const override { return false; }
    bool isInTopHotBand(platform::Point) const override { return false; }
    void resetVideoFullScreenGestures() override {}

    void button(uint8_t, bool, bool) override {}
    bool leftButtonIsDown() const override { return false; }
    void releaseLeftButtonIfDown() override {}
    void pencilTap() override {}
    void releaseTransientInputState() override {}

    WindowUnder windowUnder(platform::Point) override { return {}; }
    std::optional<ClickableWindowHit> clickableWindow(platform::Point) override { return std::nullopt; }
    std::optional<platform::Rect> clickableWindowFrame(platform::Point) override { return std::nullopt; }

    void setScrollGestureActive(bool) override {}
    void setScrollGestureDY(float) override {}
    float scrollGestureDY() const override { return 0; }
    void setScrollGestureOriginPoint(std::optional<platform::Point>) override {}
};

// The video full-screen mode with its full-screen guard, as the display session, the input
// applier and the touchscreen interpreter ask it.
class MacVideoFullScreenModeSeam {
public:
    // A native full-screen window, to capture alone.
    struct Window {
        uint32_t windowID = 0;
        std::string bundleID;
        platform::Rect frame;  // global points
    };

    // Whether an app is a web browser (the players inside it need playback to count).
    static bool isWebBrowserBundle(const std::string& bundleID);
    // A window's frame relative to the display, as fractions of the display's size.
    static platform::Rect inputRect(const platform::Rect& windowFrame, const platform::Rect& display) {
        if (!(display.width > 0) || !(display.height > 0)) return platform::Rect{0, 0, 1, 1};
        return platform::Rect{(windowFrame.x - display.x) / display.width, (windowFrame.y - display.y) / display.height,
                              windowFrame.width / display.width, windowFrame.height / display.height};
    }

    virtual ~MacVideoFullScreenModeSeam() = default;

    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    // The frontmost app's native full-screen window on the streamed display.
    virtual std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t> activeWindowID,
                                                         bool afterSpaceChange) = 0;

    // What the applier and the interpreter ask while a video may be full screen.
    virtual bool enterVideoFullScreen(int32_t pid, const std::string& bundleID, const std::string& reason) = 0;
    virtual void exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) = 0;
    virtual bool isDedicatedVideoPlayer(const std::string& bundleID) = 0;
    virtual bool isFrontmostDedicatedVideoPlayer() = 0;
    // The bottom 22 % or the top 10 % of the driven display (taller than 40 points).
    virtual bool isInPlayerControlBand(platform::Point global) = 0;
    virtual bool pointIsOnPlayerControl(platform::Point global) = 0;

    // What the window capture asks while it follows a full-screen window.
    // A mirror stream's full-screen state follows the front window.
    virtual void syncMirrorFullScreenActive() = 0;
    virtual void noteVideoFullScreenEnded(const std::string& bundleID) = 0;
    virtual bool isVideoScene(const std::string& bundleID) = 0;
    virtual bool isBrowserApp(const std::string& bundleID) = 0;
    // A short text of the mode's state for the source-switch log line.
    virtual std::string describeCurrentState() = 0;

    // The full-screen guard: its re-check after a system change (a reason for its logs),
    // whether an app may be taken out of native full screen, and its last resort of taking
    // every window out.
    virtual void onSystemChange(const std::string& reason) = 0;
    virtual bool isWhitelisted(const std::string& bundleID, bool ignoringExclusions) = 0;
    virtual void forceRescue(const std::string& reason) = 0;
};

// The video mode's idle answers, for a piece built without it: no video is ever full screen and
// no window is found. Fakes derive from it and override what they record.
class IdleVideoFullScreenMode : public MacVideoFullScreenModeSeam {
public:
    void setActive(bool) override {}
    bool isActive() const override { return false; }
    std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t>, bool) override { return std::nullopt; }

    bool enterVideoFullScreen(int32_t, const std::string&, const std::string&) override { return false; }
    void exitNativeFullScreen(const std::string&, bool) override {}
    bool isDedicatedVideoPlayer(const std::string&) override { return false; }
    bool isFrontmostDedicatedVideoPlayer() override { return false; }
    bool isInPlayerControlBand(platform::Point) override { return false; }
    bool pointIsOnPlayerControl(platform::Point) override { return false; }

    void syncMirrorFullScreenActive() override {}
    void noteVideoFullScreenEnded(const std::string&) override {}
    bool isVideoScene(const std::string&) override { return false; }
    bool isBrowserApp(const std::string&) override { return false; }
    std::string describeCurrentState() override { return {}; }

    void onSystemChange(const std::string&) override {}
    bool isWhitelisted(const std::string&, bool) override { return false; }
    void forceRescue(const std::string&) override {}
};

// For a display session without the video mode: remembers whether a stream calls its picture
// full screen; nothing else.
class RememberedVideoFullScreen final : public IdleVideoFullScreenMode {
public:
    void setActive(bool active) override { active_ = active; }
    bool isActive() const override { return active_; }

private:
    std::atomic<bool> active_{false};
};
