/*
 * Turns the touches of one finger into pointer moves, button drags, window moves and resizes, or
 * scrolling. begin looks at what lies under the finger and picks a mode, move acts on that mode
 * frame by frame, and end releases whatever the mode held and returns to idle. Normalized touch
 * positions become global points through the applier. Scroll frames go to the transfer window, the
 * app's panel or the pointer controller, depending on flags that begin sets. Multi-clicks are
 * posted as events of their own, and the button path reads a few values to learn whether a click
 * should count.
 */
#include "input/pointer/MacTouchDrag.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/PointerController.h"
#include "platform/IdleStandIns.h"

namespace {

constexpr const char* kSourceTag = "触屏单指.touchDrag";
// For this long after touchLock starts a resize, begin continues that session and hold ignores the
// long press.
constexpr double kHotZoneLockSeconds = 1.2;
constexpr double kIconHoldSeconds = 0.32;
constexpr double kIconMovePoints = 12;
// After a long press has pressed the button, a begin closer than this to the press point continues
// the selection instead of starting a new gesture.
constexpr double kHoldReachPoints = 40;

double distance(platform::Point a, platform::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

using lumaro_log::log;

// Cuts off the fraction, so 12.9 becomes "12"; good enough for the log text it serves here.
std::string integer(double v) { return std::to_string(static_cast<long long>(v)); }

// Passes touch scrolling on to a PointerController without owning it. Each call locks the weak
// pointer for its own duration; once the controller is gone, calls do nothing.
class PointerControllerTouchOutput final : public TouchPointerSeam {
public:
    explicit PointerControllerTouchOutput(std::weak_ptr<PointerController> controller)
        : controller_(std::move(controller)) {}
    void scroll(float dx, float dy, bool skipAxisLock, std::string_view sourceTag, std::optional<double> arrivalAt,
                std::optional<double> sampleDt, std::optional<double> batchGap) override {
        if (auto c = controller_.lock()) c->scroll(dx, dy, skipAxisLock, sourceTag, arrivalAt, sampleDt, batchGap);
    }
    void touchHeartbeat(std::optional<double> arrivalAt, std::optional<double> sampleDt,
                        std::optional<double> batchGap) override {
        if (auto c = controller_.lock()) c->touchHeartbeat(arrivalAt, sampleDt, batchGap);
    }
    void beginTouchScrollSession() override {
        if (auto c = controller_.lock()) c->beginTouchScrollSession();
    }
    void endTouchScrollSession() override {
        if (auto c = controller_.lock()) c->endTouchScrollSession();
    }
    void abortTouchScrollSessionForEdgeEscape() override {
        if (auto c = controller_.lock()) c->abortTouchScrollSessionForEdgeEscape();
    }
    void closeOpenGesturesBeforeCursorEscape() override {
        if (auto c = controller_.lock()) c->closeOpenGesturesBeforeCursorEscape();
    }

private:
    std::weak_ptr<PointerController> controller_;
};

// Every entry point that takes a position tests this first, because a NaN would make later
// distance and threshold comparisons false and stick in lastPoint_.
bool finite(float nx, float ny) { return std::isfinite(nx) && std::isfinite(ny); }

}  // namespace

std::shared_ptr<TouchPointerSeam> touchPointerOf(std::weak_ptr<PointerController> controller) {
    return std::make_shared<PointerControllerTouchOutput>(std::move(controller));
}

// scheduleHold and multiClick use weak_from_this, which only yields a live pointer when a
// shared_ptr owns the object.
std::shared_ptr<MacTouchDrag> MacTouchDrag::make(Environment environment) {
    return std::shared_ptr<MacTouchDrag>(new MacTouchDrag(std::move(environment)));
}

MacTouchDrag::MacTouchDrag(Environment environment) : env_(std::move(environment)) {
    if (!env_.inputQueue) env_.inputQueue = env_.executor->makeSerialQueue("com.lumaro.touchdrag.input");
    if (!env_.sleep) env_.sleep = [](double) {};
    idle_stand_ins::noteIfMissing(env_.applier, "MacTouchDrag.applier");
    if (!env_.applier) env_.applier = std::make_shared<NoScrollNeighbours>();
    idle_stand_ins::noteIfMissing(env_.windowGrab, "MacTouchDrag.windowGrab");
    if (!env_.windowGrab) env_.windowGrab = std::make_shared<IdleWindowGrab>();
    idle_stand_ins::noteIfMissing(env_.videoFullScreen, "MacTouchDrag.videoFullScreen");
    if (!env_.videoFullScreen) env_.videoFullScreen = std::make_shared<IdleVideoFullScreenMode>();
    idle_stand_ins::noteIfMissing(env_.transferWindow, "MacTouchDrag.transferWindow");
    if (!env_.transferWindow) env_.transferWindow = std::make_shared<NoTransferWindow>();
    idle_stand_ins::noteIfMissing(env_.pointer, "MacTouchDrag.pointer");
    if (!env_.pointer) env_.pointer = std::make_shared<TouchPointerSeam>();
    if (!env_.axis) env_.axis = std::make_shared<MacSingleFingerAxis>(*env_.clock);
}

std::string MacTouchDrag::fmt(platform::Point p) {
    std::string text = "(";
    text.append(integer(p.x)).append(", ").append(integer(p.y)).push_back(')');
    return text;
}

// Drops the upward travel and the sample time saved from still frames, so neither leaks into the
// next gesture. Disarming makes the next move only record its point, not measure from an old one.
void MacTouchDrag::clearVideoExit() {
    pendingHeartbeatDt_ = 0;
    videoExitAccumUp_ = 0;
    videoExitArmed_ = false;
}

// Keeps the local copy, which move reads for its edge tests, equal to the applier's.
void MacTouchDrag::setScrollGestureDY(float dy) {
    scrollGestureDY_ = dy;
    env_.applier->setScrollGestureDY(dy);
}

// --- gestures ---

void MacTouchDrag::begin(float nx, float ny) {
    if (!finite(nx, ny)) return;
    auto& grab = *env_.windowGrab;
    auto& applier = *env_.applier;
    auto& video = *env_.videoFullScreen;
    // The touch-down point outlives the previous gesture's end: it is where this finger landed.
    const auto touchDown = startNormalized_;
    clearVideoExit();

    // A resize session that the lock message took over keeps this touch.
    if (grab.hotZoneActive() && hotZoneLockedAt_ > 0 && now() - hotZoneLockedAt_ < kHotZoneLockSeconds) {
        mode_ = Mode::windowResize;
        movePointer(nx, ny);
        lastPoint_ = applier.lastGlobalPoint();
        return;
    }
    // A session that is not under a fresh lock is closed before the new touch is classified.
    if (grab.hotZoneActive()) {
        grab.end();
        hotZoneLockedAt_ = 0;
    }

    if (mode_ == Mode::holdSelect) {
        movePointer(nx, ny);
        const auto p = applier.lastGlobalPoint();
        if (distance(p, holdStartPoint_) < kHoldReachPoints) {
            lastPoint_ = p;
            return;
        }
        end();
    }

    // Releases a button or window still held by the previous gesture. It also clears
    // startNormalized_, hence the copy put back on the next line.
    end();
    startNormalized_ = touchDown;
    movePointer(nx, ny, true);
    const platform::Point p = applier.lastGlobalPoint();
    startPoint_ = lastPoint_ = p;
    swallowScroll_ = false;
    std::optional<platform::Point> s;
    if (startNormalized_) s = applier.point(startNormalized_->first, startNormalized_->second);
    // q is where the finger landed, p where the pointer is now; without a recorded landing they
    // are the same. Popover, video band and region tests use q, because the finger may have
    // crossed a border before begin ran.
    const platform::Point q = s.value_or(p);

    // The tests from here on run in order and the first match returns, so the region switch at the
    // end only sees points that none of them claimed.
    if (grab.isSystemMenuBar(p)) {
        mode_ = Mode::inert;
        log("📱 触屏：菜单栏 ⇒ 只允许轻点，不拖拽 / 不滚 / 不补按键（" + fmt(p) + "）");
        return;
    }
    // Must be cleared before any enterScroll, which reads both flags to choose the scroll target,
    // the Photos handling and the pointer bounds.
    panelGesture_ = transferGesture_ = false;
    if (grab.isControlCenterPopover(q)) {
        mode_ = Mode::pressDrag;
        left(true);
        log("📱 触屏：控制中心/系统状态浮窗 ⇒ 零 AX 直接拖动滑块（" + fmt(p) + "）");
        return;
    }
    if (video.isActive()) {
        if (video.isInPlayerControlBand(q)) {
            mode_ = Mode::pressDrag;
            // The pause lies between the pointer move above and the press. It blocks the calling
            // thread, and is no pause at all when the environment supplies no sleep.
            env_.sleep(0.02);
            left(true);
            log("📱 触屏：全屏控制条区（跳过 AX）⇒ 按住拖（" + fmt(p) + "）");
        } else {
            mode_ = Mode::scroll;
            enterScroll(p);
            log("📱 触屏：全屏画面区（跳过 AX）⇒ 直接响应（" + fmt(p) + "）");
        }
        return;
    }
    if (const auto frame = grab.universalContentFastPath(p, s)) {
        mode_ = Mode::scroll;
        enterScroll(p);
        log("⚡ 全应用正文零 AX 快路：窗口几何命中（" + integer(frame->width) + "×" + integer(frame->height) +
            "），跳过起手 AX；标题栏 / 边缘缩放 / 访达拖文件规则不变（" + fmt(p) + "）");
        return;
    }
    if (grab.beginResizeIfOnEdge(p, s)) {
        mode_ = Mode::windowResize;
        return;
    }

    panelGesture_ = transferGesture_ = false;
    using Kind = MacWindowGrabSeam::Region::Kind;
    switch (grab.region(q).kind) {
        case Kind::content:
            if (video.isActive() && video.isInPlayerControlBand(q)) {
                mode_ = Mode::pressDrag;
                env_.sleep(0.075);
                left(true);
                log("📱 触屏：视频全屏的控制条区域 ⇒ 按住拖（可拖进度条；不再转滚动、不带惯性）（" + fmt(p) + "）");
            } else {
                mode_ = Mode::scroll;
                enterScroll(p);
                grab.logProbeNoteAsync();
                log("📱 触屏：内容区 ⇒ 滚动（" + fmt(p) + "）");
            }
            break;
        case Kind::fileIcon:
            mode_ = Mode::iconPending;
            scheduleHold();
            log("📱 触屏：文件图标 ⇒ 按住 320ms 后才可拖动");
            break;
        case Kind::desktop:
            mode_ = Mode::desktopSelect;
            left(true);
            log("📱 触屏：桌面空白 ⇒ 拉框多选（" + fmt(p) + "）");
            break;
        case Kind::chrome:
            mode_ = Mode::inert;
            log("📱 触屏：系统栏（菜单栏 / Dock）⇒ 不响应拖动");
            break;
        case Kind::ownWindow:
            mode_ = Mode::scroll;
            // Set before enterScroll, so no pointer scroll session is opened for the app's own
            // window. transferGesture_ is only ever true together with panelGesture_; enterScroll
            // then starts the transcript scroll, and the panel is begun only when the flag is
            // false.
            panelGesture_ = true;
            transferGesture_ = env_.transferWindow->isOverTransferWindow(q);
            enterScroll(p);
            if (!transferGesture_ && env_.panel) env_.panel->begin();
            log(std::string(transferGesture_ ? "📱 触屏：跨设备传输窗 ⇒ 逐帧直滚（"
                                             : "📱 触屏：Corvix 自己的窗口 ⇒ 滚动（") +
                fmt(p) + "）");
            break;
        case Kind::unknown:
            mode_ = Mode::scroll;
            enterScroll(p);
            break;
        case Kind::titleBar:
            mode_ = Mode::windowMove;
            log("📱 触屏：标题栏 ⇒ 拖动窗口（" + fmt(p) + "）");
            grab.begin(p, q);
            // The grab can fail. Without this test the gesture would stay in windowMove with no
            // window to move, so it becomes an ordinary scroll instead.
            if (!grab.absorbsPointer()) {
                mode_ = Mode::scroll;
                enterScroll(p);
                log("📱 触屏：标题栏但抓不住窗口 ⇒ 退回滚动");
            }
            break;
    }
}

// Sets up one scroll gesture. The caller must already have set mode_ and the two gesture flags.
// What is opened here is closed by end, which checks the same flags, so they must not change in
// between.
void MacTouchDrag::enterScroll(platform::Point p) {
    auto& applier = *env_.applier;
    if (applier.leftButtonIsDown()) {
        left(false);
        log("📱 触屏滚动：左键还按着 ⇒ 先补一次抬起（否则这段滚动会被当成拖选）");
    }
    applier.setScrollGestureActive(true);
    setScrollGestureDY(0);
    applier.setScrollGestureOriginPoint(p);

    std::optional<std::string> front;
    if (env_.workspace) {
        if (auto app = env_.workspace->frontmostApplication()) front = app->bundleID;
    }
    // Only when Photos is frontmost and the finger is not on the app's own window. Without a
    // workspace, front stays empty and this is false.
    photosSwipeActive_ = front == "com.apple.Photos" && !panelGesture_ && !transferGesture_;
    photosSwipeStartAt_ = now();
    photosSwipeAccumX_ = photosSwipeAccumY_ = 0;
    photosSwipeTriggered_ = false;
    edgeEscapedThisGesture_ = false;

    if (panelGesture_) {
        scrollFloatingInteractive_ = false;
        if (transferGesture_) env_.transferWindow->beginTranscriptScroll();
    } else {
        scrollFloatingInteractive_ = env_.windowGrab->isFloatingInteractiveWindow(p);
        env_.pointer->beginTouchScrollSession();
    }
    env_.axis->begin();
    swallowScroll_ = env_.gestures.blocksSingleFingerScroll && env_.gestures.blocksSingleFingerScroll(p);

    // Limits for the pointer while it follows the finger, so it does not slide over a neighbouring
    // window and scroll that one. The frame is drawn in by 3 points a side: a window from x 100 to
    // 900 allows 103 to 897. If 8 points or less remain in either direction, no bounds are set.
    // min and max keep the limits ordered whichever way the corners map.
    scrollBounds_.reset();
    if (!panelGesture_) {
        if (const auto frame = applier.clickableWindowFrame(p)) {
            const auto inset = platform::rect::insetBy(*frame, 3, 3);
            if (inset && inset->width > 8 && inset->height > 8) {
                const auto [ax, ay] = applier.normalized({inset->x, inset->y});
                const auto [bx, by] = applier.normalized({inset->x + inset->width, inset->y + inset->height});
                scrollBounds_ =
                    NormalizedBounds{std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by)};
                const auto own = platform::rect::standardized(*frame);
                log("📱 触屏滚动：光标在窗口内跟手（窗口 " + integer(own.width) + "×" + integer(own.height) +
                    "，钳位防串窗、底边下滑自动收尾呼出 Dock）");
            }
        }
    }
    if (swallowScroll_) {
        log("📱 触屏：手指下面这个 App 正在出声 ⇒ 单指只滚页面，音量 / 进度请用**双指**（与 Mac 触控板一致）");
    }
}

