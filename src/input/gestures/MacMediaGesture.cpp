/*
 * Turns scrolls made in a media context into volume changes or seek presses. routeScroll() picks
 * an axis for the stroke and passes the frame to routeVolume() or routeSeek(), which add up travel
 * until it is worth a step or a tier. Volume is set directly, while seeks go through deliver(),
 * which spaces the presses on seekQueue_ and sets a cool-down; a tier reached during the cool-down
 * is picked up later by scheduleSeekFlush(). The stroke state is guarded by lock_, which is not
 * recursive, so volume() and deliver() must be called with it released.
 */
#include "input/gestures/MacMediaGesture.h"

#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"

// Shared ownership is required: the queued work gets its weak pointer from weak_from_this(), which
// is empty for an object no shared_ptr owns.
std::shared_ptr<MacMediaGesture> MacMediaGesture::make(Environment environment) {
    return std::shared_ptr<MacMediaGesture>(new MacMediaGesture(std::move(environment)));
}

// backends_ is declared before env_ and so is copied before the move empties the argument; in the
// other order it would be null.
MacMediaGesture::MacMediaGesture(Environment environment)
    : backends_(environment.backends),
      env_(std::move(environment)),
      seekQueue_(env_.executor.makeSerialQueue("com.lumaro.media-seek")) {}

bool MacMediaGesture::routeScroll(float dx, float dy) {
    (void)env_.context.isMediaContext();  // keeps the decision fresh
    // False hands the scroll back to the caller as an ordinary one; from here on the frame is
    // consumed.
    if (!env_.context.isMediaContextLenient()) return false;
    // A frame that is not finite changes nothing but stays consumed.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return true;
    // Held to the pointer path's bound so the strokes' sums stay finite.
    dx = std::clamp(dx, -10'000.0f, 10'000.0f);
    dy = std::clamp(dy, -10'000.0f, 10'000.0f);
    const double now = env_.clock.mediaTime();
    {
        std::lock_guard lock(lock_);
        // A pause of more than 0.28 s ends the stroke, so its travel does not count towards the
        // next one's tiers. The axis latch below uses the same limit.
        if (now - lastSeekScrollAt_ > 0.28) {
            seekAccumDx_ = 0;
            seekDeliveredTier_ = 0;
        }
        lastSeekScrollAt_ = now;
    }
    if (env_.cancelMomentum) env_.cancelMomentum();
    bool vertical = false;
    {
        std::lock_guard lock(lock_);
        if (now - lastAxisAt_ > 0.28) {
            axisLatchedVertical_.reset();
            axisAccumDX_ = 0;
            axisAccumDY_ = 0;
        }
        lastAxisAt_ = now;
        axisAccumDX_ += std::fabs(dx);
        axisAccumDY_ += std::fabs(dy);
        if (!axisLatchedVertical_) {
            // Below 6 points of total travel each frame goes by its own larger component; from 6
            // on the sums decide and the axis is latched, with a tie going to vertical. Frames of
            // (2, 3) and (2, 1) sum to 4 and 4, so the stroke becomes vertical.
            if (axisAccumDX_ + axisAccumDY_ >= 6) {
                axisLatchedVertical_ = axisAccumDX_ <= axisAccumDY_;
                vertical = *axisLatchedVertical_;
            } else {
                vertical = !(std::fabs(dx) > std::fabs(dy));
            }
        } else if (*axisLatchedVertical_) {
            // Changing a latched axis takes clearly more travel on the other one: after 20 points
            // of vertical travel, horizontal must pass 32. The sums then restart, so the next
            // change is measured from here.
            if (axisAccumDX_ > 1.6f * axisAccumDY_) {
                axisLatchedVertical_ = false;
                axisAccumDX_ = axisAccumDY_ = 0;
            }
            vertical = *axisLatchedVertical_;
        } else {
            if (axisAccumDY_ > 1.6f * axisAccumDX_) {
                axisLatchedVertical_ = true;
                axisAccumDX_ = axisAccumDY_ = 0;
            }
            vertical = *axisLatchedVertical_;
        }
    }
    if (vertical) {
        routeVolume(dy, now);
    } else {
        routeSeek(dx, now);
    }
    return true;
}

