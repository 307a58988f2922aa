/*
 * Turns normalized touch positions into points on the streamed display, moves the cursor there and
 * posts the matching mouse events. A move is mapped first, then adjusted by the edge rules, then
 * handed either to a window grab or to the cursor and the mouse route. The scroll state set
 * through the setters decides which edge pushes a move may make. Gesture and pointer state is
 * guarded by the shared input lock, which methods take again while already holding it, so that
 * lock has to be recursive.
 */
#include "display/session/MacDisplayInputApplier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/DisplayInputText.h"
#include "display/session/MacUserActivity.h"
#include "platform/IdleStandIns.h"
#include "seams/SessionNeighbours.h"

using platform::MouseEvent;
using platform::MouseEventType;
using platform::Point;
using platform::Rect;

namespace {

// Neighbours left unset do nothing (the grab and the video mode have theirs in seams/).
class IdleScrolling final : public DisplayScrollingSeam {};
class IdleSide final : public DisplayInputSideSeam {};

float clamp01(float v) {
    // NaN lands on 0 with the values at or below it.
    if (!(v > 0)) return 0;
    return v > 1 ? 1 : v;
}

}  // namespace

std::shared_ptr<MacDisplayInputApplier> MacDisplayInputApplier::make(Environment environment) {
    return std::shared_ptr<MacDisplayInputApplier>(new MacDisplayInputApplier(std::move(environment)));
}

// Fills the optional neighbours once, so the methods can call them without null checks. The clock
// and the executor get no replacement and must be set; displays, settings and windows may stay
// null and are tested where they are used.
MacDisplayInputApplier::MacDisplayInputApplier(Environment e)
    : env_([&] {
          idle_stand_ins::noteIfMissing(e.pointer, "MacDisplayInputApplier.pointer");
          if (!e.pointer) e.pointer = std::make_shared<platform::NoPointerEventSink>();
          idle_stand_ins::noteIfMissing(e.route, "MacDisplayInputApplier.route");
          // The pointer has to be filled in before this, because the direct route is built on it.
          if (!e.route) e.route = std::make_shared<DirectMouseRoute>(e.pointer);
          idle_stand_ins::noteIfMissing(e.windowGrab, "MacDisplayInputApplier.windowGrab");
          if (!e.windowGrab) e.windowGrab = std::make_shared<IdleWindowGrab>();
          idle_stand_ins::noteIfMissing(e.videoFullScreen, "MacDisplayInputApplier.videoFullScreen");
          if (!e.videoFullScreen) e.videoFullScreen = std::make_shared<IdleVideoFullScreenMode>();
          idle_stand_ins::noteIfMissing(e.touchDrag, "MacDisplayInputApplier.touchDrag");
          if (!e.touchDrag) e.touchDrag = std::make_shared<IdleTouchDrag>();
          idle_stand_ins::noteIfMissing(e.scrolling, "MacDisplayInputApplier.scrolling");
          if (!e.scrolling) e.scrolling = std::make_shared<IdleScrolling>();
          idle_stand_ins::noteIfMissing(e.side, "MacDisplayInputApplier.side");
          if (!e.side) e.side = std::make_shared<IdleSide>();
          if (!e.sleep) e.sleep = [](double) {};
          return e;
      }()),
      imeQueue_(env_.executor->makeSerialQueue(imeQueueLabel, platform::Priority::userInteractive)) {}

void MacDisplayInputApplier::log(const std::string& text) const { LumaroGestureLog::write(text, false); }

// --- context and mapping ---

std::optional<Rect> MacDisplayInputApplier::streamedDisplayBounds() const {
    // With no display source the answer is an empty rectangle, not nothing, so a move is still
    // processed and maps to the origin.
    if (!env_.displays) return Rect{};
    const uint32_t id = DisplayInputContext::displayID();
    const auto find = [&]() -> std::optional<Rect> {
        for (const auto& display : env_.displays->activeDisplays()) {
            if (display.id == id) return display.bounds;
        }
        return std::nullopt;
    };
    if (const auto found = find()) return found;
    const auto main = env_.displays->mainDisplay();
    // Id 0 stands for the main display. If the main display cannot be read either, the result is
    // an empty rectangle, again not nothing.
    if (id == 0 || (main && main->id == id)) return main ? main->bounds : Rect{};
    // The layout read last may be older than the display, as while an output is being switched
    // on: read it again, at most every so often while the display stays missing.
    const double t = now();
    // -1 marks that no reread has happened yet. The time is atomic because `displayBounds()` and
    // its callers can get here without the input lock.
    if (lastLayoutRereadAt_ >= 0 && t - lastLayoutRereadAt_ < layoutRereadInterval) return std::nullopt;
    lastLayoutRereadAt_ = t;
    env_.displays->invalidateLayout();
    return find();
}

