// The button half of the display input applier: presses and releases at the last applied
// point behind their guards, traffic-light snapping, input-method candidate taps, the pencil
// tap and the release of transient state. The window hit tests live here too.
#include <algorithm>
#include <cmath>

#include "display/session/DisplayInputContext.h"
#include "display/session/DisplayInputText.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/MacUserActivity.h"

using platform::MouseEvent;
using platform::MouseEventType;
using platform::Point;
using platform::Rect;
namespace text = display_input_text;

namespace {

bool positive(const Rect& r) { return r.width > 0 && r.height > 0; }

bool isGreen(const std::string& label) { return label.find("绿") != std::string::npos; }

}  // namespace

// --- hit tests ---

std::optional<Rect> MacDisplayInputApplier::screenBounds(Point p) const {
    // Tries the active displays first and falls back to the driven display's bounds when none
    // contains the point. The fallback is not tested against the point, so a result need not
    // contain it.
    if (env_.displays) {
        for (const auto& display : env_.displays->activeDisplays()) {
            if (positive(display.bounds) && geometry::contains(display.bounds, p)) return display.bounds;
        }
    }
    const Rect driven = displayBounds();
    if (positive(driven)) return driven;
    return std::nullopt;
}

// The first entry that passes every filter wins, so the answer depends on the order of the window
// list. The size test is strict: minSize 0 drops empty windows, while 4 also drops slivers up to 4
// points wide or high. A missing list and a missing hit both come back as nullopt.
std::optional<std::pair<platform::WindowListEntry, MacDisplayInputApplier::ScanHit>>
MacDisplayInputApplier::scanWindows(Point p, double minSize) {
    const auto windows = env_.windows ? env_.windows->onScreenWindows() : std::nullopt;
    if (!windows) return std::nullopt;
    const auto screen = screenBounds(p);
    // Active video full screen counts as a hidden menu bar, whatever menuBarIsVisible reports.
    const bool menuBarHidden = !menuBarIsVisible() || env_.videoFullScreen->isActive();
    for (const auto& w : *windows) {
        const Rect bounds = w.bounds.value_or(Rect{});
        if (!(bounds.width > minSize && bounds.height > minSize) || !geometry::contains(bounds, p)) continue;
        const int layer = w.layer.value_or(0);
        const std::string owner = w.ownerName.empty() ? "?" : w.ownerName;
        if (ControlCenterDragPolicy::isGhostControlCenterOverlay(owner, layer, menuBarHidden)) continue;
        if (WindowHitPolicy::isFullScreenSystemOverlay(layer, bounds, owner, std::nullopt, screen, true)) continue;
        ScanHit hit;
        hit.bounds = bounds;
        hit.layer = layer;
        hit.owner = owner;
        return std::make_pair(w, hit);
    }
    return std::nullopt;
}

// A miss is reported as window number 0 and layer -1 rather than as an empty optional. The button
// path relies on the 0 to leave the event's window fields unset. It also calls this with the input
// lock already held, so that lock has to be re-entrant.
MacDisplayInputApplier::WindowUnder MacDisplayInputApplier::windowUnderDetailed(Point p) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    const auto found = scanWindows(p, 0);
    if (!found) return {0, -1, "", {}, "无"};
    const auto& [entry, hit] = *found;
    WindowUnder out;
    out.number = static_cast<int64_t>(entry.windowNumber);
    out.layer = hit.layer;
    out.owner = hit.owner;
    out.bounds = hit.bounds;
    out.describe = hit.owner + "·层" + std::to_string(hit.layer) + "·" + text::whole(hit.bounds.width) + "×" +
                   text::whole(hit.bounds.height);
    return out;
}

// Unlike windowUnderDetailed, this ignores windows of 4 points or less on a side, and it turns a
// negative owner pid into 0.
std::optional<ClickableWindowHit> MacDisplayInputApplier::clickableWindow(Point p) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    const auto found = scanWindows(p, 4);
    if (!found) return std::nullopt;
    return ClickableWindowHit{found->second.bounds, std::max(0, found->first.ownerPID)};
}

