#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "input/pointer/PanelScrollViews.h"
#include "input/pointer/policies/TransferTranscriptScrollMath.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/PointerEvents.h"
#include "seams/InputSeams.h"

// Touch scrolling of the app's own menu-bar panel: a finger (one-finger drag from the
// touchscreen interpreter, or a two-finger scroll over the panel) moves the panel's scroll
// view directly, frame by frame, and it coasts on after the finger lifts. Inputs arrive on the
// input queues; every view operation runs on the main queue.
class MacPanelScrollEdge final : public std::enable_shared_from_this<MacPanelScrollEdge> {
public:
    // The identifier the panel's view gives its scroll content.
    static constexpr const char* contentID = "lmHomeContent";

    struct Environment {
        const platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        // The live cursor, for the over-own-panel test; none: the origin.
        std::shared_ptr<platform::PointerEventSink> cursor;
        std::shared_ptr<MacWindowGrabSeam> windowGrab;
    };

    static std::shared_ptr<MacPanelScrollEdge> make(Environment environment);

    // Any thread; the references are kept weakly, on the main queue.
    void attachPanel(std::weak_ptr<panel_scroll::Window> panel, std::weak_ptr<panel_scroll::View> rootView);
    void begin();
    void feed(double dx, double dy);
    void feed(double dy) { feed(0, dy); }
    void end();
    // The cursor is over one of the app's own windows; asked at most every 0.3 s.
    bool isOverOwnPanel();

    // For tests: momentum is coasting (main queue).
    bool momentumRunning() const { return momentumTimer_.has_value(); }

private:
    explicit MacPanelScrollEdge(Environment environment);
    bool applyPanelScroll(double dy);
    void startMomentum(double initialVelocity);
    void stopMomentum();
    void flush();

    Environment env_;

    std::mutex lock_;
    std::vector<TransferTranscriptScrollMath::Sample> samples_;
    bool explicitSessionOpen_ = false;
    double pendingDy_ = 0;
    bool flushScheduled_ = false;
    std::optional<platform::CancelToken> idleEndWork_;
    double lastOwnCheckAt_ = 0;
    bool ownCheckResult_ = false;

    // Main queue only.
    std::weak_ptr<panel_scroll::Window> attachedPanel_;
    std::weak_ptr<panel_scroll::View> attachedRootView_;
    std::weak_ptr<panel_scroll::ScrollView> cachedScrollView_;
    std::optional<platform::CancelToken> momentumTimer_;
    double momentumVelocity_ = 0;
};
