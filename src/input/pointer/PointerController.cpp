#include "input/pointer/PointerController.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/MacTouchScroll.h"
#include "platform/Files.h"
#include "platform/IdleStandIns.h"

using platform::MouseEventType;
using platform::Point;

namespace {

constexpr double kTickInterval = 1.0 / 120.0;
constexpr double kDeltaLimit = 10'000;
constexpr double kReleaseDelay = 0.05;
constexpr double kAnchorRadius = 4;
constexpr double kStuckLeftAfter = 0.25;
constexpr int kMaxClimb = 12;

std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == s.npos) return {};
    const auto last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

MouseEventType downType(uint8_t button) {
    return button == 1   ? MouseEventType::rightMouseDown
           : button == 2 ? MouseEventType::otherMouseDown
                         : MouseEventType::leftMouseDown;
}
MouseEventType upType(uint8_t button) {
    return button == 1   ? MouseEventType::rightMouseUp
           : button == 2 ? MouseEventType::otherMouseUp
                         : MouseEventType::leftMouseUp;
}

}  // namespace

std::shared_ptr<PointerController> PointerController::make(Environment environment) {
    return std::shared_ptr<PointerController>(new PointerController(std::move(environment)));
}

PointerController::PointerController(Environment environment)
    : env_(std::move(environment)),
      guard_(env_.edgeGuard ? *env_.edgeGuard : edgeGuard()),
      emitterQueue_(env_.executor->makeSerialQueue("com.lumaro.pointer", platform::Priority::userInteractive)),
      clickQueue_(env_.executor->makeSerialQueue("com.lumaro.click", platform::Priority::standard)),
      clickProbeQueue_(env_.executor->makeSerialQueue("com.lumaro.pointer.clickprobe", platform::Priority::utility)) {
    idle_stand_ins::noteIfMissing(env_.windowGrab, "PointerController.windowGrab");
    if (!env_.windowGrab) env_.windowGrab = std::make_shared<IdleWindowGrab>();
    if (env_.ownPid == 0) env_.ownPid = static_cast<int>(getpid());
    auto idle = std::make_shared<NoScrollNeighbours>();
    idle_stand_ins::noteIfMissing(env_.activity, "PointerController.activity");
    if (!env_.activity) env_.activity = idle;
    idle_stand_ins::noteIfMissing(env_.displayInput, "PointerController.displayInput");
    if (!env_.displayInput) env_.displayInput = idle;
    idle_stand_ins::noteIfMissing(env_.mediaGesture, "PointerController.mediaGesture");
    if (!env_.mediaGesture) env_.mediaGesture = idle;
    // A part used on its own keeps a lock of its own; the app hands the touch scroll's.
    if (!env_.axisLock) env_.axisLock = std::make_shared<MacScrollAxisLock>(*env_.clock);
    noteScrollClock(env_.clock);
}

PointerController::~PointerController() {
    forgetScrollClock(env_.clock);
    {
        std::lock_guard lock(momentumLock_);
        if (momentumDelayWork_) momentumDelayWork_->cancel();
        if (momentumTimer_) momentumTimer_->cancel();
    }
    std::lock_guard lock(lock_);
    if (emitter_) emitter_->cancel();
    if (touchPumpTimer_) touchPumpTimer_->cancel();
}

// MARK: - Relative moves and play-out

void PointerController::move(float dx, float dy) {
    if (!trusted()) return;
    // A delta that is not a number would poison the filters and every later point.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const double now = env_.clock->uptime();
    const double s = static_cast<double>(sensitivity);
    const double sx = std::clamp(static_cast<double>(dx) * s, -kDeltaLimit, kDeltaLimit);
    const double sy = std::clamp(static_cast<double>(dy) * s, -kDeltaLimit, kDeltaLimit);
    if (!std::isfinite(sx) || !std::isfinite(sy)) return;
    {
        std::unique_lock lock(lock_);
        const double previous = lastMoveTime_;
        lastMoveTime_ = now;
        const auto delta = motion_.feed(sx, sy, now);
        if (!delta) return;
        Point base;
        if (!targetPosition_ || !(previous > 0) || now - previous > resyncIdleThreshold_) {
            // Asked without the lock would let a tick move the target under us; the cursor
            // read is one short round trip.
            const Point real = clampToDisplay(realCursor());
            if (!targetPosition_) {
                targetPosition_ = real;
                renderedPosition_ = real;
                base = real;
            } else if (std::hypot(targetPosition_->x - real.x, targetPosition_->y - real.y) >= resyncMinDrift_) {
                targetPosition_ = real;
                renderedPosition_ = real;
                base = real;
            } else {
                base = *targetPosition_;
            }
        } else {
            base = *targetPosition_;
        }
        targetPosition_ = clampToDisplay({base.x + delta->first, base.y + delta->second});
    }
    startEmitter();
}