std::optional<Rect> MacDisplayInputApplier::clickableWindowFrame(Point p) {
    const auto hit = clickableWindow(p);
    if (!hit) return std::nullopt;
    return hit->frame;
}

// --- buttons ---

bool MacDisplayInputApplier::leftButtonIsDown() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return isLeftDown_;
}

bool MacDisplayInputApplier::rightButtonIsDown() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return isRightDown_;
}

// Carries one press or release through the guards, the traffic-light snap, the window lookup and
// finally the route. A guard that swallows a left press must also raise a flag that swallows the
// matching release, or the system would see a release without a press. The input lock is held from
// start to end, so flags, event numbers and lastPoint_ change together.
void MacDisplayInputApplier::button(uint8_t which, bool down, bool) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    // The caller passes no position: the event lands on the last applied point, so the move
    // belonging to a click has to be applied first.
    Point p = lastPoint_;
    const Rect b = displayBounds();
    const double t = now();
    if (down) MacUserActivity::noteClick(t);
    const bool videoActive = env_.videoFullScreen->isActive();

    // 1: the video double tap, left button only.
    if (which == 0) {
        // Without active video full screen, the double tap still applies when the menu bar is
        // hidden and a dedicated video player is frontmost.
        const bool applies =
            videoActive || (!menuBarIsVisible() && env_.videoFullScreen->isFrontmostDedicatedVideoPlayer());
        if (applies) {
            if (!down) {
                videoDoubleTap_.onUp(p, t);
            } else {
                // For a display at y 0 with height 1000, the control bar areas are y 820 and below
                // on screen, and y 80 and above. Displays of 40 points or less have none.
                const bool inControlBar =
                    b.height > 40 && (p.y >= geometry::maxY(b) - 0.18 * b.height || p.y <= b.y + 0.08 * b.height);
                if (videoDoubleTap_.onDown(p, t, inControlBar)) {
                    env_.videoFullScreen->exitNativeFullScreen("连续双击退出全屏", false);
                    // The second press of the double tap is consumed here, so its release has to
                    // be dropped too.
                    suppressedLeftClickNeedsUp_ = true;
                    return;
                }
            }
        }
    }

    // 2: the guards of a left press.
    bool holdPress = false;
    if (which == 0 && down) {
        if (env_.windowGrab->hotZoneActive()) {
            log("🪟 热区缩放中：左键按下已让位（配对的抬起也会丢弃）");
            suppressedLeftClickNeedsUp_ = true;
            return;
        }
        const double gap = lastMoveGap_;
        if (videoActive && env_.videoFullScreen->isInPlayerControlBand(p)) env_.sleep(0.09);
        // A pause of at least 0.15 s since the last move marks a deliberate hold, and that press
        // skips the scrolling guard. A gap of 0.2 s goes through during a scroll, whereas one of
        // 0.05 s is dropped unless video full screen is active.
        if (gap >= 0.15) {
            holdPress = true;
        } else if (!videoActive) {
            const bool pointerScrolls = env_.scrolling->isPointerScrollingNow();
            if (pointerScrolls || env_.touchDrag->isScrollingNow()) {
                // The limiter only thins out the log; the press is dropped whether or not a line
                // is written.
                if (scrollBlockLog_.allow(t)) {
                    log(std::string(
                            "🖱 左键按下已让位：这一刻正在滚动 ⇒ 只滚页面、不选字（配对抬起丢弃；停手写字时照常按下）") +
                        "｜来源=" + (pointerScrolls ? "任一滚轮通道" : "触屏单指"));
                }
                suppressedLeftClickNeedsUp_ = true;
                return;
            }
        }
    }

    // 3
    env_.side->noteRemoteInput();
    env_.side->noteClick();

    // 4, 5
    MouseEventType type;
    bool onMenuBar = false;
    if (which == 0) {
        onMenuBar = env_.windowGrab->isSystemMenuBar(p);
        if (!down) {
            // Each swallowed release clears one flag and returns before isLeftDown_ is touched,
            // because the press it belongs to never set it.
            if (menuBarPressSwallowedUp_) {
                menuBarPressSwallowedUp_ = false;
                return;
            }
            if (suppressedLeftClickNeedsUp_) {
                suppressedLeftClickNeedsUp_ = false;
                return;
            }
            // The button counts as up from here on, even when the release event itself is deferred
            // further down for a candidate window.
            isLeftDown_ = false;
            leftDownByHold_ = false;
            dragSuppressedByScroll_ = false;
            type = MouseEventType::leftMouseUp;
        } else {
            menuBarPressSwallowedUp_ = false;
            if (onMenuBar) {
                // A menu title or the app's own status item is handled without any mouse event, so
                // the release must be swallowed. With passThrough the press carries on like an
                // ordinary one.
                switch (env_.windowGrab->pressMenuBarItem(p)) {
                    case MacWindowGrabSeam::MenuBarPress::menuTitle:
                        menuBarPressSwallowedUp_ = true;
                        return;
                    case MacWindowGrabSeam::MenuBarPress::ownStatusItem:
                        menuBarPressSwallowedUp_ = true;
                        env_.side->togglePanelFromRemoteClick(p);
                        return;
                    case MacWindowGrabSeam::MenuBarPress::passThrough:
                        break;
                }
            }
            if (env_.touchDrag->shouldSwallowClick()) {
                suppressedLeftClickNeedsUp_ = true;
                log("🖱 补发左键按下已丢弃：拖选 / 热区刚收尾，在防误点窗内（配对的抬起也会丢弃；正常拖选的松键不受影响）");
                return;
            }
            // A press that gets this far will be sent. A flag left over from an earlier press
            // whose release never arrived would otherwise swallow this one's release and leave the
            // button held.
            suppressedLeftClickNeedsUp_ = false;
            if (const auto snap = snappedToTrafficLight(p)) {
                // The short circuit means handleZoomTap is asked only about green buttons. If it
                // declines, the press falls through and is snapped like red or yellow.
                if (isGreen(snap->label) && env_.side->handleZoomTap(p)) {
                    suppressedLeftClickNeedsUp_ = true;
                    log("🖱 绿键点击已被接管（视频/浏览器 ⇒ 真全屏；其他 App ⇒ 伪全屏）");
                    return;
                }
                log("🖱 红黄绿吸附：落点 " + text::point(p) + " ⇒ 按最近的那颗算：" + snap->label + " " +
                    text::point(snap->point));
                // lastPoint_ moves along with p because the release reads its position from there;
                // without this the press would land on the button and the release beside it.
                lastPoint_ = snap->point;
                p = snap->point;
            }
            isLeftDown_ = true;
            leftDownByHold_ = holdPress;
            type = MouseEventType::leftMouseDown;
        }
    } else if (which == 1) {
        type = down ? MouseEventType::rightMouseDown : MouseEventType::rightMouseUp;
        isRightDown_ = down;
    } else {
        // Other button numbers stop here, after the click has been noted but before any event is
        // built.
        return;
    }

    // 6
    MouseEvent e = event(type, p, which == 0 ? 0 : 1);
    e.clickState = 1;
    int64_t number;
    // A press takes a fresh number and its release repeats it: press 7, release 7, next press 8.
    // Left and right keep separate active numbers, so a right click during a left hold does not
    // disturb the pairing.
    if (down) {
        number = ++nextMouseEventNumber_;
        (which == 0 ? activeLeftEventNumber_ : activeRightEventNumber_) = number;
    } else {
        number = which == 0 ? activeLeftEventNumber_ : activeRightEventNumber_;
    }
    e.eventNumber = number;

    // 7, 8
    if (down) env_.scrolling->closeOpenGesturesBeforeCursorEscape();
    // Has to run before the press is recorded below, since cancelling also clears
    // activeLeftDownOnIMECandidate_.
    if (which == 0 && down) cancelPendingCandidateWork();

    // 9
    int64_t windowNumber = 0;
    int layer = -1;
    std::string owner;
    Rect bounds;
    std::string describe;
    // Menu bar presses take their window from the window grab, and bounds stays empty on this
    // path.
    if (which == 0 && onMenuBar) {
        const auto menuBar = env_.windowGrab->menuBarWindow(p);
        windowNumber = menuBar.number;
        layer = menuBar.layer;
        describe = menuBar.describe;
        owner = "Window Server";
    } else {
        const auto under = windowUnderDetailed(p);
        windowNumber = under.number;
        layer = under.layer;
        owner = under.owner;
        bounds = under.bounds;
        describe = under.describe;
    }

    // 10
    if (which == 0 && down) {
        const bool candidate =
            !onMenuBar && IMECandidateTapPolicy::isCandidateWindow(owner, layer, {bounds.width, bounds.height});
        // What the press hit is stored now because the release works from these values and not
        // from whatever lies under the pointer later.
        std::lock_guard ime(imeCandidateLock_);
        activeLeftDownOnIMECandidate_ = candidate;
        activeLeftDownAt_ = t;
        activeLeftDownPoint_ = p;
        activeLeftDownHitWindow_ = windowNumber;
        activeLeftDownHitBounds_ = bounds;
    } else if (which == 0) {
        bool wasCandidate;
        double downAt;
        Point downPoint;
        int64_t downWindow;
        Rect downBounds;
        uint64_t generation;
        {
            std::lock_guard ime(imeCandidateLock_);
            // Taking the flag with exchange lets one press defer at most one release. The
            // generation is copied under the same lock, so a later press can be told apart from
            // this one.
            wasCandidate = std::exchange(activeLeftDownOnIMECandidate_, false);
            downAt = activeLeftDownAt_;
            downPoint = activeLeftDownPoint_;
            downWindow = activeLeftDownHitWindow_;
            downBounds = activeLeftDownHitBounds_;
            generation = imeCandidateGeneration_;
        }
        if (wasCandidate) {
            // The press has already been posted; from here the timed queue owns the release, so
            // this call must not post one as well.
            deferCandidateRelease(downAt, downPoint, downWindow, downBounds, generation);
            return;
        }
    }

    // 11
    if (windowNumber != 0) {
        e.windowUnderPointer = windowNumber;
        e.windowThatCanHandleIt = windowNumber;
    } else if (which == 0 && down && onMenuBar && !loggedMenuBarWindow_) {
        loggedMenuBarWindow_ = true;
        log("🖱 菜单栏：CGWindowList 里没找到 layer 24 的菜单栏窗口（点击照发，窗口号留 0）");
    }

    // 12
    const std::string route = env_.route->postMouse(e);
    if (!down) return;
    // The lock screen route logs its own line and skips the cursor and window report below.
    if (which == 0 && route == "lock") {
        log("🔒 锁屏点击已投递给 loginwindow pt=" + text::point(p) +
            "（锁屏界面只收这个投递方式；走 HID tap 会被丢弃）");
        return;
    }
    const auto cursor = env_.pointer->cursorLocation();
    log(std::string(which == 0 ? "🖱 左键按下 pt=" : "🖱 右键按下 pt=") + text::point(p) +
        " 光标=" + (cursor ? text::point(*cursor) : std::string("未知")) + " 落点窗口=" + describe +
        " win=" + std::to_string(windowNumber));
}

