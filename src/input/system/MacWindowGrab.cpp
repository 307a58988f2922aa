// The grab: its three starts, the move or resize of every later point, its end and the
// give-up when its caller falls silent.
#include "input/system/MacWindowGrab.h"

#include <cmath>

#include "input/pointer/policies/TouchInputPolicies.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;

namespace {

// How a grabbed edge or corner turns a finger's travel into a new frame. A flag says whether the
// window's origin follows on that axis; a sign says how the travel counts toward the size, with 0
// for an axis the handle leaves alone.
struct HandleMotion {
    bool movesOriginX;
    bool movesOriginY;
    double widthSign;
    double heightSign;
};

// The left and top handles pair a moving origin with sign -1. For `left`, a finger going 20 points
// left gives dx = -20, which asks for 20 more points of width while the origin moves along, so the
// right edge can stay put.
HandleMotion motionOf(MacWindowGrab::Handle handle) {
    using H = MacWindowGrab::Handle;
    switch (handle) {
        case H::topLeft:
            return {true, true, -1, -1};
        case H::top:
            return {false, true, 0, -1};
        case H::topRight:
            return {false, true, 1, -1};
        case H::left:
            return {true, false, -1, 0};
        case H::right:
            return {false, false, 1, 0};
        case H::bottomLeft:
            return {true, false, -1, 1};
        case H::bottom:
            return {false, false, 0, 1};
        case H::bottomRight:
            return {false, false, 1, 1};
    }
    // Reached only by a value outside the enumerators. It stands for no motion at all, and leaving
    // `default` out lets the compiler warn when a new handle has no case.
    return {false, false, 0, 0};
}

// For log text only: the cast drops the fraction toward zero, so 22.9 reads as 22.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }
std::string point(Point p) {
    std::string text = "(";
    text.append(whole(p.x)).append(", ").append(whole(p.y)).push_back(')');
    return text;
}
std::string size(const Rect& f) { return whole(f.width) + "×" + whole(f.height); }
std::string sizeAndOrigin(const Rect& f) { return size(f) + " @ " + point({f.x, f.y}); }

}  // namespace

// `end` takes `mutex_` itself, so it has to run before the lock here. The generation is read only
// afterwards, because `end` bumps it and an earlier value would make the start's own `commit`
// fail.
uint64_t MacWindowGrab::startAfresh() {
    end();
    const double now = absoluteNow();
    std::lock_guard lock(mutex_);
    lastActivityAt_ = now;
    return generation_;
}

// The slow accessibility questions of a start run between `startAfresh` and this call without the
// lock, so the world may have changed. On false nothing was written, and the caller must not
// press, suppress or log a grab.
bool MacWindowGrab::commit(uint64_t generation, std::optional<AccessibleElement> window, Rect frame, Point at,
                           Mode mode, std::optional<Handle> handle, bool locked) {
    {
        std::lock_guard lock(mutex_);
        // The generation alone is not enough. If start B has run its `end` and start C then ends
        // and commits before B reads the generation, B reads C's committed number; only the mode
        // check keeps B from overwriting C.
        if (generation_ != generation || mode_ != Mode::none) return false;
        // Two starts that read the same number cannot both win: with 8 read by both, the first
        // makes it 9 and the second is refused.
        ++generation_;
        mode_ = mode;
        // The fallback has no meaning outside a resize, and `resizeHandle` hides it there.
        handle_ = handle.value_or(Handle::topLeft);
        window_ = window;
        // Point and frame at the start stay fixed for the whole grab. `update` works from them
        // instead of from the previous step, so rounding and clamping never add up.
        startPoint_ = at;
        startOrigin_ = {frame.x, frame.y};
        startSize_ = {frame.width, frame.height};
        lastApplied_ = at;
        lastActivityAt_ = absoluteNow();
        hotZoneLocked_ = locked;
        hotZoneDidMove_ = false;
    }
    if (window) failureReset();
    return true;
}

// Only a clear "not settable" refuses. A window that gives no answer within the timeout is still
// allowed to be resized.
bool MacWindowGrab::settableRefuses(AccessibleElement window) {
    setTimeout(window, kElementTimeout);
    const auto settable = env_.ax.isAttributeSettable(window, "AXSize");
    return settable.has_value() && !*settable;
}