void PointerController::startEmitter() {
    std::lock_guard lock(lock_);
    if (emitter_) return;
    lastTickTime_ = env_.clock->uptime();
    std::weak_ptr<PointerController> weak = weak_from_this();
    emitter_ = emitterQueue_->repeating(
        kTickInterval,
        [weak] {
            if (auto self = weak.lock()) self->tick();
        },
        0.0);
}

bool PointerController::emitterRunning() const {
    std::lock_guard lock(lock_);
    return emitter_.has_value();
}

void PointerController::tick() {
    const double now = env_.clock->uptime();
    std::unique_lock lock(lock_);
    if (!emitter_) return;  // stopped meanwhile; this run was already queued
    bool done = true;
    if (targetPosition_ && renderedPosition_) {
        double length = lastTickTime_ > 0 ? now - lastTickTime_ : kTickInterval;
        length = PointerMotionModel::clampFrame(length, 1.0 / 480.0, 1.0 / 30.0);
        lastTickTime_ = now;
        PointerMotionModel::Point target{targetPosition_->x, targetPosition_->y};
        PointerMotionModel::Point rendered{renderedPosition_->x, renderedPosition_->y};
        done = motion_.step(target, rendered, length, now);
        const Point p = clampToDisplay({rendered.x, rendered.y});
        targetPosition_ = Point{target.x, target.y};
        renderedPosition_ = p;
        virtualPosition_ = p;

        MouseEventType type = MouseEventType::mouseMoved;
        int button = 0;
        if (pressedButtons_.count(0)) {
            type = MouseEventType::leftMouseDragged;
        } else if (pressedButtons_.count(1)) {
            type = MouseEventType::rightMouseDragged;
            button = 1;
        } else if (pressedButtons_.count(2)) {
            type = MouseEventType::otherMouseDragged;
            button = 2;
        }
        // Right after a left press small play-out drift would turn a tap into a drag.
        const bool deadZone = leftDownAt_ > 0 && now - leftDownAt_ <= 0.05 && pressedButtons_.count(0) &&
                              clickAnchor_ && std::hypot(p.x - clickAnchor_->x, p.y - clickAnchor_->y) < kAnchorRadius;
        lock.unlock();
        if (!deadZone) post(type, p, button);
        if (!done) return;
        lock.lock();
    }
    if (emitter_) emitter_->cancel();
    emitter_.reset();
    lastTickTime_ = 0;
}

Point PointerController::clampToDisplay(Point p) {
    const auto main = env_.displays ? env_.displays->mainDisplay() : std::nullopt;
    const platform::Rect b = main ? main->bounds : platform::Rect{};
    const auto clampAxis = [this](double v, double origin, double extent) {
        const double lo = origin + guard_;
        double hi = origin + extent - 1 - guard_;
        if (lo >= hi) hi = lo;
        return std::min(std::max(v, lo), hi);
    };
    return {clampAxis(p.x, b.x, b.width), clampAxis(p.y, b.y, b.height)};
}

double PointerController::resolveEdgeGuard(const std::optional<std::string>& fileText, const char* env) {
    if (fileText) {
        if (const auto v = parseDouble(trimmed(*fileText)); v && std::isfinite(*v)) {
            return std::clamp(*v, 0.0, 50.0);
        }
    }
    if (env != nullptr) {
        if (const auto v = parseDouble(env); v && std::isfinite(*v)) return std::clamp(*v, 0.0, 50.0);
    }
    return 3;
}

