#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "input/pointer/InputSeams.h"
#include "input/pointer/PointerMotionModel.h"
#include "net/HubSeams.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/PointerEvents.h"
#include "platform/WindowAccessibility.h"

// The one pointer driver: relative moves through the motion model and a 120 Hz play-out,
// button presses and releases, double and triple clicks, and the window raise of a left press.
// State is kept under one lock; events are posted outside it, on the driver's own queues.
class PointerController final : public PointerControllerSeam,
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
    };

    static std::shared_ptr<PointerController> make(Environment environment);
    // The process-wide instance that the app builds at start-up; null before that.
    static std::shared_ptr<PointerController> shared();
    static void setShared(std::shared_ptr<PointerController> controller);

    ~PointerController() override;

    // The hub's seam.
    void releaseAll() override;
    void runTouchScrollSelfCheck() override {}
    void move(float dx, float dy) override;
    void click(uint8_t button, bool isDown) override;
    void doubleClick() override;
    void tripleClick() override;
    // Scrolling lands with its own driver part; until then a scroll does nothing.
    void scroll(float, float, bool, std::string_view, std::optional<double>, std::optional<double>,
                std::optional<double>) override {}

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

private:
    explicit PointerController(Environment environment);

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
};