// Returns the button a press should count as, or nullopt to leave the point alone. Cheap checks on
// window, owner and corner come first, so accessibility is queried only for presses near the top
// left of another app's window. Geometry is used only when accessibility found no button at all.
std::optional<MacDisplayInputApplier::Snap> MacDisplayInputApplier::snappedToTrafficLight(Point p) {
    // 1: the ordinary window under the press.
    const auto windows = env_.windows ? env_.windows->onScreenWindows() : std::nullopt;
    if (!windows) return std::nullopt;
    const platform::WindowListEntry* target = nullptr;
    for (const auto& w : *windows) {
        const Rect bounds = w.bounds.value_or(Rect{});
        if (!positive(bounds) || !geometry::contains(bounds, p)) continue;
        // Windows on other layers are passed over rather than ending the search, so the first
        // ordinary window containing the point is used even if something on another layer covers
        // it.
        if (w.layer.value_or(0) != 0) continue;
        target = &w;
        break;
    }
    if (!target) return std::nullopt;
    // The optional is known to be set: a missing one became an empty Rect above, and positive
    // rejected that.
    const Rect tb = *target->bounds;
    // 2
    if (target->ownerPID <= 0 || target->ownerPID == env_.ownPID) return std::nullopt;
    // Only the 96 by 52 point corner at the window's origin can snap.
    if (!geometry::contains(Rect{tb.x, tb.y, 96, 52}, p)) return std::nullopt;

    // 3 to 5
    const auto buttons = trafficLightButtons(target->ownerPID, tb, p);
    if (buttons.anyButton) return buttons.snap;
    // 6: the title bar's geometry, where the zoom button sits on a standard window.
    const double dx = p.x - tb.x;
    const double dy = p.y - tb.y;
    // For a window at (100, 50) this accepts x from 146 to 174 and y from 56 to 88. The press
    // point itself is returned, so the click gains the green label without being moved.
    if (tb.width >= 320 && tb.height >= 240 && dx >= 46 && dx <= 74 && dy >= 6 && dy <= 38) {
        return Snap{"绿·最大化", p};
    }
    return std::nullopt;
}