// Falls back to the main display so that queries such as `normalized()` and the hot-band tests
// have an answer, whereas `movePointer()` asks for the streamed display itself and drops the move
// when it is missing.
Rect MacDisplayInputApplier::displayBounds() const {
    if (const auto shown = streamedDisplayBounds()) return *shown;
    if (!env_.displays) return {};
    const auto main = env_.displays->mainDisplay();
    return main ? main->bounds : Rect{};
}

Point MacDisplayInputApplier::point(float nx, float ny) const { return pointIn(displayBounds(), nx, ny); }

// The input rectangle is a fraction of the display. On a display 1000 wide at x 0, with an input
// rectangle from 0.1 and 0.8 wide, nx 0.5 gives 0.1 + 0.5 * 0.8 = 0.5, so x is 500. Positions
// outside 0 to 1 are clamped first and land on the border of the input rectangle.
Point MacDisplayInputApplier::pointIn(const Rect& b, float nx, float ny) {
    const Rect r = DisplayInputContext::inputRect();
    const double x = clamp01(nx);
    const double y = clamp01(ny);
    return {b.x + (r.x + x * r.width) * b.width, b.y + (r.y + y * r.height) * b.height};
}

// The inverse of `pointIn()`: with the same numbers, x 500 gives (0.5 - 0.1) / 0.8 = 0.5. Empty
// rectangles give {0, 0} instead of a division by zero, and a point outside the input rectangle is
// clamped to its nearest border.
std::pair<float, float> MacDisplayInputApplier::normalized(Point g) const {
    const Rect b = displayBounds();
    const Rect r = DisplayInputContext::inputRect();
    if (!(b.width > 0 && b.height > 0 && r.width > 0 && r.height > 0)) return {0, 0};
    const double nx = ((g.x - b.x) / b.width - r.x) / r.width;
    const double ny = ((g.y - b.y) / b.height - r.y) / r.height;
    return {clamp01(static_cast<float>(nx)), clamp01(static_cast<float>(ny))};
}

std::optional<Point> MacDisplayInputApplier::cursorLocation() { return env_.pointer->cursorLocation(); }

std::optional<std::pair<float, float>> MacDisplayInputApplier::currentCursorNormalized() {
    const auto location = env_.pointer->cursorLocation();
    if (!location) return std::nullopt;
    return normalized(*location);
}

// The point after the edge rules, not the raw mapping. It also advances while a window grab
// absorbs the moves, so it can differ from where the system cursor is.
Point MacDisplayInputApplier::lastGlobalPoint() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return lastPoint_;
}

// --- gain ---

void MacDisplayInputApplier::setPointerGain(float gain) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    // This has to come before the clamp, which passes NaN through unchanged. A finite gain out of
    // range is clamped, so 5 is kept and stored as 3.
    if (!std::isfinite(gain)) return;  // the old gain stays
    const float kept = std::clamp(gain, 0.25f, 3.0f);
    gain_ = kept;
    if (env_.settings) env_.settings->setDouble(gainKey, kept);
}

float MacDisplayInputApplier::pointerGain() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    // Read from the settings on first use only. A missing or out-of-range value, such as 0, counts
    // as 1.
    if (!gain_) {
        const double stored = env_.settings ? env_.settings->doubleValue(gainKey) : 0;
        gain_ = (stored >= 0.25 && stored <= 3) ? static_cast<float>(stored) : 1.0f;
    }
    return *gain_;
}

// --- events ---

MouseEvent MacDisplayInputApplier::event(MouseEventType type, Point at, int button) const {
    MouseEvent e;
    e.type = type;
    e.location = at;
    e.button = button;
    e.flags = 0;
    e.source = platform::EventSourceKind::hidSystemState;
    return e;
}

// --- pointer ---

