// The coalesced window writes: the newest wanted frame waits in one slot and the write queue
// drains it, size before position; three failed writes of one attribute end the grab.
#include <cmath>

#include "input/system/AXSafe.h"
#include "input/system/MacWindowGrab.h"

using platform::AccessibleElement;
using platform::Point;

namespace {

// Turns an error code into text for the log. Codes without a wording of their own are shown as a
// number.
std::string reasonFor(int error, const std::string& what) {
    namespace ax = platform::ax_error;
    switch (error) {
        case ax::apiDisabled:
            return "辅助功能授权被关掉了";
        case ax::notImplemented:
        case ax::attributeUnsupported:
            return "该 App 不支持改窗口" + what + "（全屏 / 自定义窗口常见）";
        case ax::cannotComplete:
        case ax::invalidUIElement:
            return "窗口此刻不接受修改";
        default:
            return "AX 返回 " + std::to_string(error);
    }
}

}  // namespace

bool MacWindowGrab::abortRequested() {
    std::lock_guard lock(pendingLock_);
    return abortRequested_;
}

// Has to run before a new grab writes anything. While abortRequested_ is still set, drain throws
// away whatever is parked. Forgetting the last errors lets the same code be logged again.
void MacWindowGrab::failureReset() {
    std::lock_guard lock(pendingLock_);
    positionFailures_ = 0;
    sizeFailures_ = 0;
    abortRequested_ = false;
    lastLoggedPositionError_.reset();
    lastLoggedSizeError_.reset();
}

// The caller must hold pendingLock_. Only the parts given replace what is waiting, so an origin
// and a size from separate calls are both kept. True means that no drain is scheduled yet and the
// caller must queue one.
bool MacWindowGrab::parkLocked(AccessibleElement window, std::optional<Point> origin,
                               std::optional<platform::Size> size) {
    pendingWindow_ = window;
    if (origin) pendingOrigin_ = origin;
    if (size) pendingSize_ = size;
    if (drainScheduled_) return false;
    drainScheduled_ = true;
    return true;
}

// Returns without waiting for the window. If origin 10, origin 20 and a size arrive before the
// drain runs, it writes the size and origin 20 once each; origin 10 is never sent.
void MacWindowGrab::apply(AccessibleElement window, std::optional<Point> origin, std::optional<platform::Size> size) {
    bool queue = false;
    {
        std::lock_guard lock(pendingLock_);
        queue = parkLocked(window, origin, size);
    }
    if (queue) queueDrain();
}

void MacWindowGrab::queueDrain() {
    std::weak_ptr<MacWindowGrab> weak = weak_from_this();
    applyQueue_->async([weak] {
        if (auto self = weak.lock()) self->drain();
    });
}

// Keeps going until the slot is empty, so frames parked during a slow write are picked up by the
// same run.
void MacWindowGrab::drain() {
    for (;;) {
        AccessibleElement window;
        std::optional<Point> origin;
        std::optional<platform::Size> size;
        {
            std::lock_guard lock(pendingLock_);
            // After an abort the parked frame is dropped, not written. The scheduled flag is
            // cleared as well, or no later apply could queue a drain again.
            if (abortRequested_) {
                pendingWindow_.reset();
                pendingOrigin_.reset();
                pendingSize_.reset();
                drainScheduled_ = false;
                return;
            }
            if (!pendingWindow_) {
                // The flag falls under the same lock that found the slot empty. A frame parked at
                // that moment is either seen by this run or queues a new one, so none is left
                // lying.
                drainScheduled_ = false;
                return;
            }
            // The slot is emptied under the lock and the writes follow outside it, so a slow app
            // cannot block apply().
            window = *std::exchange(pendingWindow_, std::nullopt);
            size = std::exchange(pendingSize_, std::nullopt);
            origin = std::exchange(pendingOrigin_, std::nullopt);
        }
        // Whole points, halves away from zero; a value that is no number is not written.
        if (size && std::isfinite(size->width) && std::isfinite(size->height)) {
            const platform::Size whole{std::round(size->width), std::round(size->height)};
            noteSetResult(env_.ax.setAttribute(window, "AXSize", whole), "大小");
        }
        if (origin && std::isfinite(origin->x) && std::isfinite(origin->y)) {
            const Point whole{std::round(origin->x), std::round(origin->y)};
            noteSetResult(env_.ax.setAttribute(window, "AXPosition", whole), "位置");
        }
    }
}