void MacMediaGesture::routeVolume(float dy, double now) {
    int steps = 0;
    {
        std::lock_guard lock(lock_);
        // A vertical frame abandons the seek stroke, just as routeSeek() clears the volume
        // remainder, so slanted motion cannot build up on both axes.
        seekAccumDx_ = 0;
        seekDeliveredTier_ = 0;
        // After a second without volume scrolling the remembered target is dropped, so the next
        // step starts from the level the system reports.
        if (now - lastVolumeScrollAt_ > 1) {
            volumeTarget_.reset();
            volumeAccum_ = 0;
        }
        lastVolumeScrollAt_ = now;
        // Every full 10 points make a step and the rest waits: from zero, a dy of -25 gives two
        // steps and leaves -5. One frame yields at most four steps; travel beyond them stays in
        // the sum for later frames.
        volumeAccum_ += dy;
        // An upward swipe (negative dy) turns the volume up.
        while (volumeAccum_ <= -10 && steps < 4) {
            volumeAccum_ += 10;
            steps += 1;
        }
        while (volumeAccum_ >= 10 && steps > -4) {
            volumeAccum_ -= 10;
            steps -= 1;
        }
    }
    if (steps == 0) return;
    const auto level = volume(steps);
    if (!level) return;
    std::string change;
    {
        std::lock_guard lock(lock_);
        // Only the log line is throttled; the volume has already changed.
        if (!volumeLog_.allow(now)) return;
        change = lastVolumeTransition_ ? std::to_string(lastVolumeTransition_->first) + "% → " +
                                             std::to_string(lastVolumeTransition_->second)
                                       : std::to_string(static_cast<int>(std::lround(*level * 100)));
    }
    const auto app = env_.context.currentMediaAppName();
    LumaroGestureLog::write(std::string("🔊 媒体音量（系统）：") + (steps >= 1 ? "上滑" : "下滑") + " " +
                            std::to_string(std::abs(steps)) + " 档 " + change + "%（" +
                            (app ? LumaroGestureLog::escaped(*app) : std::string("未知 App")) + "）");
}

// The caller must hold lock_. The result is 0 below the first tier and otherwise counts from 1,
// relying on seekTiers being in ascending order: 120 points give tier 2.
int MacMediaGesture::reachedTierLocked() const {
    const float travel = std::fabs(seekAccumDx_);
    int reached = 0;
    for (size_t i = 0; i < seekTiers.size(); ++i) {
        if (travel >= seekTiers[i].points) reached = static_cast<int>(i) + 1;
    }
    return reached;
}

// The caller must hold lock_. A tier fires once per stroke, and a jump over several fires only the
// highest: 160 points at once give tier 3 alone, while a slow stroke gets the presses of each tier
// in turn.
std::optional<MacMediaGesture::Tick> MacMediaGesture::seekTickLocked(double now) {
    const int reached = reachedTierLocked();
    if (reached > seekDeliveredTier_ && now >= seekNextAllowedAt_) {
        seekDeliveredTier_ = reached;
        return Tick{reached, seekAccumDx_ > 0, seekAccumDx_};
    }
    return std::nullopt;
}

void MacMediaGesture::routeSeek(float dx, double now) {
    std::optional<Tick> tick;
    bool scheduleFlush = false;
    {
        std::lock_guard lock(lock_);
        volumeAccum_ = 0;
        // Turning back starts a new stroke, so the tiers can fire again in the other direction.
        if (seekAccumDx_ != 0 && (dx > 0) != (seekAccumDx_ > 0)) {
            seekDeliveredTier_ = 0;
            seekAccumDx_ = 0;
        }
        seekAccumDx_ += dx;
        tick = seekTickLocked(now);
        // A tier reached during the cool-down would be lost if the fingers stopped here, so a
        // later check is queued. The flag keeps it to one chain of checks at a time.
        if (seekDeliveredTier_ < reachedTierLocked() && !seekFlushScheduled_) {
            seekFlushScheduled_ = true;
            scheduleFlush = true;
        }
    }
    if (scheduleFlush) {
        std::weak_ptr<MacMediaGesture> weak = weak_from_this();
        seekQueue_->asyncAfter(0.34, [weak] {
            if (auto self = weak.lock()) self->scheduleSeekFlush(0.34);
        });
    }
    if (tick) deliver(tick->tier, tick->forward, tick->points);
}

void MacMediaGesture::scheduleSeekFlush(double delay) {
    std::weak_ptr<MacMediaGesture> weak = weak_from_this();
    seekQueue_->asyncAfter(delay, [weak, delay] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Tick> tick;
        bool behind = false;
        {
            std::lock_guard lock(self->lock_);
            tick = self->seekTickLocked(self->env_.clock.mediaTime());
            behind = self->seekDeliveredTier_ < self->reachedTierLocked();
            // The flag stays set while the chain goes on, and clears once the tier is delivered or
            // the stroke was reset.
            self->seekFlushScheduled_ = behind;
        }
        if (tick) self->deliver(tick->tier, tick->forward, tick->points);
        if (behind) self->scheduleSeekFlush(delay);
    });
}