double PointerController::edgeGuard() {
    static const double guard =
        resolveEdgeGuard(platform::files::readFile(LumaroGestureLog::directory() + "edge_guard", 4096),
                         std::getenv("LUMARO_EDGE_GUARD"));
    return guard;
}

std::optional<std::pair<float, float>> PointerController::normalizedCursorPosition() {
    std::optional<Point> p;
    {
        std::lock_guard lock(lock_);
        p = renderedPosition_;
    }
    if (!p) p = env_.sink->cursorLocation();
    if (!p) return std::nullopt;
    const auto main = env_.displays ? env_.displays->mainDisplay() : std::nullopt;
    if (!main || !(main->bounds.width > 0) || !(main->bounds.height > 0)) return std::nullopt;
    const auto& b = main->bounds;
    return std::pair{static_cast<float>(std::clamp((p->x - b.x) / b.width, 0.0, 1.0)),
                     static_cast<float>(std::clamp((p->y - b.y) / b.height, 0.0, 1.0))};
}

std::pair<float, float> PointerController::applyAcceleration(float dx, float dy, bool enabled) {
    const auto [x, y] = PointerMotionModel::accelerate(dx, dy, 1.0 / 60.0, enabled);
    return {static_cast<float>(x), static_cast<float>(y)};
}

void PointerController::resync() {
    std::lock_guard lock(lock_);
    resyncLocked();
}

void PointerController::resyncLocked() {
    virtualPosition_.reset();
    targetPosition_.reset();
    renderedPosition_.reset();
    clickAnchor_.reset();
    lastMoveTime_ = 0;
    motion_.reset();
}

void PointerController::cancelPointerGlide() {
    std::lock_guard lock(lock_);
    motion_.cancelGlide();
}

Point PointerController::realCursor() { return env_.sink->cursorLocation().value_or(Point{0, 0}); }

bool PointerController::post(MouseEventType type, Point at, int button, std::optional<int64_t> clickState) {
    platform::MouseEvent event;
    event.type = type;
    event.location = at;
    event.button = button;
    event.clickState = clickState;
    return env_.sink->post(event);
}

// MARK: - Buttons

std::string PointerController::modifierText(uint64_t flags) {
    using namespace platform::ModifierFlag;
    std::string out;
    if (flags & command) out += "⌘";
    if (flags & option) out += "⌥";
    if (flags & control) out += "⌃";
    if (flags & shift) out += "⇧";
    if (flags & function) out += "fn";
    return out.empty() ? "无" : out;
}

void PointerController::click(uint8_t rawButton, bool isDown) {
    if (!trusted()) return;
    // The hub's contract: 1 right, 2 the third button, every other number the left one.
    const uint8_t button = (rawButton == 1 || rawButton == 2) ? rawButton : 0;
    bool wasEmpty = false;
    bool leftStillDown = false;
    double earlierPress = 0;
    Point position;
    {
        std::lock_guard lock(lock_);
        wasEmpty = pressedButtons_.empty();
        if (isDown) {
            if (button == 0 && pressedButtons_.count(0)) {
                leftStillDown = true;
                earlierPress = leftDownAt_;
            }
            pressedButtons_.insert(button);
        } else {
            pressedButtons_.erase(button);
        }
        position = virtualPosition_ ? *virtualPosition_ : realCursor();
    }
    if (!isDown) {
        std::weak_ptr<PointerController> weak = weak_from_this();
        clickQueue_->asyncAfter(kReleaseDelay, [weak, button, position] {
            if (auto self = weak.lock()) self->delayedUp(button, position);
        });
        return;
    }
    {
        std::lock_guard lock(lock_);
        clickAnchor_ = position;
    }
    if (button != 0) {
        if (wasEmpty) post(MouseEventType::mouseMoved, position, 0);
        post(downType(button), position, button, 1);
        return;
    }
    const std::string modifiers = modifierText(env_.sink->modifierFlags());
    const double now = env_.clock->uptime();
    if (leftStillDown && earlierPress > 0 && now - earlierPress > kStuckLeftAfter) {
        LumaroGestureLog::write(
            "🖱 左键防粘键：距上次按下已超过 250ms 仍未收到 up ⇒ 先补发缺失的 up"
            "（系统真实光标处），再处理本次按下");
        {
            std::lock_guard lock(lock_);
            clickAnchor_.reset();
            leftDownAt_ = 0;
        }
        post(MouseEventType::leftMouseUp, realCursor(), 0, 1);
        std::lock_guard lock(lock_);
        clickAnchor_ = position;
    }
    post(MouseEventType::mouseMoved, position, 0);
    {
        std::lock_guard lock(lock_);
        leftDownAt_ = env_.clock->uptime();
    }
    post(MouseEventType::leftMouseDown, position, 0, 1);
    std::weak_ptr<PointerController> weak = weak_from_this();
    clickProbeQueue_->async([weak, position, modifiers] {
        if (auto self = weak.lock()) self->probe(position, modifiers);
    });
}

