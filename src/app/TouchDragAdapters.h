#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "display/session/SessionNeighbours.h"
#include "input/pointer/InputSeams.h"
#include "platform/Executor.h"

class MacTouchDrag;

// The glue between the streamed display's touchscreen interpreter and the display sessions:
// the interpreter knows only its own seams and the sessions only theirs.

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

// The interpreter's input queue: its icon hold fires there, and runs under the input lock like
// every other operation of the streamed display's input, so it never meets a session's touch
// half-way through.
platform::QueuePtr inputLockedQueue(platform::QueuePtr inner);
