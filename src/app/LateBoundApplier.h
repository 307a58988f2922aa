/*
 * Forwards the calls of the applier interface to an applier that is attached later. Calls that
 * need an answer go through with(), which picks the target and returns what the body returns;
 * plain commands go through run(), a void wrapper over with(). Two locks play separate parts:
 * mutex_ covers only the reading and writing of the slot, and the input lock covers the work done
 * on the applier. A new interface method should take the same route, since with() is where the
 * target is kept alive and locked.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "display/session/DisplayInputContext.h"
#include "seams/StreamedInputSeams.h"

// The streamed display's input applier as the neighbours made before it reach it: the window
// grab, the pointer's scroll path, the touchscreen interpreter and the video full-screen mode.
// The applier holds them in turn, so the slot keeps only a weak reference, given once the
// applier exists. Every call takes the input lock; it is recursive, and the session's control
// path already holds it when a neighbour calls back, so nothing waits on itself. Without an
// applier each call gives the idle stand-in's answer.
class LateBoundApplier final : public MacDisplayInputApplierSeam {
public:
    // Attaching again replaces the target for later calls, while a call already under way finishes
    // on the applier it picked up. A null pointer empties the slot, and calls go back to the idle
    // answers.
    void attach(const std::shared_ptr<MacDisplayInputApplierSeam>& applier) {
        std::lock_guard lock(mutex_);
        applier_ = applier;
    }

    platform::Rect displayBounds() const override {
        return with([](auto& a) { return a.displayBounds(); });
    }
    platform::Point point(float nx, float ny) const override {
        // Capturing by reference is enough here and below, because with() calls the body before it
        // returns and keeps no copy of it.
        return with([&](auto& a) { return a.point(nx, ny); });
    }
    std::pair<float, float> normalized(platform::Point global) const override {
        return with([&](auto& a) { return a.normalized(global); });
    }
    std::optional<std::pair<float, float>> currentCursorNormalized() override {
        return with([](auto& a) { return a.currentCursorNormalized(); });
    }
    std::optional<platform::Point> cursorLocation() override {
        return with([](auto& a) { return a.cursorLocation(); });
    }
    platform::Point lastGlobalPoint() const override {
        return with([](auto& a) { return a.lastGlobalPoint(); });
    }

    void movePointer(float nx, float ny, bool postMoveEvent) override {
        run([&](auto& a) { a.movePointer(nx, ny, postMoveEvent); });
    }
    void setPointerGain(float gain) override {
        run([&](auto& a) { a.setPointerGain(gain); });
    }
    void cancelScrollMomentum() override {
        run([](auto& a) { a.cancelScrollMomentum(); });
    }
    void pushPointerToBottomEdge(double x, int64_t downwardPressure) override {
        run([&](auto& a) { a.pushPointerToBottomEdge(x, downwardPressure); });
    }
    void parkPointerAtBottomCenter() override {
        run([](auto& a) { a.parkPointerAtBottomCenter(); });
    }
    bool menuBarIsHidden() override {
        return with([](auto& a) { return a.menuBarIsHidden(); });
    }
    bool isInBottomHotBand(platform::Point global) const override {
        return with([&](auto& a) { return a.isInBottomHotBand(global); });
    }
    bool isInTopHotBand(platform::Point global) const override {
        return with([&](auto& a) { return a.isInTopHotBand(global); });
    }
    void resetVideoFullScreenGestures() override {
        run([](auto& a) { a.resetVideoFullScreenGestures(); });
    }

    void button(uint8_t number, bool down, bool bypassMenuBarGuard) override {
        run([&](auto& a) { a.button(number, down, bypassMenuBarGuard); });
    }
    bool leftButtonIsDown() const override {
        return with([](auto& a) { return a.leftButtonIsDown(); });
    }
    void releaseLeftButtonIfDown() override {
        run([](auto& a) { a.releaseLeftButtonIfDown(); });
    }
    void pencilTap() override {
        run([](auto& a) { a.pencilTap(); });
    }
    void releaseTransientInputState() override {
        run([](auto& a) { a.releaseTransientInputState(); });
    }

    WindowUnder windowUnder(platform::Point global) override {
        return with([&](auto& a) { return a.windowUnder(global); });
    }
    std::optional<ClickableWindowHit> clickableWindow(platform::Point global) override {
        return with([&](auto& a) { return a.clickableWindow(global); });
    }
    std::optional<platform::Rect> clickableWindowFrame(platform::Point global) override {
        return with([&](auto& a) { return a.clickableWindowFrame(global); });
    }

    void setScrollGestureActive(bool active) override {
        run([&](auto& a) { a.setScrollGestureActive(active); });
    }
    void setScrollGestureDY(float dy) override {
        run([&](auto& a) { a.setScrollGestureDY(dy); });
    }
    float scrollGestureDY() const override {
        return with([](auto& a) { return a.scrollGestureDY(); });
    }
    void setScrollGestureOriginPoint(std::optional<platform::Point> global) override {
        run([&](auto& a) { a.setScrollGestureOriginPoint(global); });
    }

private:
    // Const, so that the const queries and the changing commands share one path. The return type
    // is worked out from the body as called on the interface, so both targets must answer with the
    // same type.
    template <class Body>
    std::invoke_result_t<Body, MacDisplayInputApplierSeam&> with(Body body) const {
        std::shared_ptr<MacDisplayInputApplierSeam> applier;
        {
            // The inner scope ends before the body runs. mutex_ is not recursive, so holding it
            // longer would deadlock a body that calls back into this object on the same thread.
            std::lock_guard lock(mutex_);
            // The strong reference lasts until the body has returned, so the applier cannot be
            // destroyed in mid-call even if its owner lets go of it meanwhile.
            applier = applier_.lock();
        }
        // The idle answer is given without the input lock. The cast makes a generic body compile
        // against the interface in both cases, not against the idle type here.
        if (!applier) return body(static_cast<MacDisplayInputApplierSeam&>(idle_));
        // Declared after the strong reference and so released before it: if this call ends up
        // holding the last reference, the applier is destroyed after this guard has let go.
        std::lock_guard input(DisplayInputContext::inputLock());
        return body(*applier);
    }
    template <class Body>
    void run(Body body) const {
        // The wrapper drops whatever the body returns, so with() is instantiated for void.
        with([&](MacDisplayInputApplierSeam& a) { body(a); });
    }

    mutable std::mutex mutex_;
    std::weak_ptr<MacDisplayInputApplierSeam> applier_;
    // Mutable because the bodies take a non-const interface reference, even when they are called
    // from a const query.
    mutable IdleInputApplier idle_;
};