// True means that the resize must not start, and the reason has been logged; callers return at
// once.
bool MacWindowGrab::refuseFullScreenResize(AccessibleElement window, Rect f, const std::string& from) {
    if (!isFullScreen(window, f)) return false;
    log("📱 触屏：" + from + "命中**全屏窗口**" + "（" + size(f) + "）⇒ 不缩放、不许拖" +
        "（全屏没有可拉的边，改它只会让 AX 每帧失败、光标被吞——v3.108.229）");
    return true;
}

// With a display and a window list, the scan's verdict is final: a miss does not fall through to
// the accessibility lookup below, which serves only when one of the two is missing.
std::optional<MacWindowGrab::HotZoneHit> MacWindowGrab::hotZoneHit(Point p) {
    if (!trusted() || isOwnWindow(p)) return std::nullopt;
    const auto screen = screenFrame(p);
    const auto snapshots = windowSnapshots(false);
    if (screen && !snapshots.empty()) {
        const auto scan = UniversalTouchFastPath::scanHotZone(p, *screen, snapshots, env_.ownPID, handleTest());
        if (scan.kind != UniversalTouchFastPath::HotZoneScanDecision::Kind::matchedWindow) return std::nullopt;
        const auto& s = snapshots[scan.index];
        // The scan is used only to pick the window; which edge or corner was hit is worked out
        // here from that window's bounds.
        const auto handle = hotZoneHandle(p, s.bounds);
        if (!handle) return std::nullopt;
        const auto w = axWindow(s.bounds, static_cast<int>(s.ownerPID));
        if (!w || isSystemChrome(*w)) return std::nullopt;
        return HotZoneHit{*w, *handle};
    }
    // Without a display or a window list, ask the accessibility side what is there.
    const auto e = element(p);
    if (!e) return std::nullopt;
    const auto w = windowElement(*e);
    if (!w || isSystemChrome(*w)) return std::nullopt;
    const auto f = frame(*w);
    if (!f) return std::nullopt;
    const auto handle = hotZoneHandle(p, *f);
    if (!handle) return std::nullopt;
    return HotZoneHit{*w, *handle};
}