void MacMediaGesture::deliver(int tier, bool forward, float points) {
    const int presses = seekTiers[static_cast<size_t>(std::clamp(tier, 1, 4) - 1)].presses;
    const auto bundleID = env_.context.currentMediaAppBundleID();
    // IINA and VLC are sent key presses; other apps, or no known app, get the media command.
    SeekStrategy strategy = SeekStrategy::mediaRemote;
    if (bundleID == "com.colliderli.iina") strategy = SeekStrategy::arrows;
    if (bundleID == "org.videolan.vlc") strategy = SeekStrategy::shiftArrows;
    const double now = env_.clock.mediaTime();
    {
        std::lock_guard lock(lock_);
        // The cool-down covers all presses of this tier: three go out at 0, 0.3 and 0.6 s, and the
        // next tick may follow at 0.9 s. The maximum keeps a longer cool-down already set.
        seekNextAllowedAt_ = std::max(seekNextAllowedAt_, now + presses * 0.3);
    }
    const auto app = env_.context.currentMediaAppName();
    const char* strategyText = strategy == SeekStrategy::mediaRemote ? "系统媒体键 ⏩/⏪"
                               : strategy == SeekStrategy::arrows    ? "←/→ 键"
                                                                     : "Shift+←/→";
    const std::string how =
        points > 0 ? std::string(forward ? "右" : "左") + "滑 " + std::to_string(static_cast<long long>(points)) + "pt"
                   : std::string("旧协议指令");
    LumaroGestureLog::write("⏩ 媒体进度：" + how + " → " + (forward ? "前进" : "后退") + "（" +
                            (app ? LumaroGestureLog::escaped(*app) : std::string("未知 App")) + "·" + strategyText +
                            "·" + std::to_string(presses) + " 次）");
    std::weak_ptr<MacMediaGesture> weak = weak_from_this();
    for (int i = 0; i < presses; ++i) {
        const auto press = [weak, strategy, forward] {
            auto self = weak.lock();
            if (!self) return;
            if (strategy == SeekStrategy::mediaRemote) {
                if (self->env_.sendPlayback) {
                    self->env_.sendPlayback(forward ? MediaPlaybackCommand::fast : MediaPlaybackCommand::rewind);
                }
                return;
            }
            const uint16_t key = forward ? 124 : 123;
            const uint64_t flags = strategy == SeekStrategy::shiftArrows ? platform::ModifierFlag::shift : 0;
            // When the key-down is refused the release is left out too, so the player never gets a
            // release without its press.
            if (!self->env_.keys.post({key, true, flags, platform::EventSourceKind::none})) return;
            (void)self->env_.keys.post({key, false, flags, platform::EventSourceKind::none});
        };
        if (i == 0) {
            seekQueue_->async(press);
        } else {
            seekQueue_->asyncAfter(i * 0.3, press);
        }
    }
}

// Unlike a stroke, a step arriving during the cool-down is dropped, not deferred. A step of 3 acts
// as tier 3 and sends three presses.
void MacMediaGesture::seek(int step) {
    if (step == 0) return;
    const double now = env_.clock.mediaTime();
    {
        std::lock_guard lock(lock_);
        if (now < seekNextAllowedAt_) return;
        // Reserved under the same lock as the test, so two calls at once cannot both pass;
        // deliver() then extends it to fit the presses.
        seekNextAllowedAt_ = now + 0.3;
    }
    deliver(std::min(std::max(std::abs(step), 1), 4), step > 0, 0);
}

std::optional<float> MacMediaGesture::volume(int step) {
    if (step == 0) return std::nullopt;
    const int s = std::clamp(step, -4, 4);
    std::optional<float> base;
    {
        std::lock_guard lock(lock_);
        base = volumeTarget_;
    }
    // Building on the last requested target keeps quick steps even when the device reports a
    // rounded or late level.
    if (!base) {
        if (const auto current = env_.volume.current()) base = current->level;
    }
    if (!base || !std::isfinite(*base)) {
        LumaroGestureLog::write("🔊 媒体手势：这台输出设备不支持软件音量（读不到当前值）");
        return std::nullopt;
    }
    // From 0.5, two steps ask for 0.625; the ends of the range hold.
    const float target = std::clamp(*base + static_cast<float>(s) / 16.0f, 0.0f, 1.0f);
    {
        std::lock_guard lock(lock_);
        volumeTarget_ = target;
    }
    const auto result = env_.volume.set(target);
    {
        std::lock_guard lock(lock_);
        lastVolumeTransition_ = std::make_pair(static_cast<int>(std::lround(*base * 100)),
                                               static_cast<int>(std::lround((result ? result->level : target) * 100)));
    }
    if (!result) return std::nullopt;
    return result->level;
}

// The cool-down stays, since presses may still be queued. A pending flush finds no tier reached
// and ends by itself.
void MacMediaGesture::resetGestures() {
    std::lock_guard lock(lock_);
    volumeAccum_ = 0;
    volumeTarget_.reset();
    seekAccumDx_ = 0;
    seekDeliveredTier_ = 0;
    lastSeekScrollAt_ = 0;
    lastVolumeScrollAt_ = 0;
    axisAccumDX_ = 0;
    axisAccumDY_ = 0;
    lastAxisAt_ = 0;
    axisLatchedVertical_.reset();
}
