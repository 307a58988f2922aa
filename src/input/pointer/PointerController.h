#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/pointer/MacScrollAxisLock.h"
#include "input/pointer/PointerMotionModel.h"
#include "input/pointer/TouchScrollAxis.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/PointerEvents.h"
#include "platform/Settings.h"
#include "platform/WindowAccessibility.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/HubInputSeams.h"
#include "seams/InputSeams.h"

class MacTouchScroll;

// The one pointer driver: relative moves through the motion model and a 120 Hz play-out,
// button presses and releases, double and triple clicks, the window raise of a left press,
// trackpad-like scrolling with gesture phases and momentum, and the one-finger touch-scroll
// session with its 120 Hz pump. State is kept under one lock; events are posted outside it,
// on the driver's own queues.
class PointerController final : public PointerControllerSeam,
                                public DisplayScrollingSeam,
                                public std::enable_shared_from_this<PointerController> {
public:
    struct Environment {
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        std::shared_ptr<platform::PointerEventSink> sink;
        std::shared_ptr<platform::Displays> displays;
        std::shared_ptr<platform::WindowAccessibility> accessibility;
        std::shared_ptr<MacWindowGrabSeam> windowGrab;  // none: no own windows
        // The cached accessibility trust check; nothing is posted while it says no.
        std::function<bool()> isTrustedCached;
        // The process whose windows are this app's own; 0 takes getpid().
        int ownPid = 0;
        // Tests fix the edge guard; otherwise it is read once per process.
        std::optional<double> edgeGuard;
        // The localized name of the app in front, for the scroll log lines; empty or none: "?".
        std::function<std::string()> frontmostAppName;
        // The user defaults the scroll path reads; none: every key absent.
        const platform::Settings* settings = nullptr;
        // The neighbours of the scroll path; none: the idle stand-ins.
        std::shared_ptr<MacUserActivitySeam> activity;
        std::shared_ptr<MacDisplayInputApplierSeam> displayInput;
        std::shared_ptr<MacMediaGestureSeam> mediaGesture;
        // The axis lock of two-finger scrolls; none: the process's shared one.
        std::shared_ptr<MacScrollAxisLock> axisLock;
    };

    static std::shared_ptr<PointerController> make(Environment environment);

    ~PointerController() override;

    // The hub's seam, and the display input applier's.
    void releaseAll() override;
    // Drives a fresh touch axis through seven synthetic finger traces and logs whether the
    // play-out stays smooth and faithful, then checks the momentum launch rule. Log lines only.
    void runTouchScrollSelfCheck() override;
    void move(float dx, float dy) override;
    void click(uint8_t button, bool isDown) override;
    void doubleClick() override;
    void tripleClick() override;
    // One scroll frame in points of finger travel. `skipAxisLock` marks a one-finger source;
    // the timing is used only while a touch-scroll session is open.
    void scroll(float dx, float dy, bool skipAxisLock, std::string_view sourceTag, std::optional<double> arrivalAt,
                std::optional<double> sampleDt, std::optional<double> batchGap) override;

    // Stops pending and running momentum; with true also ends an open finger gesture.
    void cancelMomentum(bool closeRealGesture) override;
    bool hasOpenScrollGesture() override;
    // Ends every open gesture before the call returns, before the pointer is moved away.
    void closeOpenGesturesBeforeCursorEscape() override;
    // A scroll input with travel came less than 0.12 s ago (on the latest driver's clock).
    static bool isScrollingNow();
    bool isPointerScrollingNow() override { return isScrollingNow(); }
    // The touchscreen's scroll output, which the display input applier stops with the pointer's
    // gestures; it is made after the pointer.
    void attachTouchScroll(std::shared_ptr<MacTouchScroll> touchScroll);
    void stopTouchScroll() override;
    // Media time of the last scroll input with at least 0.05 points of travel; 0 when none.
    static std::atomic<double> lastScrollFrameAt;
    static constexpr const char* appleMomentumForAllScrollsKey = "lm.appleMomentumForAllScrolls";
    static constexpr const char* blockScrollWhileLeftDownKey = "lm.blockScrollWhileLeftDown";
    // Read on every use.
    bool appleMomentumForAllScrolls() const;
    bool blockScrollWhileLeftDown() const;

    // The one-finger touch-scroll session of the streamed display.
    void beginTouchScrollSession();
    void endTouchScrollSession();
    void touchHeartbeat(std::optional<double> arrivalAt, std::optional<double> sampleDt,
                        std::optional<double> batchGap);
    void abortTouchScrollSessionForEdgeEscape() override;
    void ensureTouchPump();
    void logTouchScrollSession(int64_t frames, double pixels, double duration);

    // Pointer position in 0…1 of the main display, for the cursor broadcast.
    std::optional<std::pair<float, float>> normalizedCursorPosition();
    void resync();
    void cancelPointerGlide();
    platform::Point clampToDisplay(platform::Point p);
    void raiseWindowUnder(platform::Point p);
    std::string axHitDescription(platform::Point p);

    static std::pair<float, float> applyAcceleration(float dx, float dy, bool enabled);
    // The edge guard from the marker file's text or else the environment value, else 3.
    static double resolveEdgeGuard(const std::optional<std::string>& fileText, const char* env);
    // Read once per process from "edge_guard" in the log's marker folder or LUMARO_EDGE_GUARD.
    static double edgeGuard();
    static const std::set<std::string>& nonActivatableBundleIDs();
    // "⌘⌥⌃⇧fn" for the held modifiers, "无" for none.
    static std::string modifierText(uint64_t flags);

    float sensitivity = 1.0f;
    float scrollSensitivity = 2.0f;
    bool accelerationEnabled = true;
    bool momentumEnabled = true;

    // For tests and the benchmark: whether play-out is running.
    bool emitterRunning() const;
    bool touchPumpRunning() const;
    bool momentumRunning() const;
    bool touchScrollSessionActive() const;

private:
    explicit PointerController(Environment environment);
    static void noteScrollClock(const platform::Clock* clock);
    static void forgetScrollClock(const platform::Clock* clock);

    void startEmitter();
    void tick();
    platform::Point realCursor();
    bool post(platform::MouseEventType type, platform::Point at, int button,
              std::optional<int64_t> clickState = std::nullopt);
    void delayedUp(uint8_t button, platform::Point captured);
    void probe(platform::Point p, std::string modifiers);
    void resyncLocked();
    void multiClick(int clicks);
    bool trusted() const { return env_.isTrustedCached && env_.isTrustedCached(); }
    std::string frontmostName();
    // One log line a second at most for frames dropped as not finite.
    void noteDroppedFrame(std::string_view source);

    // Scrolling.
    void emitScroll(double deltaX, double deltaY, bool momentum);
    void postScrollEnd(bool momentum);
    double gestureGapLimitLocked() const;
    void scheduleMomentum();
    void pendingMomentumCheck();
    void startMomentum();
    void momentumStep(double decay);
    void releaseScrollOnEmitter();
    // Ends the real and the momentum gesture that are open, each with its end event.
    void endOpenScrollGestures();
    // Touch session.
    void touchArriveLocked(double deltaX, double deltaY, double at, double dt, double batchGap);
    std::pair<double, double> settleAxesLocked();
    void closeTouchScrollSession(double idle, double remainderX, double remainderY);
    void touchPumpTick();
    void stopTouchPump();

    Environment env_;
    double guard_;
    platform::QueuePtr emitterQueue_;
    platform::QueuePtr clickQueue_;
    platform::QueuePtr clickProbeQueue_;

    mutable std::mutex lock_;
    std::optional<platform::Point> virtualPosition_;
    double lastMoveTime_ = 0;
    std::set<uint8_t> pressedButtons_;
    double resyncIdleThreshold_ = 2.5;
    double resyncMinDrift_ = 2.0;
    PointerMotionModel motion_;
    std::optional<platform::Point> targetPosition_;
    std::optional<platform::Point> renderedPosition_;
    std::optional<platform::CancelToken> emitter_;
    double lastTickTime_ = 0;
    double leftDownAt_ = 0;
    std::optional<platform::Point> clickAnchor_;

    // Scroll gestures and momentum, under `lock_`.
    double scrollExactX_ = 0;
    double scrollExactY_ = 0;
    double scrollSentExactX_ = 0;
    double scrollSentExactY_ = 0;
    double scrollSentIntX_ = 0;
    double scrollSentIntY_ = 0;
    bool realGestureOpen_ = false;
    bool momentumGestureOpen_ = false;
    double lastRealScrollAt_ = 0;
    double lastMomentumAt_ = 0;
    std::vector<double> recentFrameGaps_;
    int64_t scrollCount_ = 0;
    double velocityX_ = 0;
    double velocityY_ = 0;
    bool momentumSingleFinger_ = false;
    std::string momentumSource_ = "?";
    platform::LogThrottle momentumLog_{1.0};
    platform::LogThrottle scrollLog_{1.0};
    platform::LogThrottle selectBlockLog_{1.0};
    platform::LogThrottle badFrameLog_{1.0};

    // The pending momentum check and the running momentum, under `momentumLock_`.
    mutable std::mutex momentumLock_;
    std::mutex touchScrollLock_;
    std::shared_ptr<MacTouchScroll> touchScroll_;
    std::optional<platform::CancelToken> momentumDelayWork_;
    std::optional<platform::CancelToken> momentumTimer_;

    // The touch-scroll session, under `lock_`.
    bool touchScrollSessionActive_ = false;
    int64_t touchScrollFrameCount_ = 0;
    double touchScrollPixelSum_ = 0;
    double touchScrollStartedAt_ = 0;
    bool touchStatsOpen_ = false;
    std::optional<platform::CancelToken> touchPumpTimer_;
    TouchScrollAxis touchAxisX_;
    TouchScrollAxis touchAxisY_;
    std::vector<double> touchTickOutputs_;
    std::vector<bool> touchTickMoving_;
    std::vector<double> touchArrivalGaps_;
    std::vector<double> touchSampleSpeeds_;
    double touchLastArrivalAt_ = 0;
    double touchDelayNow_ = 0.02;
    double touchRateX_ = 0;
    double touchRateY_ = 0;
    std::vector<double> touchTailOutputs_;
    double touchTraceAt_ = 0;
    bool touchEndPending_ = false;
    double touchEndIdle_ = 0;
};