void MacTouchDrag::cancelHold() {
    if (holdWork_) holdWork_->cancel();
    holdWork_.reset();
    // Cancelling may come too late for a callback that has already started, so the new generation
    // number makes it return without pressing the button.
    ++holdGeneration_;
}

void MacTouchDrag::scheduleHold() {
    cancelHold();
    const uint64_t generation = holdGeneration_;
    std::weak_ptr<MacTouchDrag> weak = weak_from_this();
    // Runs on the input queue after 320 ms. The weak pointer keeps the timer from prolonging this
    // object's life, and the mode test stops a press when the finger has already begun to scroll.
    holdWork_ = env_.inputQueue->asyncAfter(kIconHoldSeconds, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->holdGeneration_ != generation || self->mode_ != Mode::iconPending) return;
        self->holdWork_.reset();
        self->mode_ = Mode::iconDrag;
        self->left(true);
        log("📱 触屏：按住 320ms 成立 ⇒ 开始拖动桌面图标");
    });
}

void MacTouchDrag::move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
                        std::optional<double> batchGap) {
    if (!finite(nx, ny)) return;
    auto& applier = *env_.applier;
    auto& video = *env_.videoFullScreen;
    // A move with no begin before it starts the gesture itself, so lastPoint_ is valid for the
    // differences below.
    if (mode_ == Mode::idle) {
        begin(nx, ny);
        if (mode_ == Mode::idle) return;
    }
    // The finger's own position. Scroll distances are taken from it and not from the pointer,
    // which may be held back at the window bounds.
    const platform::Point r = applier.point(nx, ny);

    if (mode_ == Mode::inert) {
        // In the top 4 % of the height the pointer still follows the finger, though nothing is
        // pressed or scrolled.
        if (ny <= 0.04f) {
            movePointer(nx, ny);
        } else if (inertLog_.allow(now())) {
            log("📱 触屏：这一段判定为「不响应」（系统栏 / 已取消）⇒ 移动不执行，若手指还在动属正常；换一块区域重新按下即可");
        }
        return;
    }

    if (video.isActive() || (applier.menuBarIsHidden() && video.isFrontmostDedicatedVideoPlayer())) {
        // y grows downwards, so last minus current is positive for an upward move: from 600 to 560
        // passes 40 to accumulate. The first move only arms the measurement, as there is no
        // earlier point yet.
        if (videoExitArmed_) {
            videoExitAccumUp_ = TouchFullScreenExit::accumulate(videoExitAccumUp_, videoExitLastPoint_.y - r.y,
                                                                now() - videoExitLastAt_);
        } else {
            videoExitArmed_ = true;
            videoExitAccumUp_ = 0;
        }
        videoExitLastPoint_ = r;
        videoExitLastAt_ = now();
        const double h = platform::rect::standardized(applier.displayBounds()).height;
        if (TouchFullScreenExit::shouldExit(videoExitAccumUp_, h)) {
            const double accumulated = videoExitAccumUp_;
            // Reset before the exit call, so the same travel cannot trigger a second exit while
            // the finger keeps moving.
            videoExitArmed_ = false;
            videoExitAccumUp_ = 0;
            log("🎬 视频真全屏：单指累计上滑 " + integer(accumulated) + "pt（门槛 " +
                integer(TouchFullScreenExit::threshold(h)) + "pt = 屏高 28%）⇒ 退出全屏并露出红黄绿窗口");
            video.exitNativeFullScreen("单指大幅上滑", false);
            return;
        }
    }

    if (mode_ != Mode::scroll) {
        movePointer(nx, ny, true);
        const platform::Point p = applier.lastGlobalPoint();
        switch (mode_) {
            case Mode::windowMove:
            case Mode::windowResize:
                env_.windowGrab->update(p);
                break;
            case Mode::holdSelect:
            case Mode::iconDrag:
            case Mode::pressDrag:
                lastPoint_ = p;
                break;
            case Mode::iconPending:
                // The finger moved before the hold was reached, so this becomes a scroll. Only the
                // last frame's step is sent, not the whole way from the start: starting at x 100,
                // with the previous frame at 110 and this one at 114, it scrolls 4 × 1.18 = 4.72.
                if (distance(p, startPoint_) > kIconMovePoints) {
                    cancelHold();
                    mode_ = Mode::scroll;
                    enterScroll(p);
                    if (!swallowScroll_) {
                        const double dx = p.x - lastPoint_.x;
                        const double dy = p.y - lastPoint_.y;
                        if (std::abs(dx) >= 0.01 || std::abs(dy) >= 0.01) {
                            lastScrollFrameAt_ = now();
                            const auto [pending, dt] = TouchHeartbeatDt::merge(pendingHeartbeatDt_, sampleDt);
                            pendingHeartbeatDt_ = pending;
                            env_.pointer->scroll(static_cast<float>(dx * 1.18), static_cast<float>(dy * 1.18), true,
                                                 kSourceTag, arrivalAt, dt, batchGap);
                        }
                    }
                    log("📱 触屏：图标 / 列表行上滑动超过 12pt 且未到长按 ⇒ 不拖图标，改成滚动");
                }
                lastPoint_ = p;
                break;
            case Mode::desktopSelect:
                if (DesktopDockRevealPolicy::shouldYieldSelectionToDock(
                        r.y, lastPoint_.y, platform::rect::maxY(applier.displayBounds()),
                        MacDisplayInputApplierSeam::bottomHotBandPoints)) {
                    // The button comes up before the pointer is pushed to the edge, or the
                    // selection box would be dragged along. dockPush therefore holds no button,
                    // and end has nothing to release for it.
                    left(false);
                    mode_ = Mode::dockPush;
                    applier.pushPointerToBottomEdge(r.x, 14);
                    lastPoint_ = r;
                    log("📱 触屏：桌面空白下滑进入底边热区 ⇒ 释放选框并压底呼出程序坞");
                } else {
                    lastPoint_ = p;
                }
                break;
            case Mode::dockPush:
                if (applier.isInBottomHotBand(r)) {
                    // The downward step sets the push, kept between 6 and 24: a step of 3 gives 6,
                    // 10 gives 10 and 40 gives 24. A step upwards inside the band still pushes
                    // with 6.
                    const long pressure = std::clamp<long>(std::lround(r.y - lastPoint_.y), 6, 24);
                    applier.pushPointerToBottomEdge(r.x, pressure);
                }
                lastPoint_ = r;
                break;
            default:
                break;
        }
        return;
    }

    // Scroll: the pointer first.
    bool dockEscape = false;
    bool topEscape = false;
    if (!panelGesture_) {
        const float dy = static_cast<float>(r.y - lastPoint_.y);
        // A frame without vertical travel keeps the previous direction, so a finger resting in an
        // edge band still counts as heading there. At the start the value is 0, which meets both
        // conditions below.
        if (std::abs(dy) >= 0.01f) setScrollGestureDY(dy);
        dockEscape = scrollGestureDY_ >= 0 && applier.isInBottomHotBand(r);
        topEscape =
            scrollGestureDY_ <= 0 && (applier.menuBarIsHidden() || video.isActive()) && applier.isInTopHotBand(r);
    }
    // Latched until end: the scroll session is aborted once, and from then on the gesture only
    // moves the pointer, even if the finger comes back from the edge.
    if ((dockEscape || topEscape) && !edgeEscapedThisGesture_) {
        edgeEscapedThisGesture_ = true;
        if (!panelGesture_ && !transferGesture_) env_.pointer->abortTouchScrollSessionForEdgeEscape();
    }
    const bool escape = dockEscape || topEscape || edgeEscapedThisGesture_;
    if (TouchScrollPointerPolicy::shouldMovePointerDuringScroll(panelGesture_, escape, topEscape,
                                                                scrollFloatingInteractive_)) {
        const auto [cx, cy] = TouchScrollPointerPolicy::clampedNormalized(nx, ny, scrollBounds_, panelGesture_, escape,
                                                                          topEscape, scrollFloatingInteractive_);
        movePointer(cx, cy, panelGesture_ || edgeEscapedThisGesture_);
    }
    if (edgeEscapedThisGesture_) {
        lastPoint_ = r;
        return;
    }

    // Then the scroll output.
    const float dx = static_cast<float>(r.x - lastPoint_.x);
    const float dy = static_cast<float>(r.y - lastPoint_.y);
    lastPoint_ = r;
    // A still frame scrolls nothing, but its sample time is saved for the next moving frame's
    // merge, and the heartbeat tells the controller that the finger is still down.
    if (std::abs(dx) < 0.01f && std::abs(dy) < 0.01f) {
        pendingHeartbeatDt_ = TouchHeartbeatDt::accumulate(pendingHeartbeatDt_, sampleDt);
        if (!swallowScroll_) env_.pointer->touchHeartbeat(arrivalAt, sampleDt, batchGap);
        return;
    }
    const auto [pending, dt] = TouchHeartbeatDt::merge(pendingHeartbeatDt_, sampleDt);
    pendingHeartbeatDt_ = pending;
    // Tested after lastPoint_ and the saved time are updated, so both stay current through a
    // swallowed gesture.
    if (swallowScroll_) return;
    const auto [fdx, fdy] = env_.axis->filter(dx, dy);
    // Measured after the axis filter, so wobble across the locked axis does not count as
    // scrolling. isScrollingNow reads this time stamp.
    if (std::abs(fdx) + std::abs(fdy) >= 0.5f) {
        lastScrollFrameAt_ = now();
        if (applier.leftButtonIsDown()) {
            left(false);
            log("📱 触屏滚动：左键还按着 ⇒ 当场抬起（这一段只滚页面，不拖选）");
        }
    }
    // Must come before the panel test, since panelGesture_ is also set for the transfer window.
    // Here 10 points of finger travel scroll 15.
    if (transferGesture_) {
        env_.transferWindow->scrollTranscript(fdy * 1.5);
        return;
    }
    if (panelGesture_) {
        if (env_.panel) env_.panel->feed(fdx, fdy * 1.5);
        return;
    }
    if (photosSwipeActive_) {
        // Uses the raw dx and dy, because the axis filter has zeroed one of the two and the policy
        // compares both directions.
        photosSwipeAccumX_ += dx;
        photosSwipeAccumY_ += dy;
        const auto& g = env_.gestures;
        using D = PhotosHorizontalSwipePolicy::Decision;
        // With no pinch callback, 1e9 seconds stands for a pinch long past.
        const D decision = PhotosHorizontalSwipePolicy::evaluate(
            true, g.isPhotosZoomedIn && g.isPhotosZoomedIn(), g.secondsSinceLastPinch ? g.secondsSinceLastPinch() : 1e9,
            photosSwipeAccumX_, photosSwipeAccumY_, now() - photosSwipeStartAt_, photosSwipeTriggered_);
        // The frame is held back while the swipe may still turn into a photo change. lastPoint_
        // has already advanced, so held travel is not sent later.
        if (decision == D::pendingHorizontal) return;
        if (decision == D::switchNext || decision == D::switchPrevious) {
            photosSwipeTriggered_ = true;
            // The open scroll gesture is closed before the photo changes. photosSwipeTriggered_
            // then tells the policy that this gesture has already switched.
            env_.pointer->closeOpenGesturesBeforeCursorEscape();
            if (g.stepPhotosPhoto) g.stepPhotosPhoto(decision == D::switchNext);
            return;
        }
    }
    // The single-finger filter has already chosen the axis, so the controller is told to skip its
    // own axis lock. 10 points of travel become 11.8.
    env_.pointer->scroll(fdx * 1.18f, fdy * 1.18f, true, kSourceTag, arrivalAt, dt, batchGap);
}

