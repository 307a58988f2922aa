/*
 * Turns pinches into zoom input for the frontmost app and other gestures into single key chords,
 * all sent through the poster once the trust check passes. A pinch delta is clamped and filtered,
 * then goes either to the wheel path, which scrolls with Command held and later closes the run, or
 * to the pacer, whose steps leave as key or menu presses. Timers for both paths run on one serial
 * queue and hold only weak references, so they do nothing once the controller is gone. Callers and
 * timers share the pinch state under zoomLock_.
 */
#include "input/gestures/SystemGestureController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/log/LumaroGestureLog.h"

namespace {

namespace Flag = platform::ModifierFlag;

// macOS virtual key codes stand for key positions, not characters, so another keyboard layout may
// give the same code another character.
constexpr uint16_t kKeyEquals = 24;
constexpr uint16_t kKeyMinus = 27;
constexpr uint16_t kKeyR = 15;
constexpr uint16_t kKeyL = 37;
constexpr uint16_t kKeyRightBracket = 30;
constexpr uint16_t kKeyLeftBracket = 33;
constexpr uint16_t kKeyD = 2;
constexpr uint16_t kKeyV = 9;
constexpr uint16_t kKeyCommand = 55;
constexpr uint16_t kKeyLeft = 123;
constexpr uint16_t kKeyRight = 124;
constexpr uint16_t kKeyDown = 125;
constexpr uint16_t kKeyUp = 126;
// macOS marks its own arrow key events with the function flag, so the system shortcuts below send
// it together with Control.
constexpr uint64_t kSystemArrow = Flag::control | Flag::function;

constexpr const char* kPhotos = "com.apple.Photos";

bool isContinuousScrollZoomApp(const std::optional<std::string>& bundleID) {
    if (!bundleID) return false;
    return *bundleID == "com.apple.Preview" || *bundleID == "com.figma.Desktop" ||
           *bundleID == "com.bohemiancoding.sketch3";
}

// With no precision given, to_chars writes the fewest digits that read back as the same double,
// such as 52 and not 52.000000. The buffer has room for any double in that form.
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// A marker that was read hides the environment value even if its text is empty or unknown: marker
// "foo" with environment "scroll" gives no override. Only the marker is trimmed, so a trailing
// newline in the file does no harm, while "keys " in the environment matches nothing.
std::optional<ZoomInjection> parseZoomModeOverride(const std::optional<std::string>& markerText,
                                                   const char* environmentValue) {
    std::optional<std::string> value;
    if (markerText) {
        value = trimmed(*markerText);
    } else if (environmentValue != nullptr) {
        value = std::string(environmentValue);
    }
    // An empty optional compares unequal to any string, so having neither source falls through to
    // no override.
    if (value == "keys") return ZoomInjection::stepped;
    if (value == "scroll") return ZoomInjection::continuous;
    return std::nullopt;
}

// The directory is joined to the file name as it is, so it must end with a path separator. A file
// that can't be opened leaves the text empty and lets the environment decide; an empty file still
// counts as a marker.
std::optional<ZoomInjection> SystemGestureController::readZoomModeOverride(const std::string& markerDirectory) {
    std::optional<std::string> text;
    std::ifstream file(markerDirectory + "zoom_mode", std::ios::binary);
    if (file) {
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
    }
    return parseZoomModeOverride(text, std::getenv("LUMARO_ZOOM_MODE"));
}

// The constructor is private so that each controller is owned by a shared_ptr, which
// weak_from_this needs for the timers.
std::shared_ptr<SystemGestureController> SystemGestureController::make(Environment environment) {
    return std::shared_ptr<SystemGestureController>(new SystemGestureController(std::move(environment)));
}

// Members are set up in declaration order: backends_ copies its pointer before environment is
// moved from, and the queue is made last because it needs env_.executor.
SystemGestureController::SystemGestureController(Environment environment)
    : backends_(environment.backends),
      env_(std::move(environment)),
      zoomMomentumQueue_(env_.executor.makeSerialQueue("com.lumaro.zoom.momentum")) {}

std::string SystemGestureController::frontmostName() const {
    const auto app = env_.workspace.frontmostApplication();
    if (!app || app->name.empty()) return "未知";
    return LumaroGestureLog::escaped(app->name);
}

// The enabled check comes first, so the throttle is asked only when a line could really be
// written.
void SystemGestureController::logZoomInjection(const std::string& text, double now) {
    if (!LumaroGestureLog::isEnabled()) return;
    if (!zoomInjectionLog_.allow(now)) return;
    LumaroGestureLog::write(text);
}

void SystemGestureController::pinch(float delta, bool momentum) {
    (void)momentum;  // the tablet's pinch momentum zooms like any other delta
    if (!trusted()) return;
    // std::clamp would let NaN through, and one NaN in the carried remainder would spoil the sums
    // after it. Infinities are dropped here too, not held to the limit.
    if (!std::isfinite(delta)) return;
    const double clamped = std::clamp(static_cast<double>(delta), -maxPinchDelta, maxPinchDelta);
    if (env_.cancelMomentum) env_.cancelMomentum();

    const auto app = env_.workspace.frontmostApplication();
    const std::optional<std::string> bundleID = app ? app->bundleID : std::nullopt;
    // An override wins for every app; without one, an unknown app gets key steps.
    const ZoomInjection mode = env_.zoomModeOverride.value_or(
        isContinuousScrollZoomApp(bundleID) ? ZoomInjection::continuous : ZoomInjection::stepped);

    // Held to the end of the call, posting included, so a drain timer can't send a step between
    // the events of one pinch delta.
    std::lock_guard lock(zoomLock_);
    if (LumaroGestureLog::isEnabled() && (bundleID != lastLoggedBundleID_ || mode != lastLoggedInjection_)) {
        lastLoggedBundleID_ = bundleID;
        lastLoggedInjection_ = mode;
        LumaroGestureLog::write("收到捏合 → 前台 App「" +
                                (bundleID ? LumaroGestureLog::escaped(*bundleID) : std::string("未知")) + "」→ 走 " +
                                (mode == ZoomInjection::stepped ? "⌘+/⌘-（按键）" : "⌘+滚轮（连续）"));
    }
    const double now = env_.clock.uptime();
    // A first pinch, or one more than 0.4 s after the last, starts a new gesture, so fractions,
    // queued steps and the step count of the old one must not leak into it. The Photos depth is
    // kept while Photos is in front, because isPhotosZoomedIn relies on it between gestures.
    if (lastPinchAt_ == 0 || now - lastPinchAt_ > 0.4) {
        zoomRemainder_ = 0;
        steppedPacer_.resetForNewGesture();
        if (zoomStepDrainWork_) zoomStepDrainWork_->cancel();
        zoomStepDrainWork_.reset();
        zoomGestureSteps_ = 0;
        zoomMenuBlockedOnce_ = false;
        zoomStarveSince_ = 0;
        if (bundleID != kPhotos) photosZoomDepth_ = 0;
        if (env_.menuProbe) env_.menuProbe->refreshIfNeeded(true, 1.5);
    }
    lastPinchAt_ = now;
    const double amount = zoomProcessor_.process(clamped, now);

    if (mode == ZoomInjection::continuous) {
        pinchContinuous(amount, now);
        return;
    }
    const int produced = steppedPacer_.ingest(amount);
    // Steps still queued from earlier deltas are flushed as well, even when this delta completes
    // none.
    if (produced != 0 || steppedPacer_.pendingSteps != 0) {
        flushZoomSteps(now);
    } else if (LumaroGestureLog::isEnabled()) {
        // zoomStarveSince_ marks the start of the wait, with 0 for none; a sent step or a new
        // gesture clears it. Moving it to now after logging limits the message to one every 2
        // seconds.
        if (zoomStarveSince_ == 0) zoomStarveSince_ = now;
        if (now - zoomStarveSince_ >= 2) {
            zoomStarveSince_ = now;
            LumaroGestureLog::write("收到捏合但一直没攒够一档：档距=" + shortest(zoomStepThreshold) +
                                    "，本次手势净量=" + shortest(steppedPacer_.gestureNet) +
                                    "，余数=" + shortest(steppedPacer_.remainder));
        }
    }
}

void SystemGestureController::pinchContinuous(double amount, double now) {
    const double units = amount * zoomScrollPerPoint;
    // Movement under 0.02 units, or 0.005 points, is dropped without being carried. The negated
    // comparison also rejects NaN.
    if (!(std::fabs(units) >= 0.02)) return;
    const double total = units + zoomRemainder_;
    // Held to what a 32-bit wheel value can carry.
    const double truncated = std::clamp(std::trunc(total), static_cast<double>(std::numeric_limits<int32_t>::min()),
                                        static_cast<double>(std::numeric_limits<int32_t>::max()));
    const int32_t whole = static_cast<int32_t>(truncated);
    // Truncation goes toward zero, so the remainder keeps the sign of the movement: -5.2 sends -5
    // and carries -0.2.
    zoomRemainder_ = total - truncated;
    int64_t phase = 4;
    // The first event of a run has phase 1, later ones 4, and the end timer sends 8. A pause over
    // 0.14 s starts a new run even if the end timer has not closed the old one yet.
    if (!continuousZoomOpen_ || (lastContinuousZoomAt_ > 0 && now - lastContinuousZoomAt_ > 0.14)) {
        phase = 1;
        continuousZoomScrollCount_ = 1;
        continuousZoomOpen_ = true;
    } else {
        continuousZoomScrollCount_ += 1;
    }
    lastContinuousZoomAt_ = now;
    platform::ScrollEvent event;
    event.wheel1 = whole;
    event.wheel2 = 0;
    event.continuous = 1;
    event.pointDeltaAxis1 = whole;
    event.pointDeltaAxis2 = 0;
    // Holds the unrounded units, so an event whose whole wheel value is 0 still carries its
    // movement: 0.1 points gives wheel 0 and 0.4 here.
    event.fixedPointDeltaAxis1 = units;
    event.fixedPointDeltaAxis2 = 0;
    event.scrollPhase = phase;
    event.scrollCount = continuousZoomScrollCount_;
    event.flags = Flag::command;
    // The order matters: the scroll must arrive while Command is down, and the release must follow
    // each event so that the key is not left held between deltas.
    env_.poster.key({kKeyCommand, true, Flag::command, platform::EventSourceKind::none});
    env_.poster.scroll(event);
    env_.poster.key({kKeyCommand, false, 0, platform::EventSourceKind::none});
    scheduleContinuousZoomEnd();
    zoomWheelUnitsTotal_ += whole;
    zoomWheelEventsTotal_ += 1;
    logZoomInjection("⌘+滚轮：本次 wheel=" + std::to_string(whole) + "，累计 " + std::to_string(zoomWheelUnitsTotal_) +
                         " 单位 / " + std::to_string(zoomWheelEventsTotal_) + " 次",
                     now);
}

// Each wheel event replaces the timer, so the run closes only after about 0.09 s without another.
// Needs zoomLock_ held, as it swaps the shared token.
void SystemGestureController::scheduleContinuousZoomEnd() {
    if (continuousZoomEndWork_) continuousZoomEndWork_->cancel();
    std::weak_ptr<SystemGestureController> weak = weak_from_this();
    continuousZoomEndWork_ = zoomMomentumQueue_->asyncAfter(0.09, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->zoomLock_);
            const double now = self->env_.clock.uptime();
            // A timer that already fired may wait for the lock while a new event arrives; the
            // recheck then leaves the closing to the newer timer. With events at 10.00 and 10.08,
            // a timer running at 10.09 sees 0.01 s and returns. The limit sits just under 0.09 to
            // tolerate a slightly early wake-up.
            if (!self->continuousZoomOpen_ || now - self->lastContinuousZoomAt_ < 0.085) return;
            self->continuousZoomOpen_ = false;
            self->continuousZoomScrollCount_ = 0;
        }
        // Posted after the lock is released, with no movement, just to close the run.
        platform::ScrollEvent end;
        end.continuous = 1;
        end.scrollPhase = 8;
        self->env_.poster.scroll(end);
    });
}