// Tries the hot zones first, then a file-like element, then the title bar, and takes what is left
// as content. A hot zone that is hit but refused ends the attempt rather than becoming a move.
// Nothing is returned, so the outcome shows in `mode`.
void MacWindowGrab::begin(Point p, std::optional<Point> judgingBy) {
    const uint64_t generation = startAfresh();
    if (!trusted()) {
        log("🖐 抓取：没有辅助功能授权 ⇒ 不做窗口/文件抓取（系统设置 → 隐私与安全性 → 辅助功能 里勾上 Corvix）");
        return;
    }
    if (isOwnWindow(p)) {
        log("🖐 抓取：这一点是 Corvix 自己的窗口 ⇒ 不抓（轻点照常）");
        return;
    }
    if (const auto hit = hotZoneHit(p)) {
        if (isSystemChrome(hit->window)) {
            log("🖐 抓取：热区命中了系统栏（Dock / 菜单栏）⇒ 不抓");
            return;
        }
        const auto f = frame(hit->window);
        if (!f) {
            log("🖐 抓取：热区命中的窗口读不到位置/大小 ⇒ 不抓");
            return;
        }
        if (isFullScreen(hit->window, *f)) {
            log("🖐 抓取：热区命中的是整屏窗口" + std::string("（") + size(*f) + "）" +
                "⇒ 不抓（全屏没有可缩的边，也不许整屏被拖走）");
            return;
        }
        setTimeout(hit->window, kElementTimeout);
        if (!commit(generation, hit->window, *f, p, Mode::resize, hit->handle, false)) return;
        // Follows the commit, so a start that lost the race leaves the app's setting alone; `end`
        // asks for the restore.
        suppressEnhancedUI(hit->window);
        log("🖐 抓取：窗口热区（" + std::string(name(hit->handle)) + "）⇒ 缩放" + "（窗口 " +
            sizeAndOrigin(*f) + "）");
        return;
    }
    const auto e = element(p);
    if (!e) {
        log("🖐 抓取：这一点上没有可取的元素（" + point(p) + "）⇒ 不抓");
        return;
    }
    // Commits before pressing, so a start that lost never touches the button. The press itself
    // runs without `mutex_`, as it calls into the applier.
    const auto pressForTheApp = [&](std::optional<AccessibleElement> window, Rect f) {
        if (!commit(generation, window, f, p, Mode::fileDrag, std::nullopt, false)) return false;
        pressLeftButton(true);
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            // The commit raised the generation by exactly one. If the start read 7, the grab is 8;
            // an `end` during the press makes it 9, and the mismatch shows that nobody else will
            // lift the button.
            ended = generation_ != generation + 1;
            if (!ended) leftButtonHeld_ = true;
        }
        // An end that slipped in before the press found no button to lift: lift it here.
        if (ended) pressLeftButton(false);
        return true;
    };
    // Asked before the window lookup, so a file inside a window is dragged by its app. The grab is
    // committed without a window, as there is no frame to write.
    if (isFileLike(*e)) {
        if (pressForTheApp(std::nullopt, {})) {
            log("🖐 抓取：" + roleOf(*e) + " 看着是文件/列表项 ⇒ 原生拖拽" + "（左键已按下，松手抬起）");
        }
        return;
    }
    const auto w = windowElement(*e);
    if (!w) {
        log("🖐 抓取：" + roleOf(*e) + " 不属于任何窗口 ⇒ 不抓");
        return;
    }
    if (isSystemChrome(*w)) {
        log("🖐 抓取：这是系统栏（Dock / 菜单栏）⇒ 不抓，免得把系统 UI 拖走");
        return;
    }
    const auto f = frame(*w);
    if (!f) {
        log("🖐 抓取：窗口读不到位置/大小（该 App 不支持 AX）⇒ 不抓");
        return;
    }
    if (isFullScreen(*w, *f)) {
        log("🖐 抓取：全屏窗口 ⇒ 不抓（没有标题栏，拖动只会把整屏拖歪；要缩放请先退出全屏）");
        return;
    }
    setTimeout(*w, kElementTimeout);
    // `judgingBy` only decides whether this counts as a title bar; the move is still anchored at
    // `p`.
    if (region(judgingBy.value_or(p)).kind == Region::Kind::titleBar) {
        if (!commit(generation, *w, *f, p, Mode::move, std::nullopt, false)) return;
        suppressEnhancedUI(*w);
        log("🖐 抓取：标题栏（" + point(p) + "）⇒ 移动窗口" + "（窗口 " + sizeAndOrigin(*f) + "）");
        return;
    }
    // The window stays anchored but is never moved: the press belongs to the app.
    if (pressForTheApp(*w, *f)) {
        log("🖐 抓取：" + roleOf(*e) + " 在窗口内容区 ⇒ 按下左键交给 App" +
            "（原生拖放 / 拖选 / 拉框；**不动窗口**，用户 2026-11-03 第 4 条）");
    }
}

// Tries `p` first and the touch's starting point second. A full-screen or fixed-size window at `p`
// ends the search, while a hot zone missed at `p` or an unreadable frame lets `from` have its
// turn.
bool MacWindowGrab::beginResizeIfOnEdge(Point p, std::optional<Point> from) {
    const uint64_t generation = startAfresh();
    if (!trusted()) return false;
    const auto snapshots = windowSnapshots(false);
    if (!snapshots.empty()) {
        // Nothing but the window list decides that neither point is on a hot zone.
        const auto matches = [&](Point at) {
            const auto screen = screenFrame(at);
            if (!screen) return false;
            return UniversalTouchFastPath::scanHotZone(at, *screen, snapshots, env_.ownPID, handleTest()).kind ==
                   UniversalTouchFastPath::HotZoneScanDecision::Kind::matchedWindow;
        };
        // Spares the accessibility requests for touches that are nowhere near an edge. With an
        // empty list this filter is skipped and `hotZoneHit` decides.
        if (!matches(p) && !(from && matches(*from))) return false;
    }
    if (const auto hit = hotZoneHit(p)) {
        if (const auto f = frame(hit->window)) {
            const std::string handle = name(hit->handle);
            if (refuseFullScreenResize(hit->window, *f, "窗口边缘（" + handle + "）")) return false;
            if (settableRefuses(hit->window)) {
                log("📱 触屏：窗口边缘（" + handle + "）⇒ 该窗口尺寸不可写" + "（固定尺寸面板 " + size(*f) + "）" +
                    "⇒ 当普通点击处理");
                return false;
            }
            setTimeout(hit->window, kElementTimeout);
            if (!commit(generation, hit->window, *f, p, Mode::resize, hit->handle, false)) return false;
            log("📱 触屏：窗口边缘（" + handle + "）⇒ 缩放" + "（窗口 " + size(*f) + "）");
            return true;
        }
    }
    if (!from) return false;
    const auto hit = hotZoneHit(*from);
    if (!hit) return false;
    const auto f = frame(hit->window);
    if (!f) return false;
    const std::string handle = name(hit->handle);
    if (refuseFullScreenResize(hit->window, *f, "起手点热区（" + handle + "）")) return false;
    if (settableRefuses(hit->window)) return false;
    setTimeout(hit->window, kElementTimeout);
    // Anchored at `from`, not at `p`, so the travel already made counts: from x = 100 with the
    // finger now at 130, an update at that point resizes by dx = 30.
    if (!commit(generation, hit->window, *f, *from, Mode::resize, hit->handle, false)) return false;
    log("📱 触屏：起手点命中窗口热区（" + handle + "）⇒ 缩放" + "（起手 " + point(*from) + "，当前 " + point(p) + "；" +
        "窗口 " + size(*f) + "）");
    return true;
}