// Closes the gesture from whatever mode it is in; begin and hold also call it to clear leftovers,
// so it must work when idle. Everything that depends on mode_ or the gesture flags has to come
// before they are cleared near the end.
void MacTouchDrag::end() {
    auto& grab = *env_.windowGrab;
    auto& applier = *env_.applier;
    cancelHold();
    clearVideoExit();
    loggedScrollBlocksPress_ = false;

    // Read before any grab.end() below, since that call closes the session being asked about.
    const bool wasHot = grab.hotZoneActive();
    if (HotZoneClickSuppressionPolicy::shouldSuppressTap(wasHot, grab.hotZoneMoved())) {
        suppressClickUntil_ = now() + 0.25;
        log("📱 触屏热区：会话收尾 ⇒ 抑制 250ms 内的轻点");
    } else if (wasHot) {
        log("📱 触屏热区：未发生有效缩放位移 ⇒ 放行轻点，不吞点击");
    }
    switch (mode_) {
        case Mode::holdSelect:
        case Mode::iconDrag:
        case Mode::desktopSelect:
        case Mode::pressDrag:
            left(false);
            // Keeps the later deadline, so a 250 ms suppression set just above is not cut to 200
            // ms.
            suppressClickUntil_ = std::max(suppressClickUntil_.load(), now() + 0.2);
            log("📱 触屏：拖选左键已正常抬起 ⇒ 抑制随后 200ms 内的补发轻点");
            break;
        case Mode::windowMove:
        case Mode::windowResize:
            grab.end();
            break;
        default:
            break;
    }
    // The switch has already ended the grab for the two window modes; this covers a hot zone
    // session still open under another mode.
    if (wasHot && mode_ != Mode::windowMove && mode_ != Mode::windowResize) grab.end();
    if (mode_ == Mode::scroll) {
        if (env_.touchScroll) env_.touchScroll->end();
        // Makes isScrollingNow false at once, rather than 0.12 s after the last frame.
        lastScrollFrameAt_ = 0;
        if (!panelGesture_ && !transferGesture_) env_.pointer->endTouchScrollSession();
    }
    applier.setScrollGestureActive(false);
    setScrollGestureDY(0);
    applier.setScrollGestureOriginPoint(std::nullopt);
    photosSwipeActive_ = false;
    photosSwipeAccumX_ = photosSwipeAccumY_ = 0;
    photosSwipeStartAt_ = 0;
    photosSwipeTriggered_ = false;
    edgeEscapedThisGesture_ = false;
    scrollFloatingInteractive_ = false;
    if (transferGesture_) env_.transferWindow->endTranscriptScroll();
    if (env_.panel) env_.panel->end();
    env_.axis->end();
    panelGesture_ = transferGesture_ = false;
    scrollBounds_.reset();
    mode_ = Mode::idle;
    swallowScroll_ = false;
    hotZoneLockedAt_ = 0;
    startNormalized_.reset();
}