void MacDisplayInputApplier::movePointer(float nx, float ny, bool postMoveEvent) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    // A move is mapped onto the display the stream shows or not at all: while that display is
    // not in place yet, the finger would otherwise land on another screen.
    const auto shown = streamedDisplayBounds();
    if (!shown) {
        const uint32_t id = DisplayInputContext::displayID();
        // Logs once for each missing display instead of once for each dropped move; the reset
        // below lets a later absence be logged again.
        if (missingDisplayNoted_ != id) {
            missingDisplayNoted_ = id;
            log("🎯 触摸先不落：串流的 display " + std::to_string(id) +
                " 还不在屏幕布局里 ⇒ 丢弃这次移动（不落到别的屏）");
        }
        return;
    }
    missingDisplayNoted_.reset();
    // 1
    env_.windowGrab->housekeeping();
    env_.side->noteRemoteInput();
    env_.side->noteInput();
    MacUserActivity::noteInput(now());
    // 2
    const double t = now();
    lastMoveGap_ = lastMoveAt_ > 0 ? t - lastMoveAt_ : 0;
    lastMoveAt_ = t;
    // 3
    const Rect b = *shown;
    // `mapped` stays where the finger is, while `p` may be pushed by the rules below. The
    // player-control tests need the finger's place, the cursor needs the pushed one.
    const Point mapped = pointIn(b, nx, ny);
    Point p = mapped;
    // 4
    const std::optional<double> fromBottom =
        scrollGestureOriginPoint_ ? std::optional<double>(geometry::maxY(b) - scrollGestureOriginPoint_->y)
                                  : std::nullopt;
    // Both distances are measured from where the scroll began, not from the current point: on a
    // display from y 0 to 800, an origin at 780 is 20 from the bottom and 780 from the top.
    // Without an origin both are empty.
    const std::optional<double> fromTop =
        scrollGestureOriginPoint_ ? std::optional<double>(scrollGestureOriginPoint_->y - b.y) : std::nullopt;
    const bool bottomAllowed =
        OverscrollEdgeGuardPolicy::allowBottomDockPush(isLeftDown_, scrollGestureActive_, scrollGestureDY_, fromBottom);
    // Moves made before the guard closed must not count towards a push once it opens again.
    if (!bottomAllowed) bottomDockTracker_.reset();
    const bool topAllowed =
        OverscrollEdgeGuardPolicy::allowTopMenuPush(isLeftDown_, scrollGestureActive_, scrollGestureDY_, fromTop);
    // 5, 6. The exit bands of a full-screen video also follow a held finger (they count 12
    // points for it), which the drag guard alone would never let reach them.
    const bool videoActive = env_.videoFullScreen->isActive();
    const bool bottomVideo = videoActive && OverscrollEdgeGuardPolicy::allowBottomDockPush(
                                                false, scrollGestureActive_, scrollGestureDY_, fromBottom);
    const bool topVideo = videoActive && OverscrollEdgeGuardPolicy::allowTopMenuPush(false, scrollGestureActive_,
                                                                                     scrollGestureDY_, fromTop);
    // On a display more than 25 points high the last row lies more than 24 points below the top,
    // so a point the bottom rules put there is outside the top band and the top rules leave it
    // alone.
    if ((bottomAllowed || bottomVideo) && b.height > 25) bottomRules(nx, ny, mapped, p, b);
    if ((topAllowed || topVideo) && b.height > 25) topRules(nx, ny, mapped, p, b);
    // 7
    p.x = StageManagerEdgePolicy::pushedLeftEdgeX(p.x, b.x, b.width, isLeftDown_, scrollGestureActive_);
    // 8
    if ((p.x != mapped.x || p.y != mapped.y) && env_.scrolling->hasOpenScrollGesture()) {
        // Runs before the warp below, so an open scroll gesture is closed while the cursor is
        // still at its old place.
        env_.scrolling->closeOpenGesturesBeforeCursorEscape();
    }
    // 9
    lastPoint_ = p;
    // Asked again instead of using `videoActive`, because the edge rules above may just have left
    // full screen.
    if (env_.videoFullScreen->isActive()) videoDoubleTap_.onPointerMove(p, isLeftDown_);
    // 10
    if (env_.windowGrab->absorbsPointer()) {
        // The grab takes the point in place of the cursor: nothing is warped and no mouse event is
        // posted for this move.
        env_.windowGrab->update(p);
        return;
    }
    // 11
    env_.pointer->warpCursor(p);
    // 12
    if (isLeftDown_ && !leftDownByHold_) {
        // While a scroll is running, a held press turns into plain hovering. The first move after
        // the scroll ends asks for the button's release instead of resuming the drag, which would
        // stretch a selection from the old press to here. Presses that came from a hold are
        // exempt.
        if (env_.scrolling->isPointerScrollingNow()) {
            if (!dragSuppressedByScroll_) {
                log("🖱 移动降级为纯悬停：这一刻滚动在流 ⇒ 光标跟手、不扩张选区");
            }
            dragSuppressedByScroll_ = true;
        } else if (dragSuppressedByScroll_) {
            dragSuppressedByScroll_ = false;
            button(0, false);
        }
    }
    // 13: while a scroll suppresses the drag the moves are plain hovers.
    if (postMoveEvent) {
        // Read after the block above, since the release there can change the button state. A drag
        // carries the event number of its press, which ties the two together.
        const bool drag = isLeftDown_ && !dragSuppressedByScroll_;
        MouseEvent e = event(drag ? MouseEventType::leftMouseDragged : MouseEventType::mouseMoved, p, 0);
        if (drag) {
            e.clickState = 1;
            e.eventNumber = activeLeftEventNumber_;
        }
        env_.route->postMouse(e);
    }
    // 14
    if (calibrationLog_.allow(t)) {
        const auto cursor = env_.pointer->cursorLocation();
        const Rect r = DisplayInputContext::inputRect();
        char rect[96];
        std::snprintf(rect, sizeof rect, "(%.3f, %.3f, %.3f, %.3f)", r.x, r.y, r.width, r.height);
        char gain[16];
        std::snprintf(gain, sizeof gain, "%.2f", static_cast<double>(pointerGain()));
        log("🎯 触摸定标 f=" + display_input_text::normalized(nx, ny) + " → " + display_input_text::point(p) +
            " 光标=" + (cursor ? display_input_text::point(*cursor) : std::string("未知")) +
            " 屏=" + display_input_text::whole(b.width) + "×" + display_input_text::whole(b.height) +
            " 输入区=" + rect + " 增益=" + gain + " 左键按住=" + (isLeftDown_ ? "是" : "否"));
    }
}