void PointerController::delayedUp(uint8_t button, Point captured) {
    Point at;
    {
        std::lock_guard lock(lock_);
        const Point point = virtualPosition_ ? *virtualPosition_ : captured;
        const auto anchor = clickAnchor_;
        clickAnchor_.reset();
        at = (anchor && std::hypot(point.x - anchor->x, point.y - anchor->y) < kAnchorRadius) ? *anchor : point;
        leftDownAt_ = 0;
    }
    post(upType(button), at, button, 1);
}

void PointerController::doubleClick() { multiClick(2); }

void PointerController::tripleClick() { multiClick(3); }

void PointerController::multiClick(int clicks) {
    if (!trusted()) return;
    Point position;
    {
        std::lock_guard lock(lock_);
        if (pressedButtons_.count(0)) return;
        position = virtualPosition_ ? *virtualPosition_ : realCursor();
    }
    post(MouseEventType::mouseMoved, position, 0);
    post(MouseEventType::leftMouseDown, position, 0, 1);
    std::weak_ptr<PointerController> weak = weak_from_this();
    // The rest of the sequence: up 1, down 2, up 2 (, down 3, up 3), 50 ms apart.
    for (int i = 1; i < clicks * 2; ++i) {
        const auto type = (i % 2 == 1) ? MouseEventType::leftMouseUp : MouseEventType::leftMouseDown;
        const int64_t state = i / 2 + 1;
        clickQueue_->asyncAfter(0.05 * i, [weak, type, position, state] {
            if (auto self = weak.lock()) self->post(type, position, 0, state);
        });
    }
}

void PointerController::attachTouchScroll(std::shared_ptr<MacTouchScroll> touchScroll) {
    std::lock_guard lock(touchScrollLock_);
    touchScroll_ = std::move(touchScroll);
}

void PointerController::stopTouchScroll() {
    std::shared_ptr<MacTouchScroll> touchScroll;
    {
        std::lock_guard lock(touchScrollLock_);
        touchScroll = touchScroll_;
    }
    if (touchScroll) touchScroll->stop();
}

void PointerController::releaseAll() {
    std::set<uint8_t> held;
    Point position;
    {
        std::lock_guard lock(lock_);
        held.swap(pressedButtons_);
        position = virtualPosition_ ? *virtualPosition_ : realCursor();
        touchScrollSessionActive_ = false;
        scrollExactX_ = scrollExactY_ = 0;
        scrollSentExactX_ = scrollSentExactY_ = 0;
        scrollSentIntX_ = scrollSentIntY_ = 0;
        scrollCount_ = 0;
        velocityX_ = velocityY_ = 0;
        touchAxisX_.reset();
        touchAxisY_.reset();
        touchTickOutputs_.clear();
        touchEndPending_ = false;
        touchStatsOpen_ = false;
    }
    for (const uint8_t button : held) post(upType(button), position, button, 1);
    cancelMomentum(false);
    std::weak_ptr<PointerController> weak = weak_from_this();
    emitterQueue_->async([weak] {
        if (auto self = weak.lock()) self->releaseScrollOnEmitter();
    });
    std::lock_guard lock(lock_);
    resyncLocked();
}

// MARK: - Probe and window raise