// Moving back is limited to selections and icon drags. A pressDrag is not undone: its button comes
// up where the finger left it.
void MacTouchDrag::cancel() {
    clearVideoExit();
    if ((mode_ == Mode::holdSelect || mode_ == Mode::iconDrag || mode_ == Mode::desktopSelect) && startNormalized_) {
        // The selection shrinks to nothing before the button comes up.
        movePointer(startNormalized_->first, startNormalized_->second, true);
        log("📱 触屏：第二根手指落下 ⇒ 撤销本次拖选（光标回起点 " + fmt(startPoint_) + " 再抬键，选区长度归零）");
    }
    end();
}

void MacTouchDrag::nudgePointer(float nx, float ny) {
    if (!finite(nx, ny)) return;
    movePointer(nx, ny, true);
}

void MacTouchDrag::hold(float nx, float ny) {
    if (!finite(nx, ny)) return;
    auto& grab = *env_.windowGrab;
    if (grab.hotZoneActive() && hotZoneLockedAt_ > 0 && now() - hotZoneLockedAt_ < kHotZoneLockSeconds) {
        log("📱 触屏热区：长按信号被锁定中的缩放会话吞掉（规格 ③）");
        return;
    }
    if (grab.hotZoneActive()) {
        // The lock has run out, so the old session is closed and its click suppression dropped
        // before the long press is handled. The end() below may set a new one if a button was
        // still held.
        grab.end();
        hotZoneLockedAt_ = 0;
        suppressClickUntil_ = 0;
    }
    end();
    movePointer(nx, ny);
    const platform::Point p = env_.applier->lastGlobalPoint();
    // holdStartPoint_ is what a following begin measures its 40 points from.
    startPoint_ = lastPoint_ = holdStartPoint_ = p;
    if (grab.beginResizeIfOnEdge(p, std::nullopt)) {
        mode_ = Mode::windowResize;
        log("📱 触屏：长按在窗口边框 ⇒ 缩放");
        return;
    }
    if (grab.isSystemMenuBar(p)) {
        mode_ = Mode::inert;
        log("📱 触屏：菜单栏上长按 ⇒ 不响应（避免误按左键关掉菜单）");
        return;
    }
    if (grab.region(p).kind == MacWindowGrabSeam::Region::Kind::chrome) {
        mode_ = Mode::inert;
        log("📱 触屏：长按在系统栏 ⇒ 不响应");
        return;
    }
    // Whatever is neither an edge, the menu bar nor system chrome gets the press here, title bars
    // and the app's own windows included. end releases it.
    mode_ = Mode::holdSelect;
    left(true);
    log("📱 触屏：长按 320ms ⇒ 按下左键开始拖选（" + fmt(p) + "）");
}