// The only start that commits with `locked` set, which makes `hotZoneActive` true and lets
// `update` record whether the finger really resized.
bool MacWindowGrab::beginHotZoneResize(Point p) {
    const uint64_t generation = startAfresh();
    if (!trusted()) return false;
    const auto hit = hotZoneHit(p);
    if (!hit) return false;
    const auto f = frame(hit->window);
    if (!f) return false;
    const std::string handle = name(hit->handle);
    if (refuseFullScreenResize(hit->window, *f, "触屏热区（" + handle + "）")) return false;
    if (settableRefuses(hit->window)) {
        log("📱 触屏热区：" + handle + " ⇒ 该窗口尺寸不可写" + "（固定尺寸面板 " + size(*f) + "）" + "⇒ 不锁缩放会话");
        return false;
    }
    suppressEnhancedUI(hit->window);
    setTimeout(hit->window, kElementTimeout);
    if (!commit(generation, hit->window, *f, p, Mode::resize, hit->handle, true)) return false;
    const HotZoneConfig zone = hotZone();
    log("📱 触屏热区：" + handle + " ⇒ 锁定缩放会话" + "（角 " + whole(zone.corner) + "pt / 边 " + whole(zone.edge) +
        "pt，" + "窗口 " + sizeAndOrigin(*f) + "）");
    return true;
}

// Reads the state under the lock, lets go to ask the applier, then locks again and checks that the
// same grab still runs before parking a frame.
void MacWindowGrab::update(Point p) {
    if (abortRequested()) {
        log("🖐 抓取：AX 连续失败 ⇒ 放弃本次窗口操作（光标交回手指、状态清零，不用重启软件）");
        end();
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Stamped ahead of the early returns, so a file drag that still receives points is not
        // ended by `housekeeping`.
        lastActivityAt_ = absoluteNow();
        // A content press may carry a window too, but its frame must stay untouched.
        if (mode_ == Mode::none || mode_ == Mode::fileDrag) return;
        if (!window_) return;
        generation = generation_;
    }
    // The write queue may have given up since the first check. This point is dropped, and the next
    // one ends the grab.
    if (abortRequested()) return;
    // Asked outside the lock: the applier takes its own.
    const Rect display = streamedDisplayBounds();
    // The highest place a window's top may take. On a display whose y is -900 that is -876 with
    // the menu bar showing and -900 with it hidden.
    const double minTopY = display.y + (menuBarHidden() ? 0 : kMenuBarAllowance);

    std::optional<Point> origin;
    std::optional<platform::Size> wanted;
    AccessibleElement window;
    {
        std::lock_guard lock(mutex_);
        // An `end` or a new start while the lock was free changes the generation, and this point
        // then belongs to a grab that is over.
        if (generation_ != generation || !window_) return;
        window = *window_;
        const double dx = p.x - startPoint_.x;
        const double dy = p.y - startPoint_.y;
        // The finger has really resized once it is far enough from where the grab started.
        if (mode_ == Mode::resize && hotZoneLocked_ && !hotZoneDidMove_ &&
            HotZoneClickSuppressionPolicy::didActuallyResize(startPoint_.x, startPoint_.y, p.x, p.y)) {
            hotZoneDidMove_ = true;
        }
        // Measured from the last point that passed, not the last one received, so slow drift is
        // not lost: steps of 0.1 are dropped at 0.1 and 0.2 and pass at 0.3.
        if (std::hypot(p.x - lastApplied_.x, p.y - lastApplied_.y) < kDeadZone) return;
        lastApplied_ = p;
        if (mode_ == Mode::move) {
            // `wanted` stays empty for a move, so only the position is written.
            origin = SidecarWindowMotionPolicy::clampedMoveOrigin(startOrigin_, dx, dy, minTopY);
        } else {
            const HandleMotion m = motionOf(handle_);
            const auto frame = SidecarWindowMotionPolicy::clampedResizeFrame(startOrigin_, startSize_, dx, dy,
                                                                             m.widthSign, m.heightSign, m.movesOriginX,
                                                                             m.movesOriginY, kMinimumSize, minTopY);
            origin = frame.origin;
            wanted = frame.size;
        }
        // Parked while the grab is still this one, so an end in between cannot be outrun.
        std::lock_guard pending(pendingLock_);
        if (!parkLocked(window, origin, wanted)) return;
    }
    queueDrain();
}

