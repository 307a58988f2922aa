/*
 * Finds the front app's zoom menu items by walking its menu bar, caches them with their enabled
 * state and presses them on request. Refreshes walk the menus on a global utility queue, while
 * presses run one after another on a serial queue of their own. Both keep their results under
 * lock_, which is not held while menus are walked, read or pressed, since those calls can block
 * until the backend's time-out. The cache belongs to one process, lastPID_, and a refresh that
 * finishes after the front app changed is thrown away.
 */
#include "input/gestures/ZoomMenuProbe.h"

#include <algorithm>
#include <cctype>
#include <deque>

namespace {

// Folds byte by byte, which suits ASCII needles only; the Chinese titles are searched unfolded for
// that reason. The unsigned char parameter matters because tolower is undefined for negative
// values.
bool containsFolded(const std::string& text, std::string_view needle) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string lowered(needle);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded.find(lowered) != std::string::npos;
}

}  // namespace

std::shared_ptr<ZoomMenuProbe> ZoomMenuProbe::make(Environment environment) {
    return std::shared_ptr<ZoomMenuProbe>(new ZoomMenuProbe(std::move(environment)));
}

ZoomMenuProbe::ZoomMenuProbe(Environment environment)
    : env_(environment),
      actionQueue_(env_.executor.makeSerialQueue("com.lumaro.mac.zoom.axmenu", platform::Priority::userInteractive)) {}

// Walks level by level without taking lock_, so it can be slow and must not be called with that
// lock held. Returns nothing when neither item is found; with just one found, the other direction
// stays empty.
std::optional<ZoomMenuProbe::QueryResult> ZoomMenuProbe::query(int pid) {
    if (pid < 1) return std::nullopt;
    auto bar = env_.menus.menuBar(pid);
    if (!bar) return std::nullopt;
    struct Match {
        std::optional<bool> enabled;
        std::shared_ptr<MenuElement> item;
        bool byShortcut = false;
    };
    Match up, down;
    const auto take = [](Match& match, const std::shared_ptr<MenuElement>& item, bool byShortcut) {
        // A shortcut match is never replaced by a title match.
        if (match.byShortcut && !byShortcut) return;
        // A missing enabled attribute counts as true, so a found item always has a value here and
        // storeLocked can take an empty one to mean that no item was found.
        const auto state = item->enabled();
        match = {state.value_or(true), item, byShortcut};
    };
    std::vector<std::shared_ptr<MenuElement>> level{bar};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<std::shared_ptr<MenuElement>> next;
        for (const auto& element : level) {
            for (const auto& child : element->children()) {
                if (!child) continue;
                // An element with children is a container: it is queued for the next level and
                // never matched itself, even if its title fits.
                if (!child->children().empty()) {
                    next.push_back(child);
                    continue;
                }
                const auto modifiers = child->commandModifiers();
                const auto character = child->commandCharacter();
                // Items that report other modifiers skip the shortcut test and can match by title
                // only. "=" counts as Zoom In because it shares a key with "+" on common layouts.
                if ((!modifiers || *modifiers == 0) && character) {
                    if (*character == "+" || *character == "=") {
                        take(up, child, true);
                        continue;
                    }
                    if (*character == "-") {
                        take(down, child, true);
                        continue;
                    }
                }
                const auto title = child->title();
                if (!title) continue;
                if (title->find("放大") != std::string::npos || containsFolded(*title, "Zoom In")) {
                    take(up, child, false);
                } else if (title->find("缩小") != std::string::npos || containsFolded(*title, "Zoom Out")) {
                    take(down, child, false);
                }
            }
        }
        level = std::move(next);
    }
    if (!up.item && !down.item) return std::nullopt;
    QueryResult result;
    if (up.item) result.up = {up.enabled, up.item};
    if (down.item) result.down = {down.enabled, down.item};
    return result;
}

// The caller must hold lock_. A failed walk or a missing item leaves the direction enabled but
// unverified, so an app without such items is not blocked from zooming. The time is stored even on
// failure, which keeps such an app from being walked again on every call.
void ZoomMenuProbe::storeLocked(int pid, const std::optional<QueryResult>& result) {
    lastPID_ = pid;
    if (!result) {
        enabledUp_ = enabledDown_ = true;
        verifiedUp_ = verifiedDown_ = false;
        cachedUpItem_.reset();
        cachedDownItem_.reset();
    } else {
        enabledUp_ = result->up.enabled.value_or(true);
        verifiedUp_ = result->up.enabled.has_value();
        cachedUpItem_ = result->up.item;
        enabledDown_ = result->down.enabled.value_or(true);
        verifiedDown_ = result->down.enabled.has_value();
        cachedDownItem_ = result->down.item;
    }
    lastQueryAt_ = env_.clock.uptime();
}

// This process is excluded, so its own menus are never walked or pressed.
std::optional<int> ZoomMenuProbe::usablePid() {
    const auto app = env_.workspace.frontmostApplication();
    if (!app || app->pid < 1 || app->pid == env_.ownPid) return std::nullopt;
    return app->pid;
}