// Changes `p` only when it pushes; the caller then warps to it. In a full-screen video a downward
// stroke inside the exit band leaves full screen, otherwise the tracker decides whether the point
// goes on to the Dock's edge. These two ways keep separate state.
void MacDisplayInputApplier::bottomRules(float nx, float ny, Point mapped, Point& p, const Rect& b) {
    const double edge = geometry::maxY(b) - 1;
    const double t = now();
    if (env_.videoFullScreen->isActive()) {
        // On a display from y 0 to 1080 the edge is 1079 and the band begins at 1063. Leaving it
        // upward ends the stroke.
        if (p.y < edge - videoBottomExitBandPoints) {
            videoBandStartY_.reset();
            return;
        }
        // The first point in the band, or one after a pause of more than 0.35 s, only sets the
        // start, so an exit takes at least two moves.
        if (!videoBandStartY_ || t - videoBandLastAt_ > 0.35) {
            videoBandStartY_ = p.y;
            videoBandLastAt_ = t;
            return;
        }
        videoBandLastAt_ = t;
        const double travel = p.y - *videoBandStartY_;
        // A stroke begun at 1066 exits at 1072, or at 1078 with the left button held.
        if (travel < (isLeftDown_ ? 12 : 6)) return;
        // Cleared before the control test, so whichever way that goes, another exit needs a new
        // stroke.
        videoBandStartY_.reset();
        if (env_.videoFullScreen->pointIsOnPlayerControl(mapped)) {
            log("🎬 视频真全屏：底边落点 " + display_input_text::point(mapped) +
                " 下面是播放器控制条 ⇒ 不退出、不外推（用户是在调时间）");
            return;
        }
        log("🎬 视频真全屏：手指在屏幕最下面往下滑（f=" + display_input_text::normalized(nx, ny) +
            "）⇒ 退出全屏，光标停到底边中央让 Dock 弹出");
        env_.videoFullScreen->exitNativeFullScreen("下滑到底", true);
        p = {geometry::midX(b), edge};
        return;
    }
    // Rebuilding discards the tracker's progress, so it happens only when the band height differs
    // from the one in use.
    if (bottomDockTracker_.bandPoints != bottomHotBandPoints) {
        bottomDockTracker_ = BottomDockHotBandTracker(bottomHotBandPoints, 6, 2, 3, 0.35);
    }
    const auto [push, y] = bottomDockTracker_.evaluate(p.y, edge, t);
    if (!push) return;
    p.y = y;
    if (bottomPushLog_.allow(t)) {
        log("🖱 底边热区：手指向下滑入 Dock 热区，光标外推到屏幕最后一行 f=" +
            display_input_text::normalized(nx, ny) + " 落点 " + display_input_text::point(mapped) + " → " +
            display_input_text::point(p) + " 屏=" + display_input_text::whole(b.width) + "×" +
            display_input_text::whole(b.height) + " ⇒ 交给 Dock 的边缘驻留");
    }
}

