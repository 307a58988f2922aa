/*
 * Scrolls the app's own panel from a stream of deltas and lets it coast afterwards. `feed` sums
 * deltas under the lock, and those arriving close together share one queued flush that moves the
 * view on the main queue. `end` applies the remainder and starts momentum from the recorded
 * samples. The lock covers the sums, samples, session flags and idle token, while the attached
 * views and momentum timer are used on the main queue. An explicit session runs from `begin` to
 * `end`; other streams end by timer.
 */
#include "input/pointer/MacPanelScrollEdge.h"

#include <cmath>

#include "platform/IdleStandIns.h"

namespace {

using Math = TransferTranscriptScrollMath;

}  // namespace

namespace panel_scroll {

// Prefers views whose document overflows the clip, then takes the largest area. A 400 × 300 view
// whose content fits loses to a 200 × 300 one that overflows, but wins if nothing overflows. Null
// when every scroll view is hidden or there is none.
std::shared_ptr<ScrollView> largestScrollView(View& root) {
    std::vector<std::shared_ptr<ScrollView>> found;
    std::vector<std::shared_ptr<View>> stack;
    const auto visit = [&](View& view) {
        if (auto scroll = view.asScrollView(); scroll && !scroll->isHidden()) found.push_back(scroll);
        auto children = view.subviews();
        // Pushed in reverse so that the first child is popped first. Views are thus found parent
        // before child, and on equal areas the earlier one wins below.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (*it) stack.push_back(*it);
        }
    };
    visit(root);
    while (!stack.empty()) {
        auto next = stack.back();
        stack.pop_back();
        visit(*next);
    }
    std::vector<std::shared_ptr<ScrollView>> scrollable;
    for (const auto& s : found) {
        const auto doc = s->documentBounds();
        const double docHeight = doc ? doc->height : 0;
        // A missing document counts as height 0, and an overflow of 2 or less is not worth
        // scrolling: 302 in a clip of 300 does not qualify.
        if (docHeight - s->clipBounds().height > 2) scrollable.push_back(s);
    }
    const auto& pool = scrollable.empty() ? found : scrollable;
    std::shared_ptr<ScrollView> best;
    double bestArea = -1;
    for (const auto& s : pool) {
        const auto b = s->bounds();
        const double area = b.width * b.height;
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace panel_scroll

std::shared_ptr<MacPanelScrollEdge> MacPanelScrollEdge::make(Environment environment) {
    return std::shared_ptr<MacPanelScrollEdge>(new MacPanelScrollEdge(std::move(environment)));
}

MacPanelScrollEdge::MacPanelScrollEdge(Environment environment) : env_(std::move(environment)) {
    idle_stand_ins::noteIfMissing(env_.windowGrab, "MacPanelScrollEdge.windowGrab");
    // Lets `isOverOwnPanel` use the window grab without a null check.
    if (!env_.windowGrab) env_.windowGrab = std::make_shared<IdleWindowGrab>();
}

void MacPanelScrollEdge::attachPanel(std::weak_ptr<panel_scroll::Window> panel,
                                     std::weak_ptr<panel_scroll::View> rootView) {
    std::weak_ptr<MacPanelScrollEdge> weak = weak_from_this();
    // Holds weak pointers throughout, so attaching keeps neither the panel nor its views alive. On
    // the main queue it runs before `attachPanel` returns; from elsewhere it takes effect later.
    auto store = [weak, panel = std::move(panel), rootView = std::move(rootView)] {
        auto self = weak.lock();
        if (!self) return;
        self->attachedPanel_ = panel;
        self->attachedRootView_ = rootView;
        self->cachedScrollView_.reset();
        if (auto root = rootView.lock()) self->cachedScrollView_ = panel_scroll::largestScrollView(*root);
    };
    auto& main = env_.executor->mainQueue();
    if (main.isCurrent()) {
        store();
    } else {
        main.async(std::move(store));
    }
}

void MacPanelScrollEdge::begin() {
    std::optional<platform::CancelToken> idle;
    {
        std::lock_guard lock(lock_);
        explicitSessionOpen_ = true;
        pendingDy_ = 0;
        flushScheduled_ = false;
        samples_.clear();
        // An idle end left over from an earlier stream would call `end()` and close this new
        // session early, so it is taken out here and cancelled.
        idle.swap(idleEndWork_);
    }
    if (idle) idle->cancel();
    std::weak_ptr<MacPanelScrollEdge> weak = weak_from_this();
    env_.executor->mainQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stopMomentum();
        // The panel's content may have been rebuilt since the last look.
        if (auto root = self->attachedRootView_.lock())
            self->cachedScrollView_ = panel_scroll::largestScrollView(*root);
    });
}

