// The stall watch of a running stream and its repairs: capture stalls (no callback at all),
// content stalls (only "unchanged" frames while the user scrolls), the virtual display's
// fall-back to mirroring, and the reconnect after a capture error. No repair revives a capture
// after the tablet's stop or the session's end: each tests both before it acts.
#include <algorithm>
#include <cstdio>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacUserActivity.h"

namespace {

constexpr double stallTick = 0.5;
constexpr double captureStallAfter = 1.5;
// The least time between two restarts after a capture stall. The shorter value below holds for
// `quickTierWindow` seconds after a Space change.
constexpr double restartSpacing = 3;
constexpr double quickRestartSpacing = 1.5;
constexpr double quickTierWindow = 3;
// A new stall less than this long after the last restart leads to a pause instead of another
// restart.
constexpr double backoffTrigger = 15;
constexpr int maxBackoffStep = 4;
// Together with the next limit: at most three restarts in any 60 s, counted separately for capture
// stalls and content stalls.
constexpr double restartWindow = 60;
constexpr size_t maxRestartsInWindow = 3;
// A virtual display silent for this long falls back to mirroring even without earlier restarts.
constexpr double deadFallbackAfter = 10;
constexpr double contentStallAfter = 2.5;
constexpr double activityWithin = 1.5;
constexpr double contentRestartSpacing = 6;
// A content stall seen again within this time of a content restart means that the restart did not
// help.
constexpr double contentIneffectiveWithin = 8;
constexpr double contentSuspension = 120;
constexpr double contentResumedWithin = 1;
constexpr double reconnectDelay = 2;
constexpr double reconnectSpacing = 3;

// `fmt` must take a double first and an int second. Text beyond 511 bytes is cut.
std::string format1(const char* fmt, double a, int b) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Drops the times at least a window old and answers how many remain.
size_t prune(std::vector<double>& times, double now) {
    // With `now` at 100, a restart at 40 is dropped and one at 41 stays.
    std::erase_if(times, [now](double t) { return now - t >= restartWindow; });
    return times.size();
}

}  // namespace

// Stopping first leaves a single timer and clears the stall history, so a new stream is not held
// back by the restarts of the one before. The timer holds the session weakly and does not keep it
// alive.
void MacDisplaySession::startStallWatch() {
    stopStallWatch();
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    auto token = statsQueue_->repeating(stallTick, [weak] {
        if (auto self = weak.lock()) self->checkCaptureStall();
    });
    std::lock_guard lock(stallTimerLock_);
    stallTimer_ = token;
}

// Clears the restart times, pauses and steps. The fall-back mark, the time of the last Space
// change and that of the last error reconnect are left alone, so they outlive a stop and restart
// of the watch.
void MacDisplaySession::stopStallWatch() {
    {
        std::lock_guard lock(stallTimerLock_);
        if (stallTimer_) stallTimer_->cancel();
        stallTimer_.reset();
    }
    stats_.forgetLastCapture();
    {
        std::lock_guard lock(statsLock_);
        lastStallRecoveryAt_ = 0;
        stallRecoveryTimes_.clear();
        stallBackoffUntil_ = 0;
        stallBackoffStep_ = 0;
        contentStallRecoveryAt_ = 0;
        contentStallTimes_.clear();
    }
    // Read and reset only on the statistics queue otherwise; the watch is stopped here.
    statsQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->contentStallStep_ = 0;
            self->contentStallSuspendedUntil_ = 0;
        }
    });
    frameWatch_.forgetKept(nullptr);
}

bool MacDisplaySession::stallWatchRunning() const {
    std::lock_guard lock(stallTimerLock_);
    return stallTimer_.has_value();
}

bool MacDisplaySession::didFallbackToMirror() const {
    std::lock_guard lock(statsLock_);
    return didFallbackToMirror_;
}

bool MacDisplaySession::sessionMirrorSticky() const { return sessionMirrorSticky_.load(); }

// Opens the quick tier: for 3 s from `at`, `checkCaptureStall` uses the shorter spacing and
// ignores the back-off.
void MacDisplaySession::noteSpaceSwitch(double at) {
    std::lock_guard lock(statsLock_);
    spaceSwitchAt_ = at;
}