// Only records the landing point. It has to arrive before begin, which uses it for classification,
// and end clears it.
void MacTouchDrag::touchDown(float nx, float ny) {
    if (!finite(nx, ny)) return;
    startNormalized_ = std::pair{nx, ny};
}

void MacTouchDrag::touchUp(float nx, float ny) {
    if (!finite(nx, ny)) return;
    // Other modes are left to end(); a finger lifting here closes a hot zone resize only.
    if (!env_.windowGrab->hotZoneActive()) return;
    end();
    log("📱 触屏热区：手指抬起 ⇒ 缩放会话结束");
}

void MacTouchDrag::touchLock(float nx, float ny) {
    if (!finite(nx, ny)) return;
    auto& grab = *env_.windowGrab;
    if (grab.hotZoneActive()) return;
    movePointer(nx, ny);
    // If the grab refuses, the mode stays as it was. On success the time stamp lets a begin or
    // hold shortly afterwards leave this session running.
    if (grab.beginHotZoneResize(env_.applier->lastGlobalPoint())) {
        mode_ = Mode::windowResize;
        hotZoneLockedAt_ = now();
        log("📱 触屏热区：MacTouchDrag 接管会话（后续移动驱动缩放）");
    }
}

// --- multi-clicks ---

void MacTouchDrag::doubleClick(float nx, float ny) { multiClick(nx, ny, 2); }
void MacTouchDrag::tripleClick(float nx, float ny) { multiClick(nx, ny, 3); }