// The mirror of the bottom rules, with two nested bands: the outer 24 points allow the push to the
// first row, and the inner 14 also watch for the upward stroke that leaves a full-screen video. At
// 20 points from the top only the push applies; at 10 both do.
void MacDisplayInputApplier::topRules(float nx, float ny, Point mapped, Point& p, const Rect& b) {
    if (p.y > b.y + fullScreenTopBandPoints) {
        videoTopBandStartY_.reset();
        return;
    }
    const double t = now();
    if (env_.videoFullScreen->isActive()) {
        if (p.y <= b.y + videoTopExitBandPoints) {
            if (!videoTopBandStartY_ || t - videoTopBandLastAt_ > 0.35) {
                videoTopBandStartY_ = p.y;
                videoTopBandLastAt_ = t;
            } else {
                videoTopBandLastAt_ = t;
                const double start = *videoTopBandStartY_;
                // Upward travel is positive here: from 13 down to 7 is 6 points and exits, while a
                // held left button needs 12. The start and the travel use `p.y` before the push
                // below, so they follow the finger and not the pushed cursor.
                const double travel = start - p.y;
                if (travel >= (isLeftDown_ ? 12 : 6)) {
                    videoTopBandStartY_.reset();
                    if (env_.videoFullScreen->pointIsOnPlayerControl(mapped)) {
                        log("🎬 视频真全屏：顶部落点 " + display_input_text::point(mapped) +
                            " 下面是播放器控制条 ⇒ 不退出");
                    } else {
                        log("🎬 视频真全屏：手指在屏幕最上面往上滑（f=" + display_input_text::normalized(nx, ny) +
                            ") 起手 y=" + display_input_text::whole(start) + " 上移 " +
                            display_input_text::whole(travel) + "pt" + (isLeftDown_ ? " 左键按着" : "") +
                            "）⇒ 退出全屏，落回带菜单栏的伪全屏");
                        env_.videoFullScreen->exitNativeFullScreen("上滑到顶", false);
                    }
                    return;  // the point stays as mapped
                }
            }
        } else {
            videoTopBandStartY_.reset();
        }
        // Also reached while a stroke is still too short, so a hidden menu bar gets the cursor on
        // its row in the meantime. A visible one is left reachable by the unchanged point.
        if (!menuBarIsVisible()) p.y = b.y;
        return;
    }
    if (menuBarIsVisible()) return;
    p.y = b.y;
    if (topPushLog_.allow(t)) {
        log("🖱 顶边热区：光标外推到屏幕第一行 f=" + display_input_text::normalized(nx, ny) +
            " 落点 " + display_input_text::point(mapped) + " → " + display_input_text::point(p) +
            " ⇒ 交给菜单栏边缘驻留（v3.108.207）");
    }
}

void MacDisplayInputApplier::pushPointerToBottomEdge(double x, int64_t downwardPressure) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    const Rect b = displayBounds();
    if (!(b.height > 20)) return;
    // Keeps the cursor one point inside both sides. The inner `std::max` holds the upper bound at
    // or above the lower one on a very narrow display, as `std::clamp` requires.
    const double cx = std::clamp(x, b.x + 1, std::max(b.x + 1, geometry::maxX(b) - 1));
    lastPoint_ = {cx, geometry::maxY(b) - 1};
    env_.pointer->warpCursor(lastPoint_);
    MouseEvent e = event(MouseEventType::mouseMoved, lastPoint_, 0);
    // The cursor already sits on the last row and cannot move further down, so the downward push
    // is carried in the event's delta.
    e.deltaY = downwardPressure;
    env_.route->postMouse(e);
}

// Only warps; unlike `pushPointerToBottomEdge()` it posts no event.
void MacDisplayInputApplier::parkPointerAtBottomCenter() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    const Rect b = displayBounds();
    if (!(b.height > 20)) return;
    lastPoint_ = {geometry::midX(b), geometry::maxY(b) - 1};
    env_.pointer->warpCursor(lastPoint_);
}