// One tick of the watch, every 0.5 s on the statistics queue. The keep-alive and the near-black
// check come first, so they run even while the source has not called back yet or a restart is
// being held back.
void MacDisplaySession::checkCaptureStall() {
    if (!streaming_.load() || isTerminating()) return;
    const double now = env_.clock->uptime();
    maybeSendKeepaliveFrame(now);
    checkNearBlackRescue(now);
    const auto mode = DisplayCaptureMode(static_cast<DisplayCaptureMode::Case>(captureMode_.load()));
    const bool isVirtual = mode == DisplayCaptureMode::virtual_;
    const double last = isVirtual ? virtualCapturer_->lastCallbackTime() : capturer_->lastCallbackTime();
    // Before the first callback there is no gap to measure, so a source still starting up is not
    // taken for a stalled one.
    if (last <= 0) return;
    const double gap = now - last;
    // Callbacks are arriving, so only their content can be stuck. A tick therefore handles one
    // kind of stall, never both.
    if (gap < captureStallAfter) {
        checkContentStall(now);
        return;
    }

    bool quick = false;
    size_t count = 0;
    std::optional<Target> target;
    std::optional<platform::Rect> sourceRect;
    {
        // A `unique_lock`, because the fall-back below takes the same lock itself and this one
        // must be released first.
        std::unique_lock lock(statsLock_);
        // Once the session has fallen back this branch is closed, until `switchCaptureMode` clears
        // the mark.
        if (isVirtual && !didFallbackToMirror_) {
            // A missing value leaves the fall-back on; a stored number 0 turns it off just as
            // false does.
            const auto stored = env_.settings->object(autoFallbackKey);
            // Only a stored false turns the fall-back off; a text that spells it does not.
            const bool disabled = stored && ((stored->is_boolean() && !stored->get<bool>()) ||
                                             (stored->is_number() && stored->get<double>() == 0));
            if (!disabled) {
                const auto recent = std::count_if(stallRecoveryTimes_.begin(), stallRecoveryTimes_.end(),
                                                  [now](double t) { return now - t < restartWindow; });
                // Two restarts within the last minute make the third stall a fall-back; a single
                // silence of 10 s is enough by itself.
                if (recent >= 2 || gap >= deadFallbackAfter) {
                    lock.unlock();
                    fallbackToMirrorAfterStalls(static_cast<int>(recent), gap);
                    return;
                }
            }
        }
        // Zero means no Space change was noted. With a change at 100 and a restart at 101, a stall
        // at 102.5 may restart again, where the ordinary spacing would wait until 104.
        quick = spaceSwitchAt_ > 0 && now - spaceSwitchAt_ < quickTierWindow;
        const double threshold = quick ? quickRestartSpacing : restartSpacing;
        if (now - lastStallRecoveryAt_ < threshold) return;
        if (!quick) {
            if (now < stallBackoffUntil_) return;
            // The last restart did not hold, so this tick only sets a pause. With the display
            // present, a restart at 100 and a capture that stays silent, 103 sets a pause to 109,
            // 109 one to 115, and at 115 the 15 s are over and the next restart goes ahead.
            if (lastStallRecoveryAt_ > 0 && now - lastStallRecoveryAt_ < backoffTrigger) {
                stallBackoffStep_ = std::min(stallBackoffStep_ + 1, maxBackoffStep);
                // Assumed gone until a listed display has the input display's id and a size above
                // zero.
                bool displayGone = true;
                const uint32_t id = DisplayInputContext::displayID();
                for (const auto& d : env_.displays->activeDisplays()) {
                    if (d.id == id && d.bounds.width > 0 && d.bounds.height > 0) displayGone = false;
                }
                // The pause is 15 s times the step, at most 60 s without the display. With it
                // present the cap of 6 s wins at every step, since even the first would give 15 s.
                const double cap = displayGone ? 60 : 6;
                stallBackoffUntil_ = now + std::min(15.0 * stallBackoffStep_, cap);
                return;
            }
        }
        stallBackoffStep_ = 0;
        // After three restarts in a minute nothing more happens until the oldest is 60 s old. This
        // limit binds the quick tier too.
        if (prune(stallRecoveryTimes_, now) >= maxRestartsInWindow) return;
        stallRecoveryTimes_.push_back(now);
        count = stallRecoveryTimes_.size();
        lastStallRecoveryAt_ = now;
        // Copied under the lock, because the restart itself runs after the lock is released.
        target = lastTarget_;
        sourceRect = mirrorSourceRect_;
    }
    if (!target) return;
    log(format1(
            "🖥 显示器：采集停摆 %.1fs（ScreenCaptureKit 一次回调都没有，连「没变」都没有）⇒ 重建采集流（本轮第 %d 次，60s 内最多 3 次）",
            gap, static_cast<int>(count)) +
        (quick ? "；Space 切换快速恢复档（v3.108.205）" : "；常规退避档（屏在 6s / 屏不在 15~60s）"));
    encoder_->requestKeyFrame();
    restartCurrentSource(target, mode, sourceRect, {});
}