// Sends at most one press per call and leaves the rest of the queue to the drain timer. Needs
// zoomLock_ held, as pinch and the timer both do.
void SystemGestureController::flushZoomSteps(double now) {
    if (steppedPacer_.pendingSteps == 0) return;
    const auto delay = steppedPacer_.delayUntilNextStep(now);
    if (delay && *delay > 0.001) {
        scheduleStepDrain(*delay);
        return;
    }
    const int pending = steppedPacer_.pendingSteps;
    const int sign = pending >= 1 ? 1 : -1;
    auto& probe = env_.menuProbe;
    if (probe) probe->refreshIfNeeded(false, 1.5);
    // A disabled state read from a found item means the zoom limit is reached, so the queue is
    // dropped without a press. For zooming out it also means nothing is left to undo, hence depth
    // 0.
    if (probe && probe->verified(sign) && !probe->enabled(sign)) {
        if (zoomMenuDisabledLog_.allow(now)) {
            LumaroGestureLog::write("缩放菜单项在「" + frontmostName() +
                                    "」已到边界（禁用态），静默停手（零试探按键、无提示音）");
        }
        steppedPacer_.clearPending();
        if (sign < 0) photosZoomDepth_ = 0;
        return;
    }
    // Disabled but not verified may be a false reading, so one attempt per gesture is let through
    // and the following ones are dropped.
    if (probe && !probe->enabled(sign)) {
        if (zoomMenuBlockedOnce_) {
            steppedPacer_.clearPending();
            if (zoomMenuDisabledLog_.allow(now)) {
                LumaroGestureLog::write("缩放菜单项在「" + frontmostName() + "」是禁用状态，停手（已放过 1 档）");
            }
            return;
        }
        zoomMenuBlockedOnce_ = true;
        if (zoomMenuDisabledLog_.allow(now)) {
            LumaroGestureLog::write("缩放菜单项在「" + frontmostName() + "」报禁用，先放 1 档试探（探针可能误判）");
        }
    }
    // The count is signed, so 8 steps in and 3 out stand at 5 against the cap of 12.
    if (std::abs(zoomGestureSteps_) >= zoomStepCapPerGesture) {
        steppedPacer_.clearPending();
        if (zoomCapLog_.allow(now)) {
            LumaroGestureLog::write("缩放顶到上限停手：本手势已发 " + std::to_string(zoomGestureSteps_) +
                                    " 档，丢弃队列余 " + std::to_string(pending) + " 档");
        }
        return;
    }
    const int step = steppedPacer_.popReadyStep(now);
    if (step == 0) return;
    // Read again here because a drain timer can run after the front app has changed since the
    // pinch.
    const auto app = env_.workspace.frontmostApplication();
    const bool inPhotos = app && app->bundleID == kPhotos;
    if (!inPhotos) {
        env_.poster.press(step < 0 ? kKeyMinus : kKeyEquals, Flag::command);
        // The 0.085 s gap is just under the 0.09 s between steps, so the menu state can be read
        // anew after each step and a limit noticed before the next one.
        if (probe) probe->refreshIfNeeded(true, 0.085);
        zoomGestureSteps_ += step;
        zoomStepTotal_ += step;
        zoomStarveSince_ = 0;
        if (LumaroGestureLog::isEnabled() && zoomInjectionLog_.allow(now)) {
            LumaroGestureLog::write(std::string("⌘") + (step < 0 ? "-" : "+") + " 步进 1 档，累计 " +
                                    std::to_string(zoomStepTotal_) + " 档（队列余 " +
                                    std::to_string(steppedPacer_.pendingSteps) + "｜本手势交翻转税 " +
                                    std::to_string(steppedPacer_.consumePaidFlipTaxCount()) + " 档）");
        }
    } else {
        std::weak_ptr<SystemGestureController> weak = weak_from_this();
        if (probe) {
            // The completion normally runs on the probe's queue, but with no usable app it runs at
            // once on this thread, where zoomLock_ is already held; the mutex must therefore stay
            // recursive. Depth changes only by confirmed presses and never drops below 0, and a
            // failed press discards the queue.
            probe->performSilentMenuZoom(step, [weak, step](bool ok) {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->zoomLock_);
                if (ok) {
                    self->photosZoomDepth_ = std::max(0, self->photosZoomDepth_ + step);
                } else {
                    self->steppedPacer_.clearPending();
                    if (step < 0) self->photosZoomDepth_ = 0;
                }
            });
        }
        zoomGestureSteps_ += step;
        zoomStepTotal_ += step;
        zoomStarveSince_ = 0;
        if (LumaroGestureLog::isEnabled() && zoomInjectionLog_.allow(now)) {
            LumaroGestureLog::write(std::string("🖼 照片静音菜单缩放 ") + (step < 0 ? "缩小" : "放大") +
                                    " 1 档，累计 " + std::to_string(zoomStepTotal_) + " 档（队列余 " +
                                    std::to_string(steppedPacer_.pendingSteps) + "｜翻转税 " +
                                    std::to_string(steppedPacer_.consumePaidFlipTaxCount()) + " 档）");
        }
    }
    // Here delay is empty or at most 0.001, so the next step waits the full 0.09 s.
    if (steppedPacer_.pendingSteps != 0) scheduleStepDrain(std::max(delay.value_or(0), zoomStepMinInterval));
}

