#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/MacSingleFingerAxis.h"
#include "input/pointer/MacTouchScroll.h"
#include "input/pointer/policies/TouchInputPolicies.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/PointerEvents.h"
#include "platform/Workspace.h"
#include "seams/InputSeams.h"
#include "seams/SessionNeighbours.h"

class PointerController;

// What the interpreter drives of the pointer driver's one-finger scroll path.
class TouchPointerSeam {
public:
    virtual ~TouchPointerSeam() = default;
    virtual void scroll(float /*dx*/, float /*dy*/, bool /*skipAxisLock*/, std::string_view /*sourceTag*/,
                        std::optional<double> /*arrivalAt*/, std::optional<double> /*sampleDt*/,
                        std::optional<double> /*batchGap*/) {}
    virtual void touchHeartbeat(std::optional<double> /*arrivalAt*/, std::optional<double> /*sampleDt*/,
                                std::optional<double> /*batchGap*/) {}
    virtual void beginTouchScrollSession() {}
    virtual void endTouchScrollSession() {}
    virtual void abortTouchScrollSessionForEdgeEscape() {}
    virtual void closeOpenGesturesBeforeCursorEscape() {}
};

// The pointer driver behind that seam; nothing once the driver is gone.
std::shared_ptr<TouchPointerSeam> touchPointerOf(std::weak_ptr<PointerController> controller);

// The touchscreen interpreter of the streamed display: one finger on the picture scrolls a
// page, drags a title bar, resizes at an edge, drags an icon after a hold, draws a desktop
// selection, drags a slider, reveals the Dock or leaves video full screen. Points come in
// normalised to the part of the display the tablet shows.
//
// The display session calls every operation on the input queue given here, one at a time; the
// icon hold fires on that queue too, so the state is only ever touched there. The multi-click
// beats touch no state and run on the main queue. `isScrollingNow` and `shouldSwallowClick`
// may be read from any thread.
class MacTouchDrag final : public MacTouchDragSeam, public std::enable_shared_from_this<MacTouchDrag> {
public:
    struct Gestures {
        std::function<bool(platform::Point)> blocksSingleFingerScroll;  // empty: never
        std::function<bool()> isPhotosZoomedIn;                         // empty: no
        std::function<double()> secondsSinceLastPinch;                  // empty: long ago
        std::function<void(bool next)> stepPhotosPhoto;
    };

    struct Environment {
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        // The queue of the display session's input path.
        platform::QueuePtr inputQueue;
        // The pauses before a press in a video's control band; the real one blocks the caller.
        std::function<void(double seconds)> sleep;
        std::shared_ptr<MacDisplayInputApplierSeam> applier;
        std::shared_ptr<MacWindowGrabSeam> windowGrab;
        std::shared_ptr<MacVideoFullScreenModeSeam> videoFullScreen;
        std::shared_ptr<TransferWindowControllerSeam> transferWindow;
        std::shared_ptr<TouchPointerSeam> pointer;
        std::shared_ptr<MacPanelScrollEdge> panel;
        std::shared_ptr<MacTouchScroll> touchScroll;
        std::shared_ptr<MacSingleFingerAxis> axis;
        // Where the multi-click beats are posted.
        std::shared_ptr<platform::PointerEventSink> clickSink;
        std::shared_ptr<platform::Workspace> workspace;
        int ownPid = 0;
        Gestures gestures;
    };

    enum class Mode : uint8_t {
        idle,
        scroll,
        windowMove,
        windowResize,
        holdSelect,
        iconPending,
        iconDrag,
        desktopSelect,
        pressDrag,
        dockPush,
        inert,
    };

    static std::shared_ptr<MacTouchDrag> make(Environment environment);

    void begin(float nx, float ny) override;
    void move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
              std::optional<double> batchGap) override;
    void end() override;
    void cancel() override;
    void nudgePointer(float nx, float ny) override;
    void hold(float nx, float ny) override;
    void touchDown(float nx, float ny) override;
    void touchUp(float nx, float ny) override;
    void touchLock(float nx, float ny) override;
    void doubleClick(float nx, float ny) override;
    void tripleClick(float nx, float ny) override;

    bool isScrollingNow() const override;
    bool shouldSwallowClick() override;
    bool noteScrollBlockedPress();

    Mode mode() const { return mode_; }

    // "(x, y)" with both coordinates truncated to integers.
    static std::string fmt(platform::Point p);

private:
    explicit MacTouchDrag(Environment environment);
    double now() const { return env_.clock->mediaTime(); }
    void movePointer(float nx, float ny, bool postMoveEvent = true) {
        env_.applier->movePointer(nx, ny, postMoveEvent);
    }
    void left(bool down, bool bypassMenuBarGuard = false) { env_.applier->button(0, down, bypassMenuBarGuard); }
    void enterScroll(platform::Point p);
    void scheduleHold();
    void cancelHold();
    void clearVideoExit();
    void multiClick(float nx, float ny, int clicks);
    void post(platform::MouseEventType type, platform::Point at, int64_t clickState, int64_t window);
    void setScrollGestureDY(float dy);

    Environment env_;

    Mode mode_ = Mode::idle;
    platform::Point lastPoint_;
    platform::Point startPoint_;
    platform::Point holdStartPoint_;
    std::optional<std::pair<float, float>> startNormalized_;
    std::optional<platform::CancelToken> holdWork_;
    uint64_t holdGeneration_ = 0;
    bool swallowScroll_ = false;
    double pendingHeartbeatDt_ = 0;
    bool panelGesture_ = false;
    bool transferGesture_ = false;
    bool photosSwipeActive_ = false;
    double photosSwipeAccumX_ = 0;
    double photosSwipeAccumY_ = 0;
    double photosSwipeStartAt_ = 0;
    bool photosSwipeTriggered_ = false;
    bool edgeEscapedThisGesture_ = false;
    bool scrollFloatingInteractive_ = false;
    std::optional<NormalizedBounds> scrollBounds_;
    bool videoExitArmed_ = false;
    double videoExitAccumUp_ = 0;
    platform::Point videoExitLastPoint_;
    double videoExitLastAt_ = 0;
    platform::LogThrottle inertLog_{1};
    double hotZoneLockedAt_ = 0;
    float scrollGestureDY_ = 0;

    // Read from the applier's button path as well.
    std::atomic<double> lastScrollFrameAt_{0};
    std::atomic<bool> loggedScrollBlocksPress_{false};
    std::atomic<double> suppressClickUntil_{0};
};