// The restart shared by both stall checks and the error reconnect. It runs on a background queue,
// so the stream may have stopped since the call. `sourceRect` is the value at the time of the
// call, while the window is read when the restart runs.
void MacDisplaySession::restartCurrentSource(std::optional<Target> target, DisplayCaptureMode mode,
                                             std::optional<platform::Rect> sourceRect, std::string doneLine) {
    if (!target) return;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const Target t = *target;
    env_.executor->globalQueue(platform::Priority::userInitiated).async([weak, t, mode, sourceRect, doneLine] {
        auto self = weak.lock();
        if (!self) return;
        {
            // Shares the stop's lock, so a stop never slips between the test and the restart.
            std::lock_guard startLock(self->captureStartLock_);
            // Returns from the whole task, so `doneLine` is not logged for a restart that did not
            // take place.
            if (!self->streaming_.load() || self->isTerminating()) return;
            if (mode == DisplayCaptureMode::virtual_) {
                self->virtualCapturer_->restart(t.width, t.height, t.fps, self->captureWindowID_);
            } else {
                self->capturer_->restart(t.width, t.height, t.fps, sourceRect);
            }
        }
        if (!doneLine.empty()) self->log(doneLine);
    });
}

// Reached only while callbacks are fresh. Old content alone proves nothing, as a still screen
// looks the same; a restart also needs recent input, a recent stimulus and enough scroll travel.
void MacDisplaySession::checkContentStall(double now) {
    if (now < contentStallSuspendedUntil_) return;
    const auto mode = DisplayCaptureMode(static_cast<DisplayCaptureMode::Case>(captureMode_.load()));
    const bool isVirtual = mode == DisplayCaptureMode::virtual_;
    const double content = isVirtual ? virtualCapturer_->lastContentTime() : capturer_->lastContentTime();
    if (content <= 0) return;
    const double age = now - content;
    if (age < contentStallAfter) {
        // Only content younger than 1 s clears the step; between 1 s and 2.5 s it is neither
        // cleared nor raised.
        if (age < contentResumedWithin && contentStallStep_ >= 1) contentStallStep_ = 0;
        return;
    }
    // No answer counts as no activity, here and for the stimulus below, and the check ends without
    // a restart.
    const auto input = MacUserActivity::secondsSinceLastInput(now);
    if (!input || *input >= activityWithin) return;
    const auto stimulus = MacUserActivity::secondsSinceLastStimulus(now);
    if (!stimulus || *stimulus >= activityWithin) return;
    // Asked for only after both time tests have passed, so a tick that ends earlier does not
    // consume the travel.
    const float travel = MacUserActivity::consumeScrollTravel();
    if (travel < MacUserActivity::stimulusTravelFloor) return;
    if (env_.media->isMediaContextLenient()) return;

    size_t count = 0;
    std::optional<Target> target;
    std::optional<platform::Rect> sourceRect;
    {
        std::unique_lock lock(statsLock_);
        const double g = contentStallRecoveryAt_;
        // The stall is back within 8 s of the last content restart, which raises the step. At step
        // two the check rests for 120 s: suspended at 103, it resumes at 223. Capture stalls are
        // still watched meanwhile.
        if (g > 0 && now - g < contentIneffectiveWithin) {
            contentStallStep_ += 1;
            if (contentStallStep_ >= 2) {
                contentStallSuspendedUntil_ = now + contentSuspension;
                lock.unlock();
                log("🖥 显示器：内容停滞连续两次重建无效 ⇒ 暂停这条自愈 2 分钟（可能是屏幕真的静止；真停摆那条路径不受影响，v3.108.210）");
                return;
            }
        }
        if (now - g < contentRestartSpacing) return;
        // This list is separate from the one for capture stalls, so neither kind uses up the
        // other's three restarts.
        if (prune(contentStallTimes_, now) >= maxRestartsInWindow) return;
        contentStallTimes_.push_back(now);
        count = contentStallTimes_.size();
        contentStallRecoveryAt_ = now;
        target = lastTarget_;
        sourceRect = mirrorSourceRect_;
    }
    if (!target) return;
    MacUserActivity::resetStimulusClock(now);
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "🖥 显示器：内容停滞 %.1fs（SCK 回调正常，但连续报「没变」；同期有滚动 %.0fpt ⇒ 判定为假静止）⇒ 重建采集流（本轮第 %d 次，60s 内最多 3 次，v3.108.210）",
        age, static_cast<double>(travel), static_cast<int>(count));
    log(buf);
    encoder_->requestKeyFrame();
    restartCurrentSource(target, mode, sourceRect, {});
}

