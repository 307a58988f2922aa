#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/StreamedApplier.h"
#include "display/session/SessionNeighbours.h"
#include "input/pointer/InputSeams.h"
#include "platform/Executor.h"

class MacDisplayInputApplier;
class MacTouchDrag;
class MacVideoFullScreenMode;

// The glue between the streamed display's touchscreen interpreter and its neighbours. The
// interpreter knows only its own seams; the display session and the input applier know only
// theirs; these adapters join them in the app, so neither side depends on the other.

// The display session's and the applier's touch entry points, handed on to the interpreter.
// The caller already holds the input lock (the session's control path takes it), so the calls
// go straight through.
class TouchDragRoute final : public MacTouchDragSeam {
public:
    explicit TouchDragRoute(std::shared_ptr<MacTouchDrag> drag);
    void begin(float nx, float ny) override;
    void hold(float nx, float ny) override;
    void touchDown(float nx, float ny) override;
    void touchUp(float nx, float ny) override;
    void touchLock(float nx, float ny) override;
    void doubleClick(float nx, float ny) override;
    void tripleClick(float nx, float ny) override;
    void nudgePointer(float nx, float ny) override;
    void move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
              std::optional<double> batchGap) override;
    void end() override;
    void cancel() override;
    bool isScrollingNow() const override;
    bool shouldSwallowClick() override;

private:
    const std::shared_ptr<MacTouchDrag> drag_;
};

// The interpreter's view of the streamed display's input applier; until it is attached the
// answers are the seam's idle ones.
class TouchDragApplier final : public MacDisplayInputApplierSeam, public StreamedApplier {
public:
    TouchDragApplier() = default;
    explicit TouchDragApplier(std::shared_ptr<MacDisplayInputApplier> applier) { attach(std::move(applier)); }

    bool leftButtonIsDown() override;
    platform::Rect displayBounds() override;
    platform::Point point(float nx, float ny) override;
    std::pair<float, float> normalized(platform::Point global) override;
    void movePointer(float nx, float ny, bool postMoveEvent) override;
    platform::Point lastGlobalPoint() override;
    void button(uint8_t button, bool down, bool bypassMenuBarGuard) override;
    bool menuBarIsHidden() override;
    double bottomHotBandPoints() override;
    bool isInBottomHotBand(platform::Point global) override;
    bool isInTopHotBand(platform::Point global) override;
    void pushPointerToBottomEdge(double x, int64_t downwardPressure) override;
    WindowUnder windowUnder(platform::Point global) override;
    std::optional<ClickableWindow> clickableWindow(platform::Point global) override;
    std::optional<platform::Rect> clickableWindowFrame(platform::Point global) override;
    void setScrollGestureActive(bool active) override;
    void setScrollGestureDY(float dy) override;
    float scrollGestureDY() override;
    void setScrollGestureOriginPoint(std::optional<platform::Point> global) override;

};

// The interpreter's view of the video full-screen mode, which is installed after the
// interpreter; until it exists no video is full screen.
class TouchDragVideoMode final : public MacVideoFullScreenModeSeam {
public:
    bool isActive() override;
    bool enterVideoFullScreen(int32_t pid, const std::string& bundleID, const std::string& reason) override;
    void exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) override;
    bool isDedicatedVideoPlayer(const std::string& bundleID) override;
    bool isFrontmostDedicatedVideoPlayer() override;
    bool isInPlayerControlBand(platform::Point global) override;
};

// The interpreter's input queue: its icon hold fires there, and runs under the input lock like
// every other operation of the streamed display's input, so it never meets a session's touch
// half-way through.
platform::QueuePtr inputLockedQueue(platform::QueuePtr inner);