// May be called with nothing running; it still bumps the generation, which turns away a start that
// has not committed yet. State is taken out under the locks, while the button and the window are
// handled after them.
void MacWindowGrab::end() {
    bool heldButton = false;
    std::optional<AccessibleElement> pendingWindow;
    std::optional<Point> pendingOrigin;
    std::optional<platform::Size> pendingSize;
    bool aborted = false;
    {
        std::lock_guard lock(mutex_);
        // Taken and cleared in one step, so of two ends at once only one lifts the button.
        heldButton = std::exchange(leftButtonHeld_, false);
        mode_ = Mode::none;
        hotZoneLocked_ = false;
        hotZoneDidMove_ = false;
        window_.reset();
        ++generation_;
        // Same lock order as in `update`, `mutex_` before `pendingLock_`; reversing it in one
        // place could deadlock.
        std::lock_guard pending(pendingLock_);
        pendingWindow = std::exchange(pendingWindow_, std::nullopt);
        pendingOrigin = std::exchange(pendingOrigin_, std::nullopt);
        pendingSize = std::exchange(pendingSize_, std::nullopt);
        aborted = abortRequested_;
    }
    if (heldButton) {
        pressLeftButton(false);
        log("🖐 抓取：文件拖拽结束（左键抬起）");
    }
    // The last wanted frame is still written, unless the grab gave up.
    if (pendingWindow && !aborted) apply(*pendingWindow, pendingOrigin, pendingSize);
    restoreEnhancedUIAsync();
    failureReset();
}

// Has to be called regularly, as it is what ends a grab whose caller stopped sending points.
// Silence of exactly 5 seconds is still tolerated. `end` runs after the lock is released because
// it takes the same mutex.
void MacWindowGrab::housekeeping() {
    double silent = 0;
    {
        std::lock_guard lock(mutex_);
        if (mode_ == Mode::none) return;
        silent = absoluteNow() - lastActivityAt_;
        if (silent <= kSilenceLimit) return;
    }
    log("🖐 抓取：窗口会话静默 " + whole(silent) + " 秒 ⇒ 强制收尾" +
        "（否则状态会一直卡着，只能重启软件）");
    end();
}

// A file drag answers false, since the app needs the pointer to follow the finger. After a give-up
// the pointer is freed at once, even before the next `update` ends the grab.
bool MacWindowGrab::absorbsPointer() {
    {
        std::lock_guard lock(mutex_);
        if (mode_ != Mode::move && mode_ != Mode::resize) return false;
    }
    return !abortRequested();
}

bool MacWindowGrab::hotZoneActive() {
    std::lock_guard lock(mutex_);
    return hotZoneLocked_;
}

// Once true it stays so even if the finger returns to its start. `end` clears it, so it must be
// read before the grab is ended.
bool MacWindowGrab::hotZoneMoved() {
    std::lock_guard lock(mutex_);
    return hotZoneDidMove_;
}

MacWindowGrab::Mode MacWindowGrab::mode() {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::optional<MacWindowGrab::Handle> MacWindowGrab::resizeHandle() {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::resize) return std::nullopt;
    return handle_;
}