const std::set<std::string>& PointerController::nonActivatableBundleIDs() {
    static const std::set<std::string> ids{"com.apple.dock",          "com.apple.systemuiserver",
                                           "com.apple.controlcenter", "com.apple.notificationcenterui",
                                           "com.apple.WindowManager", "com.apple.Spotlight"};
    return ids;
}

void PointerController::probe(Point p, std::string modifiers) {
    LumaroGestureLog::write("点击落点：(" + whole(p.x) + "," + whole(p.y) + ") " + axHitDescription(p) + "｜修饰键 " +
                            modifiers);
    raiseWindowUnder(p);
}

std::string PointerController::axHitDescription(Point p) {
    if (env_.windowGrab->isOwnWindow(p)) return "自己的窗口（跳过 AX 命中）";
    if (!env_.accessibility) return "AX 命中失败";
    const auto element = env_.accessibility->elementAtPoint(p);
    if (!element) return "AX 命中失败";
    const std::string role = env_.accessibility->role(*element).value_or("?");
    const std::string desc = env_.accessibility->description(*element).value_or("");
    std::string out = "role=" + LumaroGestureLog::escaped(role);
    if (!desc.empty()) out += " desc=" + LumaroGestureLog::escaped(desc);
    return out;
}

void PointerController::raiseWindowUnder(Point p) {
    if (!trusted() || env_.windowGrab->isOwnWindow(p) || !env_.accessibility) return;
    auto& ax = *env_.accessibility;
    const auto element = ax.elementAtPoint(p);
    if (!element) return;

    std::optional<platform::AccessibleElement> window;
    std::string source;
    if (ax.role(*element) == "AXWindow") {
        window = element;
        source = "自身即窗口";
    } else if (const auto attribute = ax.window(*element)) {
        window = attribute;
        source = "AXWindow 属性";
    } else {
        auto current = *element;
        for (int level = 1; level <= kMaxClimb; ++level) {
            const auto up = ax.parent(current);
            if (!up) break;
            if (ax.role(*up) == "AXWindow") {
                window = up;
                source = "爬链 " + std::to_string(level) + " 层";
                break;
            }
            current = *up;
        }
    }
    if (!window) {
        std::string role = "?";
        if (!env_.windowGrab->isOwnWindow(p)) {
            if (const auto again = ax.elementAtPoint(p)) role = ax.role(*again).value_or("?");
        }
        LumaroGestureLog::write("点击置前：空转（落点不在窗口上，命中 " + LumaroGestureLog::escaped(role) + "）");
        return;
    }
    const auto owner = ax.pid(*window);
    if (owner.error != 0 || owner.pid == 0) {
        LumaroGestureLog::write("点击置前：空转（取 pid 失败 ret=" + std::to_string(owner.error) + "，来源 " + source +
                                "）");
        return;
    }
    const std::string role = LumaroGestureLog::escaped(ax.role(*window).value_or("AXWindow"));
    const std::string at = " @(" + whole(p.x) + "," + whole(p.y) + ") role=" + role;
    if (owner.pid == env_.ownPid) {
        std::weak_ptr<PointerController> weak = weak_from_this();
        const auto target = *window;
        env_.executor->mainQueue().async([weak, target] {
            if (auto self = weak.lock()) self->env_.accessibility->raise(target);
        });
        LumaroGestureLog::write("点击置前：抬窗（**自己的窗口** → 派回主线程）" + at + "｜来源 " + source);
        return;
    }
    const auto app = ax.applicationForPid(owner.pid);
    // Docks, panels and the desktop are the desktop's own furniture, like the system's apps.
    if (app && !app->bundleIdentifier.empty() && !nonActivatableBundleIDs().count(app->bundleIdentifier) &&
        !ax.isDesktopChrome(*window)) {
        ax.raise(*window);
        ax.activate(*app, true);
        LumaroGestureLog::write("点击置前：抬窗 " + LumaroGestureLog::escaped(app->bundleIdentifier) + at + "｜来源 " +
                                source);
        return;
    }
    LumaroGestureLog::write("点击置前：空转（命中 " + role + "，属系统进程不激活）｜来源 " + source);
}