void MacTouchDrag::post(platform::MouseEventType type, platform::Point at, int64_t clickState, int64_t window) {
    if (!env_.clickSink) return;
    platform::MouseEvent e;
    e.type = type;
    e.location = at;
    e.button = 0;
    e.clickState = clickState;
    e.flags = 0;
    e.source = platform::EventSourceKind::hidSystemState;
    // A window number of 0 means none was found, and both window fields then keep their defaults.
    if (window != 0) {
        e.windowUnderPointer = window;
        e.windowThatCanHandleIt = window;
    }
    env_.clickSink->post(e);
}

// Posts a double or triple click at one point, unless a menu or a video player takes it. The exits
// come first, so nothing has been posted when one of them returns.
void MacTouchDrag::multiClick(float nx, float ny, int clicks) {
    if (!finite(nx, ny)) return;
    auto& applier = *env_.applier;
    auto& video = *env_.videoFullScreen;
    movePointer(nx, ny, true);
    const platform::Point p = applier.lastGlobalPoint();
    const auto under = applier.windowUnder(p);
    const bool triple = clicks == 3;

    // On menus the click goes out once through left(), because a menu should get one plain click
    // rather than a counted series.
    if (env_.windowGrab->isSystemMenuBar(p) || (under.layer >= 24 && under.layer <= 499)) {
        log(std::string(triple ? "📱 触屏：第三下落在菜单栏/菜单（层" : "📱 触屏：第二下落在菜单栏/菜单（层") +
            std::to_string(under.layer) + "）" +
            (triple ? " ⇒ 降级为一次普通单击，不按三击注入" : " ⇒ 降级为一次普通单击，不按双击注入"));
        left(true, true);
        left(false, false);
        return;
    }

    // Only double clicks can toggle video full screen; a triple click goes straight to posting.
    // The app's own process is skipped as well.
    if (!triple && env_.workspace) {
        const auto front = env_.workspace->frontmostApplication();
        if (front && front->bundleID && front->pid != env_.ownPid) {
            const std::string& bundleID = *front->bundleID;
            const bool dedicated = video.isDedicatedVideoPlayer(bundleID);
            const bool active = video.isActive();
            // A dedicated player counts as full screen when the menu bar is hidden, even if the
            // video mode itself is not active.
            const bool fullScreen = active || (dedicated && applier.menuBarIsHidden());
            if (active || dedicated) {
                std::optional<platform::Rect> frame;
                if (const auto hit = applier.clickableWindow(p)) frame = hit->frame;
                const std::string name = front->name.empty() ? bundleID : front->name;
                switch (VideoDoubleClickPolicy::decide(dedicated, fullScreen, p, applier.displayBounds(), frame)) {
                    case VideoDoubleClickPolicy::Action::enterFullScreen:
                        log("🎬 触屏双击 " + fmt(p) + " ⇒ 进入全屏（" + name + "）");
                        video.enterVideoFullScreen(front->pid, bundleID, "触屏双击进入全屏");
                        return;
                    case VideoDoubleClickPolicy::Action::exitFullScreen:
                        log("🎬 触屏双击 " + fmt(p) + " ⇒ 退出全屏（" + name + "）");
                        video.exitNativeFullScreen("触屏双击退出全屏", false);
                        return;
                    // Leaves the switch and goes on to post an ordinary double click.
                    case VideoDoubleClickPolicy::Action::passThrough:
                        break;
                }
            }
        }
    }

    // Compact beats: the first at once, the rest on the main queue; they touch no state.
    const double step = triple ? 0.04 : 0.05;
    const int64_t window = under.number;
    post(platform::MouseEventType::leftMouseDown, p, 1, window);
    std::weak_ptr<MacTouchDrag> weak = weak_from_this();
    // Odd beats press and even beats release, and (beat + 1) / 2 gives each pair its click count.
    // A triple click's six beats carry 1, 1, 2, 2, 3, 3 at 0, 0.04, 0.08, 0.12, 0.16 and 0.20 s; a
    // double click's last release comes at 0.15 s. Point and window are captured by value, so all
    // beats hit the same place even if the finger moves on.
    for (int beat = 2; beat <= clicks * 2; ++beat) {
        const auto type =
            beat % 2 == 0 ? platform::MouseEventType::leftMouseUp : platform::MouseEventType::leftMouseDown;
        const int64_t state = (beat + 1) / 2;
        env_.executor->mainQueue().asyncAfter(step * (beat - 1), [weak, type, p, state, window] {
            if (auto self = weak.lock()) self->post(type, p, state, window);
        });
    }
    if (triple) {
        log("📱 触屏：三击 " + fmt(p) + " 落点窗口=" + under.describe + "（紧凑 6 拍，v3.108.188：选整段）");
    } else {
        log("📱 触屏：双击 " + fmt(p) + " 落点窗口=" + under.describe +
            "（紧凑 4 拍，v3.108.169：不再依赖两次手指动作的间隔凑时限）");
    }
}

// --- read from the button path ---

bool MacTouchDrag::isScrollingNow() const {
    // 0 means no scroll is under way. Otherwise the finger counts as scrolling for 0.12 s after
    // the last frame with real travel.
    const double at = lastScrollFrameAt_.load();
    return at > 0 && now() - at < 0.12;
}

bool MacTouchDrag::shouldSwallowClick() {
    // Asking does not use up the suppression: every click before the deadline is swallowed. The
    // first query after it resets the value to 0, which means no suppression.
    const double until = suppressClickUntil_.load();
    if (until == 0) return false;
    if (now() > until) {
        suppressClickUntil_ = 0;
        return false;
    }
    return true;
}

// True only for the first blocked press since the last end(), which clears the flag. exchange
// tests and sets in one step, so two callers cannot both get true.
bool MacTouchDrag::noteScrollBlockedPress() { return !loggedScrollBlocksPress_.exchange(true); }