// Invalidates candidate work in two ways: the tokens cancel jobs still waiting, and the raised
// generation makes a confirm job that has already started stop at its check. Cancelling happens
// after imeCandidateLock_ is let go, because the jobs take that lock themselves.
void MacDisplayInputApplier::cancelPendingCandidateWork() {
    std::vector<platform::CancelToken> taken;
    {
        std::lock_guard ime(imeCandidateLock_);
        taken.swap(pendingIMEWorkItems_);
        ++imeCandidateGeneration_;
        activeLeftDownOnIMECandidate_ = false;
    }
    for (auto& item : taken) item.cancel();
}

void MacDisplayInputApplier::postCandidateEvent(MouseEventType type, Point at, int64_t clickState, int64_t number,
                                                int64_t window) {
    MouseEvent e = event(type, at, 0);
    e.clickState = clickState;
    e.eventNumber = number;
    if (window != 0) {
        e.windowUnderPointer = window;
        e.windowThatCanHandleIt = window;
    }
    env_.route->postMouse(e);
}

// Splits a candidate tap into timed jobs: the release once the remaining hold has passed, then, if
// confirm applies, a probe that sends a second press, and lastly that press's release. Callers
// hold the input lock. Each job takes it again before posting, and takes imeCandidateLock_ only
// after it; keep that order.
void MacDisplayInputApplier::deferCandidateRelease(double downAt, Point point, int64_t window, Rect bounds,
                                                   uint64_t generation) {
    const double delay = IMECandidateTapPolicy::remainingHoldDelay(true, now() - downAt);
    const bool confirm = window != 0 && IMECandidateTapPolicy::shouldAutoConfirmSecondClick(point, bounds);
    // Copied now because the next press overwrites activeLeftEventNumber_, and the late release
    // must still carry the number of its own press.
    const int64_t releaseNumber = activeLeftEventNumber_;
    std::weak_ptr<MacDisplayInputApplier> weak = weak_from_this();
    std::vector<platform::CancelToken> items;
    // The jobs hold the applier weakly, so a queued tap does not keep it alive and does nothing
    // once it is gone.
    items.push_back(imeQueue_->asyncAfter(delay, [weak, point, releaseNumber, window] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(DisplayInputContext::inputLock());
        self->postCandidateEvent(MouseEventType::leftMouseUp, point, 1, releaseNumber, window);
    }));
    if (confirm) {
        // Reserved up front and shared by the confirming press and its release, which pairs them
        // like an ordinary click.
        const int64_t n = ++nextMouseEventNumber_;
        items.push_back(imeQueue_->asyncAfter(delay + IMECandidateTapPolicy::confirmProbeDelaySec, [weak, generation,
                                                                                                    window, bounds,
                                                                                                    point, n] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(DisplayInputContext::inputLock());
            {
                std::lock_guard ime(self->imeCandidateLock_);
                // A newer left press raises the generation, so this probe gives up instead of
                // clicking into the middle of it.
                if (self->imeCandidateGeneration_ != generation) return;
            }
            // The window is looked up afresh because it may have closed or moved since the tap. If
            // it is no longer listed, current stays empty and the policy compares that with the
            // old bounds.
            std::optional<Rect> current;
            if (const auto list = self->env_.windows ? self->env_.windows->onScreenWindows() : std::nullopt) {
                for (const auto& w : *list) {
                    if (static_cast<int64_t>(w.windowNumber) == window && w.bounds && positive(*w.bounds)) {
                        current = w.bounds;
                        break;
                    }
                }
            }
            if (!IMECandidateTapPolicy::isSameCandidateBar(current, bounds)) return;
            self->postCandidateEvent(MouseEventType::leftMouseDown, point, IMECandidateTapPolicy::confirmClickState, n,
                                     window);
            auto item = self->imeQueue_->asyncAfter(
                IMECandidateTapPolicy::confirmHoldDurationSec, [weak, generation, point, n, window] {
                    auto self = weak.lock();
                    if (!self) return;
                    std::lock_guard lock(DisplayInputContext::inputLock());
                    {
                        std::lock_guard ime(self->imeCandidateLock_);
                        if (self->imeCandidateGeneration_ != generation) return;
                    }
                    self->postCandidateEvent(MouseEventType::leftMouseUp, point,
                                             IMECandidateTapPolicy::confirmClickState, n, window);
                });
            {
                // Registered like the first jobs, so that a new left press can cancel this release
                // too.
                std::lock_guard ime(self->imeCandidateLock_);
                self->pendingIMEWorkItems_.push_back(item);
            }
            self->log(
                "⌨️ 输入法候选词条点击：候选窗仍在原位 ⇒ 自动补发确认点击直接上屏 pt=" +
                display_input_text::point(point) + " win=" + std::to_string(window));
        }));
    }
    {
        std::lock_guard ime(imeCandidateLock_);
        for (auto& item : items) pendingIMEWorkItems_.push_back(item);
    }
    log("⌨️ 输入法候选词条点击：延后 " + std::to_string(std::lround(delay * 1000)) + "ms 释放左键" +
        (confirm ? "并自动直输校验" : "（右侧展开区不补击）") + " pt=" + text::point(point) +
        " win=" + std::to_string(window));
}