// Called without `statsLock_`, which it takes itself. The mark is set before the switch is queued,
// so later ticks do not start a second fall-back while the first waits for the main queue. The
// cleared history lets mirroring begin with a full allowance of restarts.
void MacDisplaySession::fallbackToMirrorAfterStalls(int recent, double dead) {
    if (captureMode_.load() != DisplayCaptureMode::virtual_) return;
    {
        std::lock_guard lock(statsLock_);
        didFallbackToMirror_ = true;
        stallRecoveryTimes_.clear();
        lastStallRecoveryAt_ = 0;
        stallBackoffUntil_ = 0;
        stallBackoffStep_ = 0;
    }
    // Later rebuilds of this session stay with mirroring until `switchCaptureMode` clears this;
    // the stored settings are not touched.
    sessionMirrorSticky_ = true;
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "🖥 显示器：虚拟屏 60s 内停摆 %d 次 / 本次 %.1fs ⇒ **自动回退镜像主屏**（仅本次会话，不改落盘设置；v3.108.206）",
        recent, dead);
    log(buf);
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->mainQueue().async([weak] {
        auto self = weak.lock();
        if (!self || !self->streaming_.load() || self->isTerminating()) return;
        // `onVirtualCaptureError` may have switched to mirroring in the meantime; the changed mode
        // then keeps this from switching twice.
        if (self->captureMode_.load() != DisplayCaptureMode::virtual_ || !self->lastTarget_) return;
        self->sendStatus(fallbackStatusText);
        self->switchToMirror(
            *self->lastTarget_, true,
            "🖥 显示器：自动回退完成 ⇒ 采集源 镜像（主屏），重开显示器页面可回到拓展屏");
    });
}

// Works in two steps: the virtual source is stopped and the mode changed at once, then the mirror
// source starts in a later task on the main queue. The stream can stop between the two, so each
// tests it under the capture lock.
void MacDisplaySession::switchToMirror(Target target, bool resetWindow, std::string doneLine) {
    {
        std::lock_guard startLock(captureStartLock_);
        if (!streaming_.load() || isTerminating()) return;
        virtualCapturer_->stop();
        captureMode_ = DisplayCaptureMode::mirror;
    }
    if (resetWindow) {
        // Mirroring shows the main display whole: no window, the whole rectangle, no full-screen
        // video mode.
        captureWindowID_.reset();
        capturedWindowFrame_ = {};
        setSessionInputRect(StreamPlan::unitRect);
        env_.videoFullScreen->setActive(false);
    }
    encoder_->requestKeyFrame();
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->mainQueue().async([weak, target, doneLine] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard startLock(self->captureStartLock_);
            if (!self->streaming_.load() || self->isTerminating()) return;
            self->capturer_->start(target.width, target.height, target.fps, std::nullopt);
        }
        self->sendCurrentScreenSize();
        // Records the screen now shown as built. Otherwise the next display notification would
        // compare against the earlier key and could rebuild a capture that is already right.
        self->displayChanges_->state().noteBuiltKey(self->currentScreenKey());
        if (!doneLine.empty()) self->log(doneLine);
    });
}