// Only the height of the point is compared. With a band of 10 on a display from y 0 to 1080, it
// begins at 1069.
bool MacDisplayInputApplier::isInBottomHotBand(Point p) const {
    const Rect b = displayBounds();
    return bottomHotBandPoints > 0 && b.height > bottomHotBandPoints + 1 &&
           p.y >= geometry::maxY(b) - 1 - bottomHotBandPoints;
}

bool MacDisplayInputApplier::isInTopHotBand(Point p) const {
    const Rect b = displayBounds();
    return b.height > 60 && p.y <= b.y + 48;
}

// With the start positions empty, the next point in either band begins a new stroke, whatever the
// time of the last one.
void MacDisplayInputApplier::resetVideoFullScreenGestures() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    videoDoubleTap_.reset();
    videoBandStartY_.reset();
    videoTopBandStartY_.reset();
    videoTopBandLastAt_ = 0;
}

bool MacDisplayInputApplier::menuBarIsVisible() {
    std::lock_guard lock(DisplayInputContext::inputLock());
    const double t = now();
    // Moves in the top band ask this repeatedly and a scan walks the whole window list, so an
    // answer is reused for 0.3 s. The separate flag makes the first call scan even when the uptime
    // is still below that.
    if (menuBarChecked_ && t - lastMenuBarCheckAt_ < 0.3) return menuBarVisibleCache_;
    menuBarChecked_ = true;
    lastMenuBarCheckAt_ = t;
    bool readable = true;
    const bool visible = scanMenuBar(readable);
    if (!readable) {
        // An unreadable window list counts as a visible menu bar, which keeps the top push off.
        // This is cached like a real answer but not logged as a change.
        menuBarVisibleCache_ = true;
        return true;
    }
    if (visible != menuBarVisibleCache_) {
        menuBarVisibleCache_ = visible;
        log(visible ? "🖱 顶边热区：菜单栏已可见 ⇒ 停止顶边外推（v3.108.207）"
                    : "🖱 顶边热区：菜单栏被隐藏（原生全屏）⇒ 启用顶边外推（v3.108.207）");
    }
    return visible;
}

// Sets `readable` only to false, so the caller must pass it in as true. An entry without a layer
// counts as layer 0 and one without bounds is passed over, so neither can match.
bool MacDisplayInputApplier::scanMenuBar(bool& readable) {
    const auto windows = env_.windows ? env_.windows->onScreenWindows() : std::nullopt;
    if (!windows) {
        readable = false;
        return true;
    }
    for (const auto& w : *windows) {
        if (w.layer.value_or(0) == 24 && w.ownerName == "Window Server" && w.bounds && w.bounds->width > 100 &&
            w.bounds->height > 0) {
            return true;
        }
    }
    return false;
}

// --- scroll state ---

void MacDisplayInputApplier::setScrollGesture(bool active, float dy, std::optional<Point> origin) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    scrollGestureActive_ = active;
    // A NaN or infinite value becomes 0 here, so it never reaches the comparisons of the edge
    // guards.
    scrollGestureDY_ = std::isfinite(dy) ? dy : 0;
    scrollGestureOriginPoint_ = origin;
}

// Changes one field and passes the other two back. The lock is held from reading them until they
// are written, so a setter on another thread cannot be undone by stale values;
// `setScrollGesture()` then takes it a second time.
void MacDisplayInputApplier::setScrollGestureActive(bool active) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    setScrollGesture(active, scrollGestureDY_, scrollGestureOriginPoint_);
}

void MacDisplayInputApplier::setScrollGestureDY(float dy) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    setScrollGesture(scrollGestureActive_, dy, scrollGestureOriginPoint_);
}

// Passing nothing clears the origin, after which `movePointer()` gives the edge guards no
// distances.
void MacDisplayInputApplier::setScrollGestureOriginPoint(std::optional<Point> origin) {
    std::lock_guard lock(DisplayInputContext::inputLock());
    setScrollGesture(scrollGestureActive_, scrollGestureDY_, origin);
}

bool MacDisplayInputApplier::scrollGestureActive() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return scrollGestureActive_;
}

float MacDisplayInputApplier::scrollGestureDY() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return scrollGestureDY_;
}

std::optional<Point> MacDisplayInputApplier::scrollGestureOriginPoint() const {
    std::lock_guard lock(DisplayInputContext::inputLock());
    return scrollGestureOriginPoint_;
}