// The release goes through button so that it gets the usual number and window. The fields are
// cleared again afterwards because button can return early on a swallow flag, before it resets
// them.
void MacDisplayInputApplier::releaseLeftButtonIfDown() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    if (!isLeftDown_) return;
    button(0, false);
    isLeftDown_ = false;
    leftDownByHold_ = false;
    log("🎬 退全屏：把「按住拖」留下的左键补一次抬起");
}

void MacDisplayInputApplier::pencilTap() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    // A right click in the middle of a left drag would break it off, so the tap is dropped rather
    // than postponed.
    if (isLeftDown_) {
        log("✏️ 笔杆双击：左键正按着（多半在画线 / 拖选） ⇒ 放弃这次右键，不打断当前操作");
        return;
    }
    log("✏️ 笔杆双击 ⇒ 在光标处右键 pt=" + text::point(lastPoint_));
    button(1, true);
    button(1, false);
}

void MacDisplayInputApplier::releaseTransientInputState() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    env_.touchDrag->end();
    env_.windowGrab->end();
    // Both swallow flags must be cleared before button is called; a leftover one would eat the
    // release sent here and leave the system with a held button.
    suppressedLeftClickNeedsUp_ = false;
    menuBarPressSwallowedUp_ = false;
    if (isLeftDown_) button(0, false);
    // A held right button is tracked too, so a stream that stops mid-press lets it go.
    if (isRightDown_) button(1, false);
    // Repeated for the case where nothing was held or button returned early, so the next session
    // starts from a known state.
    isLeftDown_ = false;
    leftDownByHold_ = false;
    dragSuppressedByScroll_ = false;
    scrollBlockLog_.reset();
    bottomDockTracker_.reset();
    resetVideoFullScreenGestures();
    env_.scrolling->abortTouchScrollSessionForEdgeEscape();
    env_.scrolling->releaseAll();
    env_.scrolling->stopTouchScroll();
    env_.scrolling->cancelMomentum(true);
    log("🖥 输入：会话结束 ⇒ 鼠标键 / 抓取 / 触屏手势 / 滚动状态已全部复位");
}