// An error behind the lock screen ends the streaming without a status message or a reconnect. Any
// other error is reported, and leads to a reconnect if the stream was running.
void MacDisplaySession::onCaptureError(const std::string& text) {
    if (isTerminating()) return;
    if (env_.screenLock && env_.screenLock->isScreenLocked()) {
        log("🖥 显示器：锁屏态采集失败（" + text + "）" +
            "⇒ 不推错误、不拆连接（这条连接就是锁屏期间的唤醒通道）");
        streaming_ = false;
        return;
    }
    log("🖥 显示器：" + text);
    sendStatus(text);
    // The reconnect brings the stream back unless the tablet stopped it meanwhile.
    const bool wasStreaming = streaming_.exchange(false);
    // The exchange hands back the old value, so when several errors arrive together only the one
    // that found the stream running schedules a reconnect.
    if (wasStreaming) scheduleCaptureErrorReconnect(text);
}

// Goes over to mirroring at once, without waiting for stalls. Unlike the stall fall-back it sets
// no sticky mark, so a later rebuild may choose the virtual display again.
void MacDisplaySession::onVirtualCaptureError(const std::string& text) {
    if (isTerminating()) return;
    log("🖥 虚拟屏：" + text);
    sendStatus(text);
    const auto target = lastTarget_;
    if (captureMode_.load() == DisplayCaptureMode::virtual_ && target && streaming_.load()) {
        log("🖥 虚拟屏：回退镜像模式继续推流（" + std::to_string(target->width) + "×" +
            std::to_string(target->height) + "@" + std::to_string(target->fps) + "）");
        // `streaming_` must still be true here, since `switchToMirror` does nothing for a stopped
        // stream.
        switchToMirror(*target, true, {});
        return;
    }
    streaming_ = false;
}

// A reconnect scheduled less than 3 s ago suppresses this one; zero means there has been none.
void MacDisplaySession::scheduleCaptureErrorReconnect(const std::string& text) {
    const double now = env_.clock->uptime();
    {
        std::lock_guard lock(statsLock_);
        if (lastErrorReconnectAt_ > 0 && now - lastErrorReconnectAt_ < reconnectSpacing) return;
        lastErrorReconnectAt_ = now;
    }
    const auto target = lastTarget_;
    if (!target) return;
    const auto mode = DisplayCaptureMode(static_cast<DisplayCaptureMode::Case>(captureMode_.load()));
    const auto sourceRect = mirrorSourceRect_;
    log("🖥 显示器：采集流中断（" + text + "）⇒ 2s 后自动重连（v3.108.205）");
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const Target t = *target;
    // `streaming_` cannot show a stop during the wait, because the error has already cleared it.
    // The count of stops can: any change means that the stream was stopped on purpose.
    const uint64_t stops = streamStops_.load();
    env_.executor->mainQueue().asyncAfter(reconnectDelay, [weak, t, mode, sourceRect, stops] {
        auto self = weak.lock();
        if (!self || self->isTerminating()) return;
        // If the screen was locked during the wait, the stream stays off and no restart is tried.
        if (self->env_.screenLock && self->env_.screenLock->isScreenLocked()) return;
        {
            std::lock_guard startLock(self->captureStartLock_);
            // A stop of the tablet's during the wait stays a stop.
            if (self->isTerminating() || self->streamStops_.load() != stops) return;
            // Must be set before `restartCurrentSource`, which refuses to act while it is false.
            // Setting it under the lock that guards the stop count keeps a stop from falling in
            // between.
            self->streaming_ = true;
        }
        self->encoder_->requestKeyFrame();
        self->restartCurrentSource(t, mode, sourceRect,
                                   "🖥 显示器：采集流自动重连已完成（v3.108.205）");
    });
}
