#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/pointer/policies/DisplayInputPolicies.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/PointerEvents.h"
#include "platform/Settings.h"
#include "platform/WindowAccessibility.h"
#include "platform/WindowList.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/InputSeams.h"
#include "seams/SessionNeighbours.h"

// The pointer and button half of the display input applier: the tablet's absolute input on
// the streamed picture becomes mouse events on the display that `DisplayInputContext`'s
// context names, with the Dock, menu-bar, Stage Manager and full-screen edge rules, the click
// guards and the window hit tests. One instance serves the process, as there is one cursor;
// every entry runs under `DisplayInputContext::inputLock()`.
class MacDisplayInputApplier final : public MacDisplayInputApplierSeam,
                                     public std::enable_shared_from_this<MacDisplayInputApplier> {
public:
    static constexpr const char* gainKey = "lm.displayPointerGain";
    static constexpr double fullScreenTopBandPoints = 24;
    static constexpr double videoBottomExitBandPoints = 16;
    static constexpr double videoTopExitBandPoints = 14;
    static constexpr const char* imeQueueLabel = "com.lumaro.mac.ime.mouseup";
    // How often the screen layout is read again while the streamed display is missing from it.
    static constexpr double layoutRereadInterval = 0.1;

    struct Environment {
        platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        platform::Settings* settings = nullptr;
        platform::Displays* displays = nullptr;
        // Warps and reads the cursor; the events themselves go through `route`.
        std::shared_ptr<platform::PointerEventSink> pointer;
        std::shared_ptr<MouseRouteSeam> route;
        std::shared_ptr<platform::WindowList> windows;
        std::shared_ptr<platform::WindowAccessibility> accessibility;
        int ownPID = 0;
        // The pause before a press in a player's control band; the real one blocks the caller.
        std::function<void(double seconds)> sleep;
        std::shared_ptr<MacWindowGrabSeam> windowGrab;
        std::shared_ptr<MacVideoFullScreenModeSeam> videoFullScreen;
        std::shared_ptr<MacTouchDragSeam> touchDrag;
        std::shared_ptr<DisplayScrollingSeam> scrolling;
        std::shared_ptr<DisplayInputSideSeam> side;
    };

    static std::shared_ptr<MacDisplayInputApplier> make(Environment environment);

    // --- context and mapping ---
    // The display the stream shows, else the main display.
    platform::Rect displayBounds() const override;
    // The display the stream shows; nothing while it is not in the screen layout.
    std::optional<platform::Rect> streamedDisplayBounds() const;
    platform::Point point(float nx, float ny) const override;
    std::pair<float, float> normalized(platform::Point global) const override;
    std::optional<std::pair<float, float>> currentCursorNormalized() override;
    std::optional<platform::Point> cursorLocation() override;
    platform::Point lastGlobalPoint() const override;

    // --- gain ---
    void setPointerGain(float gain) override;
    float pointerGain();

    // --- pointer ---
    void movePointer(float nx, float ny, bool postMoveEvent) override;
    // With the move event posted.
    void movePointer(float nx, float ny) { movePointer(nx, ny, true); }
    void pushPointerToBottomEdge(double x, int64_t downwardPressure) override;
    void parkPointerAtBottomCenter() override;
    bool isInBottomHotBand(platform::Point p) const override;
    bool isInTopHotBand(platform::Point p) const override;
    bool menuBarIsVisible();
    bool menuBarIsHidden() override { return !menuBarIsVisible(); }
    void resetVideoFullScreenGestures() override;

    // --- scroll state (written by the touchscreen interpreter) ---
    void setScrollGesture(bool active, float dy, std::optional<platform::Point> origin);
    bool scrollGestureActive() const;
    float scrollGestureDY() const override;
    // The interpreter sets the three fields one at a time.
    void setScrollGestureActive(bool active) override;
    void setScrollGestureDY(float dy) override;
    void setScrollGestureOriginPoint(std::optional<platform::Point> origin) override;
    std::optional<platform::Point> scrollGestureOriginPoint() const;
    void cancelScrollMomentum() override {}

    // --- hit tests ---
    // The window under a point with its owner and bounds; the seam's view drops those two.
    struct WindowUnder {
        int64_t number = 0;
        int layer = -1;
        std::string owner;
        platform::Rect bounds;
        std::string describe = "无";
    };
    WindowUnder windowUnderDetailed(platform::Point p);
    MacDisplayInputApplierSeam::WindowUnder windowUnder(platform::Point p) override {
        const auto under = windowUnderDetailed(p);
        return {under.number, under.layer, under.describe};
    }
    std::optional<ClickableWindowHit> clickableWindow(platform::Point p) override;
    std::optional<platform::Rect> clickableWindowFrame(platform::Point p) override;
    std::optional<platform::Rect> screenBounds(platform::Point p) const;
    std::optional<platform::Rect> axFrame(platform::AccessibleElement element);

    // --- buttons ---
    void button(uint8_t button, bool down, bool bypassMenuBarGuard) override;
    // With the menu bar's guard.
    void button(uint8_t number, bool down) { button(number, down, false); }
    bool leftButtonIsDown() const override;
    bool rightButtonIsDown() const;
    void releaseLeftButtonIfDown() override;
    void pencilTap() override;
    void releaseTransientInputState() override;

private:
    explicit MacDisplayInputApplier(Environment environment);
    static platform::Point pointIn(const platform::Rect& bounds, float nx, float ny);
    void log(const std::string& text) const;
    double now() const { return env_.clock->uptime(); }
    platform::MouseEvent event(platform::MouseEventType type, platform::Point at, int button) const;
    void bottomRules(float nx, float ny, platform::Point mapped, platform::Point& p, const platform::Rect& b);
    void topRules(float nx, float ny, platform::Point mapped, platform::Point& p, const platform::Rect& b);
    bool scanMenuBar(bool& readable);
    struct ScanHit {
        platform::Rect bounds;
        int layer = 0;
        std::string owner;
    };
    std::optional<std::pair<platform::WindowListEntry, ScanHit>> scanWindows(platform::Point p, double minSize);
    struct Snap {
        std::string label;
        platform::Point point;
    };
    std::optional<Snap> snappedToTrafficLight(platform::Point p);
    // Steps 3 to 5 of the snapping, through accessibility: none when no button decides.
    struct ButtonSnap {
        bool anyButton = false;
        std::optional<Snap> snap;
    };
    ButtonSnap trafficLightButtons(int pid, platform::Rect target, platform::Point p);
    void deferCandidateRelease(double downAt, platform::Point point, int64_t window, platform::Rect bounds,
                               uint64_t generation);
    void postCandidateEvent(platform::MouseEventType type, platform::Point at, int64_t clickState, int64_t number,
                            int64_t window);
    void cancelPendingCandidateWork();

    const Environment env_;
    platform::QueuePtr imeQueue_;

    // Pointer state (under the input lock).
    platform::Point lastPoint_;
    // Any thread: when the layout was last read again for a missing display (-1: never).
    mutable std::atomic<double> lastLayoutRereadAt_{-1};
    // The missing display whose dropped moves have been logged.
    std::optional<uint32_t> missingDisplayNoted_;
    double lastMoveAt_ = 0;
    double lastMoveGap_ = 0;
    platform::LogThrottle calibrationLog_{1.0};
    platform::LogThrottle bottomPushLog_{1.0};
    platform::LogThrottle topPushLog_{1.0};
    std::optional<float> gain_;
    BottomDockHotBandTracker bottomDockTracker_;
    VideoDoubleTapDetector videoDoubleTap_;
    std::optional<double> videoBandStartY_;
    double videoBandLastAt_ = 0;
    std::optional<double> videoTopBandStartY_;
    double videoTopBandLastAt_ = 0;
    bool menuBarVisibleCache_ = true;
    double lastMenuBarCheckAt_ = 0;
    bool menuBarChecked_ = false;
    bool loggedMenuBarWindow_ = false;

    // Scroll-gesture state.
    bool scrollGestureActive_ = false;
    float scrollGestureDY_ = 0;
    std::optional<platform::Point> scrollGestureOriginPoint_;

    // Button state.
    bool isLeftDown_ = false;
    bool isRightDown_ = false;
    bool leftDownByHold_ = false;
    bool suppressedLeftClickNeedsUp_ = false;
    bool menuBarPressSwallowedUp_ = false;
    bool dragSuppressedByScroll_ = false;
    platform::LogThrottle scrollBlockLog_{1.0};
    int64_t nextMouseEventNumber_ = 100;
    int64_t activeLeftEventNumber_ = 100;
    int64_t activeRightEventNumber_ = 101;

    // Input-method candidate taps.
    std::mutex imeCandidateLock_;
    bool activeLeftDownOnIMECandidate_ = false;
    double activeLeftDownAt_ = 0;
    platform::Point activeLeftDownPoint_;
    int64_t activeLeftDownHitWindow_ = 0;
    platform::Rect activeLeftDownHitBounds_;
    uint64_t imeCandidateGeneration_ = 0;
    std::vector<platform::CancelToken> pendingIMEWorkItems_;
};