// Replaces any earlier timer, so one drain is scheduled at a time. Needs zoomLock_ held.
void SystemGestureController::scheduleStepDrain(double after) {
    if (zoomStepDrainWork_) zoomStepDrainWork_->cancel();
    std::weak_ptr<SystemGestureController> weak = weak_from_this();
    zoomStepDrainWork_ = zoomMomentumQueue_->asyncAfter(after, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->zoomLock_);
        const double now = self->env_.clock.uptime();
        // With the last delta at 5.00, a drain at 5.09 may still send a step, while one at 5.18
        // clears the queue.
        if (self->lastPinchAt_ > 0 && now - self->lastPinchAt_ > 0.16) {
            // The fingers have stopped: what is still queued would zoom after the gesture.
            self->steppedPacer_.clearPending();
            return;
        }
        self->flushZoomSteps(now);
    });
}

void SystemGestureController::rotate(bool clockwise) {
    if (!trusted()) return;
    env_.poster.press(clockwise ? kKeyR : kKeyL, Flag::command);
}

// Preview, Photos and Finder get plain arrow keys; other apps, and the case of no known app, get
// Command with a bracket key.
void SystemGestureController::browserNavigate(bool forward) {
    if (!trusted()) return;
    const auto app = env_.workspace.frontmostApplication();
    const auto bundleID = app ? app->bundleID : std::nullopt;
    if (bundleID == "com.apple.Preview" || bundleID == kPhotos || bundleID == "com.apple.finder") {
        env_.poster.press(forward ? kKeyRight : kKeyLeft, 0);
        return;
    }
    env_.poster.press(forward ? kKeyRightBracket : kKeyLeftBracket, Flag::command);
}