void MacPanelScrollEdge::feed(double dx, double dy) {
    // A value that is not a number moves nothing.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    // Drops mostly horizontal movement: with dx 7, a dy of 4 gives 5.6 and is ignored, while 6
    // gives 8.4 and scrolls. Below a dx of 2 the ratio is not tested.
    if (std::abs(dy) < 0.01 || (std::abs(dx) >= 2 && std::abs(dy) * 1.4 < std::abs(dx))) return;
    const double now = env_.clock->mediaTime();
    bool flushWasScheduled = false;
    std::weak_ptr<MacPanelScrollEdge> weak = weak_from_this();
    auto& main = env_.executor->mainQueue();
    {
        std::lock_guard lock(lock_);
        pendingDy_ += dy;
        // The 48 triggers pruning and is not a cap: samples from the last 0.14 s stay, however
        // many there are.
        if (samples_.size() >= 48) {
            std::erase_if(samples_, [&](const Math::Sample& s) { return s.t < now - 0.14; });
        }
        samples_.push_back({now, dy});
        // Read before it is set, so just the delta that finds it clear queues a flush. Deltas of
        // 2, 3 and 1 before that flush runs become one scroll of 6.
        flushWasScheduled = flushScheduled_;
        flushScheduled_ = true;
        // Each delta restarts the idle countdown. An explicit session sets none, so a finger
        // resting still does not end it.
        if (idleEndWork_) idleEndWork_->cancel();
        idleEndWork_.reset();
        // A stream without `begin()` ends by itself shortly after its last delta.
        if (!explicitSessionOpen_) {
            idleEndWork_ = main.asyncAfter(Math::velocityWindow, [weak] {
                if (auto self = weak.lock()) self->end();
            });
        }
    }
    if (!flushWasScheduled) {
        main.async([weak] {
            if (auto self = weak.lock()) self->flush();
        });
    }
}

// New movement overrides coasting. The sum is taken under the lock but applied after it, so `feed`
// need not wait for the view to scroll.
void MacPanelScrollEdge::flush() {
    stopMomentum();
    double pending = 0;
    {
        std::lock_guard lock(lock_);
        pending = pendingDy_;
        pendingDy_ = 0;
        flushScheduled_ = false;
    }
    if (std::abs(pending) >= 0.01) applyPanelScroll(pending);
}

void MacPanelScrollEdge::end() {
    const double now = env_.clock->mediaTime();
    bool wasOpen = false;
    double pending = 0;
    double v = 0;
    std::optional<platform::CancelToken> idle;
    {
        std::lock_guard lock(lock_);
        wasOpen = explicitSessionOpen_;
        explicitSessionOpen_ = false;
        pending = pendingDy_;
        pendingDy_ = 0;
        flushScheduled_ = false;
        // Must come before the samples are cleared, as they are all the velocity is computed from.
        v = Math::launchVelocity(samples_, now);
        samples_.clear();
        idle.swap(idleEndWork_);
    }
    if (idle) idle->cancel();
    // A session that was open queues this even with nothing to move, because `startMomentum` also
    // stops any earlier coasting. The remainder is applied first so that momentum continues from
    // the final position.
    if (std::abs(pending) >= 0.01 || wasOpen || std::abs(v) >= Math::minLaunchVelocity) {
        std::weak_ptr<MacPanelScrollEdge> weak = weak_from_this();
        env_.executor->mainQueue().async([weak, pending, v] {
            auto self = weak.lock();
            if (!self) return;
            if (std::abs(pending) >= 0.01) self->applyPanelScroll(pending);
            self->startMomentum(v);
        });
    }
}