void ZoomMenuProbe::refreshIfNeeded(bool force, double minGap) {
    const auto pid = usablePid();
    if (!pid) return;
    {
        std::lock_guard lock(lock_);
        const double now = env_.clock.uptime();
        if (*pid == lastPID_) {
            const double elapsed = now - lastQueryAt_;
            // minGap counts only when forced; otherwise the gap is fixed at 1.5 s. With the last
            // query 0.2 s ago, a forced call with 0.085 goes ahead and an unforced one returns.
            if ((!force && elapsed < 1.5) || (force && elapsed < minGap) || inFlight_) return;
        } else {
            // The old app's state is dropped at once, so its disabled items can't stop zooming in
            // the new one. lastPID_ changes before the inFlight_ test so that a walk still running
            // for the old app fails the process check when it ends.
            enabledUp_ = enabledDown_ = true;
            verifiedUp_ = verifiedDown_ = false;
            cachedUpItem_.reset();
            cachedDownItem_.reset();
            lastPID_ = *pid;
            if (inFlight_) return;
        }
        inFlight_ = true;
    }
    std::weak_ptr<ZoomMenuProbe> weak = weak_from_this();
    const int target = *pid;
    env_.executor.globalQueue(platform::Priority::utility).async([weak, target] {
        auto self = weak.lock();
        if (!self) return;
        const auto result = self->query(target);
        std::lock_guard lock(self->lock_);
        if (target == self->lastPID_) self->storeLocked(target, result);
        // Cleared even when the result is discarded; otherwise no later refresh could start.
        self->inFlight_ = false;
    });
}

// Walks on the calling thread, which is the action queue here, and stores the result without a
// process check. If the front app has changed meanwhile, the next refreshIfNeeded sees a different
// pid and resets the cache.
void ZoomMenuProbe::rediscover(int pid) {
    const auto result = query(pid);
    std::lock_guard lock(lock_);
    storeLocked(pid, result);
}

// Returns a shared pointer, so the item stays alive for the caller even if a refresh replaces the
// cache after the lock is released.
std::shared_ptr<MenuElement> ZoomMenuProbe::cachedItem(int pid, int sign) {
    std::lock_guard lock(lock_);
    if (pid != lastPID_) return nullptr;
    return sign > 0 ? cachedUpItem_ : cachedDownItem_;
}

// Updates for a process that is no longer cached are ignored. Moving lastQueryAt_ makes the
// reading count as a fresh query and puts off the next full walk.
void ZoomMenuProbe::updateEnabled(int pid, int sign, bool enabled) {
    std::lock_guard lock(lock_);
    if (pid != lastPID_) return;
    if (sign <= 0) {
        enabledDown_ = enabled;
        verifiedDown_ = true;
    } else {
        enabledUp_ = enabled;
        verifiedUp_ = true;
    }
    lastQueryAt_ = env_.clock.uptime();
}

// The process is fixed at the time of the call, so a queued press still goes to the app that was
// in front then. Each path through the job reports to the completion once, including when the
// probe is already gone.
void ZoomMenuProbe::performSilentMenuZoom(int sign, std::function<void(bool)> completion) {
    const auto pid = usablePid();
    if (!pid) {
        if (completion) completion(false);
        return;
    }
    std::weak_ptr<ZoomMenuProbe> weak = weak_from_this();
    const int target = *pid;
    actionQueue_->async([weak, target, sign, completion = std::move(completion)] {
        auto self = weak.lock();
        // Must be called without lock_ held: the controller's completion takes zoomLock_, while
        // its other calls take lock_ with zoomLock_ held, so the reverse order could deadlock.
        const auto done = [&](bool ok) {
            if (completion) completion(ok);
        };
        if (!self) return done(false);
        auto item = self->cachedItem(target, sign);
        if (!item) {
            self->rediscover(target);
            item = self->cachedItem(target, sign);
        }
        if (!item) return done(false);
        if (!item->enabled().value_or(true)) {
            self->updateEnabled(target, sign, false);
            return done(false);
        }
        if (item->press()) {
            self->updateEnabled(target, sign, item->enabled().value_or(true));
            // A step one way can change the other item too, as when the first Zoom In makes Zoom
            // Out available, so both are read again.
            if (auto other = self->cachedItem(target, -sign)) {
                self->updateEnabled(target, -sign, other->enabled().value_or(true));
            }
            return done(true);
        }
        // One retry with a freshly found item.
        self->rediscover(target);
        item = self->cachedItem(target, sign);
        // Null here means the new walk found no item for this direction, or the cache has since
        // moved to another process.
        if (!item) return done(false);
        bool ok = false;
        if (item->enabled().value_or(true)) {
            ok = item->press();
            self->updateEnabled(target, sign, item->enabled().value_or(true));
        } else {
            self->updateEnabled(target, sign, false);
        }
        done(ok);
    });
}

bool ZoomMenuProbe::enabled(int sign) const {
    std::lock_guard lock(lock_);
    return sign > 0 ? enabledUp_ : enabledDown_;
}

bool ZoomMenuProbe::verified(int sign) const {
    std::lock_guard lock(lock_);
    return sign > 0 ? verifiedUp_ : verifiedDown_;
}

// Reads both flags under one lock, so they belong to the same moment, which separate calls to
// verified and enabled can't promise.
bool ZoomMenuProbe::verifiedDisabled(int sign) const {
    std::lock_guard lock(lock_);
    return sign > 0 ? (verifiedUp_ && !enabledUp_) : (verifiedDown_ && !enabledDown_);
}

int ZoomMenuProbe::lastPID() const {
    std::lock_guard lock(lock_);
    return lastPID_;
}