void SystemGestureController::lookupDictionary() {
    if (!trusted()) return;
    env_.poster.press(kKeyD, Flag::control | Flag::command);
}

void SystemGestureController::paste() {
    if (!trusted()) return;
    env_.poster.press(kKeyV, Flag::command);
}

void SystemGestureController::missionControl() {
    if (!trusted()) return;
    env_.poster.press(kKeyUp, kSystemArrow);
    LumaroGestureLog::write("⌨️ 调度中心：已注入 ⌃Fn↑（v3.108.52 补 Fn 修饰位）");
}

void SystemGestureController::appExpose() {
    if (!trusted()) {
        LumaroGestureLog::write("⌨️ App Exposé：没有辅助功能授权 ⇒ 跳过注入");
        return;
    }
    env_.poster.press(kKeyDown, kSystemArrow);
    LumaroGestureLog::write("⌨️ App Exposé：已注入 ⌃Fn↓（三指下滑）");
}

void SystemGestureController::switchSpace(bool forward) {
    if (!trusted()) return;
    env_.poster.press(forward ? kKeyRight : kKeyLeft, kSystemArrow);
    LumaroGestureLog::write(std::string("⌨️ 切换桌面：已注入 ⌃Fn") + (forward ? "→" : "←"));
}

void SystemGestureController::stepPhotosPhoto(bool next) {
    if (!trusted()) return;
    {
        // The photo being switched to is taken as not zoomed. The lock covers only the depth and
        // is released before the key press.
        std::lock_guard lock(zoomLock_);
        photosZoomDepth_ = 0;
    }
    env_.poster.press(next ? kKeyRight : kKeyLeft, 0);
    LumaroGestureLog::write(std::string("🖼 照片单指横滑切图：") + (next ? "下一张（→）" : "上一张（←）"));
}

// Returns 999 when there was no pinch yet, so a caller testing for a recent one sees it as long
// ago.
double SystemGestureController::secondsSinceLastPinch() const {
    std::lock_guard lock(zoomLock_);
    if (lastPinchAt_ == 0) return 999;
    return std::max(env_.clock.uptime() - lastPinchAt_, 0.0);
}

// A verified disabled Zoom Out item overrules the counted depth. Otherwise the answer rests on the
// menu zooms confirmed here, so zooming done by other means is not counted.
bool SystemGestureController::isPhotosZoomedIn() const {
    const auto& probe = env_.menuProbe;
    if (probe && probe->verified(-1) && !probe->enabled(-1)) return false;
    std::lock_guard lock(zoomLock_);
    return photosZoomDepth_ > 0;
}