bool MacPanelScrollEdge::isOverOwnPanel() {
    const double now = env_.clock->mediaTime();
    {
        std::lock_guard lock(lock_);
        if (now - lastOwnCheckAt_ < 0.3) return ownCheckResult_;
        // Stamped before the lookup, which runs without the lock: callers arriving meanwhile get
        // the previous answer instead of starting a lookup of their own.
        lastOwnCheckAt_ = now;
    }
    platform::Point at;
    if (env_.cursor) {
        if (const auto location = env_.cursor->cursorLocation()) at = *location;
    }
    const bool own = env_.windowGrab->isTopmostOwnWindow(at);
    std::lock_guard lock(lock_);
    ownCheckResult_ = own;
    return own;
}

void MacPanelScrollEdge::stopMomentum() {
    if (momentumTimer_) momentumTimer_->cancel();
    momentumTimer_.reset();
}

void MacPanelScrollEdge::startMomentum(double initialVelocity) {
    stopMomentum();
    // Written as a negated >= so that NaN is refused too; a plain < would let it through.
    if (!(std::abs(initialVelocity) >= Math::minLaunchVelocity)) return;
    momentumVelocity_ = initialVelocity;
    std::weak_ptr<MacPanelScrollEdge> weak = weak_from_this();
    // One timer at a time: a tick of a stopped one never runs, as its token is cancelled.
    auto token = std::make_shared<platform::CancelToken>();
    *token = env_.executor->mainQueue().repeating(
        1.0 / 60,
        [weak, token] {
            auto self = weak.lock();
            if (!self || token->isCancelled()) return;
            // The velocity is per second and a tick is a sixtieth of one, so 600 moves 10 on this
            // tick before it decays. Reaching either end of the document makes `moved` false and
            // stops the timer.
            const bool moved = self->applyPanelScroll(self->momentumVelocity_ / 60);
            self->momentumVelocity_ *= Math::decay60Hz;
            if (!moved || std::abs(self->momentumVelocity_) < Math::stopVelocity) self->stopMomentum();
        },
        0.0);
    momentumTimer_ = *token;
}

// Answers whether the view really moved, which the momentum tick relies on to stop.
bool MacPanelScrollEdge::applyPanelScroll(double dy) {
    auto panel = attachedPanel_.lock();
    if (!panel || !panel->isVisible() || std::abs(dy) < 0.01) return false;
    auto view = cachedScrollView_.lock();
    // A cached view can outlive its place in the window when content is rebuilt, so it is searched
    // for again then.
    if (!view || !view->isInWindow()) {
        view.reset();
        if (auto root = attachedRootView_.lock()) view = panel_scroll::largestScrollView(*root);
        cachedScrollView_ = view;
    }
    if (!view) return false;
    const platform::Rect clip = view->clipBounds();
    const auto doc = view->documentBounds();
    const bool flipped = doc ? view->isDocumentFlipped() : true;
    const double docHeight = doc ? doc->height : clip.height;
    const double maxY = std::max(0.0, docHeight - clip.height);
    // A positive dy lowers y in a flipped document and raises it otherwise. With a document of
    // 1000 in a clip of 300, y runs from 0 to 700: flipped at 690, a dy of -30 gives 720, clamped
    // to 700, and the next such call returns false. Without a document the range is just 0.
    double target = flipped ? clip.y - dy : clip.y + dy;
    target = std::clamp(target, 0.0, maxY);
    if (std::abs(target - clip.y) < 0.01) return false;
    view->scrollClipTo({clip.x, target});
    return true;
}