// Position and size have separate counters, and a success clears only its own. Two failures, a
// success and one more failure leave the count at 1, so only failures in a row lead to the abort.
void MacWindowGrab::noteSetResult(int error, const std::string& what) {
    // The text is also the key that picks the counter, so the words passed by drain must match it
    // exactly.
    const bool position = what == "位置";
    bool logged = false;
    bool aborts = false;
    {
        std::lock_guard lock(pendingLock_);
        int& failures = position ? positionFailures_ : sizeFailures_;
        std::optional<int>& remembered = position ? lastLoggedPositionError_ : lastLoggedSizeError_;
        if (error == platform::ax_error::success) {
            failures = 0;
            remembered.reset();
            return;
        }
        ++failures;
        if (failures >= kFailuresToAbort) abortRequested_ = true;
        aborts = failures >= kFailuresToAbort;
        // A repeated error is not logged again until the code changes or a write succeeds.
        logged = remembered != error;
        remembered = error;
    }
    if (!logged) return;
    log("🖐 抓取：改窗口" + what + "失败 —— " + reasonFor(error, what));
    if (aborts) {
        log("🖐 抓取：AX 连续 " + std::string("3") + " 次改不动窗口" + what + " ⇒ " +
            "本次窗口操作作废（光标马上交回手指）");
    }
}

// The work goes through the same serial queue as the window writes, so it is finished before any
// write queued after it. Elements without a readable owner, and this process's own, are left
// alone.
void MacWindowGrab::suppressEnhancedUI(AccessibleElement window) {
    const auto owner = env_.ax.pid(window);
    if (owner.error != 0 || owner.pid < 1 || owner.pid == env_.ownPID) return;
    const AccessibleElement app = env_.ax.applicationElement(owner.pid);
    std::weak_ptr<MacWindowGrab> weak = weak_from_this();
    applyQueue_->async([weak, app] {
        auto self = weak.lock();
        if (!self) return;
        auto& ax = self->env_.ax;
        ax.setMessagingTimeout(app, kElementTimeout);
        const auto read = ax.copyAttribute(app, "AXEnhancedUserInterface");
        if (read.error != platform::ax_error::success || !read.value) return;
        // The value may arrive as a flag or as a number; any other type counts as off.
        bool on = false;
        if (const auto* b = std::get_if<bool>(&*read.value)) on = *b;
        if (const auto* n = std::get_if<double>(&*read.value)) on = *n != 0;
        if (!on) return;
        // The app is remembered only if the setting was on and could be switched off, so restoring
        // never turns it on for an app that had it off. The field is used on the apply queue and
        // therefore needs no lock here.
        if (ax.setAttribute(app, "AXEnhancedUserInterface", false) == platform::ax_error::success) {
            self->suppressedEnhancedUIApp_ = app;
        }
    });
}

// Queued behind the writes already waiting, so the setting returns only after they are done.
void MacWindowGrab::restoreEnhancedUIAsync() {
    std::weak_ptr<MacWindowGrab> weak = weak_from_this();
    applyQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->suppressedEnhancedUIApp_) return;
        // Taking the app out of the field makes a second call do nothing.
        const AccessibleElement app = *std::exchange(self->suppressedEnhancedUIApp_, std::nullopt);
        self->env_.ax.setMessagingTimeout(app, kApplicationTimeout);
        (void)self->env_.ax.setAttribute(app, "AXEnhancedUserInterface", true);
    });
}
