/*
 * Turns mouse, scroll and warp calls into requests on one X connection, and reads the pointer's
 * place and modifier state back from it. Global points become root pixels by adding the main
 * display's origin, and positions read back have it taken off again. One mutex covers the
 * connection's requests together with the scroll state. Scrolling keeps a pixel remainder per axis
 * between calls, which a gesture's start clears and its end settles, so the events of one gesture
 * must arrive in order.
 */
#include "platform/linux/x11/X11PointerEventSink.h"

#include <algorithm>
#include <cmath>

namespace platform::x11 {

std::shared_ptr<X11PointerEventSink> X11PointerEventSink::open(std::shared_ptr<X11Displays> displays,
                                                               const std::string& name, std::string* reason,
                                                               XApi& api) {
    if (!displays) {
        if (reason != nullptr) *reason = "no displays";
        return nullptr;
    }
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11PointerEventSink>(
        new X11PointerEventSink(std::move(displays), std::move(connection), api));
}

X11PointerEventSink::X11PointerEventSink(std::shared_ptr<X11Displays> displays, std::unique_ptr<XConnection> connection,
                                         XApi& api)
    : displays_(std::move(displays)),
      connection_(std::move(connection)),
      api_(api),
      root_(api_.defaultRootWindow(*connection_)),
      hasXTest_(api_.hasXTest(*connection_)) {}

unsigned int X11PointerEventSink::xButton(int button) { return button == 1 ? 3u : button == 2 ? 2u : 1u; }

bool X11PointerEventSink::post(const MouseEvent& event) {
    if (!hasXTest_) return false;
    // lround has no defined result for NaN or infinity, so such a point is refused before any
    // request goes out.
    if (!std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return false;
    const auto [ox, oy] = displays_->mainRootOrigin();
    // Rounding comes before the offset: 99.6 with an origin of 1920 gives 100 + 1920 = 2020.
    const int x = static_cast<int>(std::lround(event.location.x)) + ox;
    const int y = static_cast<int>(std::lround(event.location.y)) + oy;
    std::lock_guard lock(mutex_);
    // The motion goes first because a button event carries no position and takes effect where the
    // pointer is.
    bool ok = api_.testFakeMotion(*connection_, x, y);
    using T = MouseEventType;
    switch (event.type) {
        case T::leftMouseDown:
        case T::rightMouseDown:
        case T::otherMouseDown:
            ok = api_.testFakeButton(*connection_, xButton(event.button), true) && ok;
            break;
        case T::leftMouseUp:
        case T::rightMouseUp:
        case T::otherMouseUp:
            ok = api_.testFakeButton(*connection_, xButton(event.button), false) && ok;
            break;
        case T::mouseMoved:
        case T::leftMouseDragged:
        case T::rightMouseDragged:
        case T::otherMouseDragged:
            break;
    }
    api_.flush(*connection_);
    return ok;
}

void X11PointerEventSink::setPixelsPerDetent(double pixels) {
    std::lock_guard lock(mutex_);
    pixelsPerDetent_ = std::isfinite(pixels) && pixels >= 1 && pixels <= 1000 ? pixels : kDefaultPixelsPerDetent;
}

unsigned int X11PointerEventSink::wheelButton(bool vertical, bool positive) {
    if (vertical) return positive ? 4u : 5u;
    return positive ? 6u : 7u;
}

// Expects the caller to hold `mutex_` and to flush. One failed request does not end the burst, so
// a press is still followed by its release.
bool X11PointerEventSink::clickLocked(unsigned int button, int64_t count) {
    bool ok = true;
    for (int64_t i = 0; i < count; ++i) {
        ok = api_.testFakeButton(*connection_, button, true) && ok;
        ok = api_.testFakeButton(*connection_, button, false) && ok;
    }
    return ok;
}

bool X11PointerEventSink::postScroll(const ScrollEvent& event) {
    if (!hasXTest_) return false;
    // An end counts as one only if neither axis has an exact delta; the whole-number wheel fields
    // are not looked at here.
    const bool ending = (event.scrollPhase == 8 || event.momentumPhase == 8) && !event.fixedPointDeltaAxis1 &&
                        !event.fixedPointDeltaAxis2;
    const bool began = event.scrollPhase == 1 || event.momentumPhase == 1;
    std::lock_guard lock(mutex_);
    const double detent = pixelsPerDetent_;
    bool ok = true;
    bool posted = false;
    if (ending) {
        // What is left of the gesture: half a detent or more is one click, less is dropped.
        for (const bool vertical : {true, false}) {
            double& rest = vertical ? remainderVertical_ : remainderHorizontal_;
            // With a detent of 50, a rest of 25 gives one click and 24 gives none; either way the
            // axis is at 0 for the next gesture.
            if (std::fabs(rest) >= detent / 2) {
                ok = clickLocked(wheelButton(vertical, rest > 0), 1) && ok;
                posted = true;
            }
            rest = 0;
        }
    } else {
        if (began) {
            remainderVertical_ = 0;
            remainderHorizontal_ = 0;
        }
        // An exact delta wins over the whole one even when it is 0. A value that is not finite is
        // skipped, since once added it would spoil the remainder for the events that follow.
        const auto add = [](double& rest, std::optional<double> exact, int32_t whole) {
            const double v = exact ? *exact : static_cast<double>(whole);
            if (std::isfinite(v)) rest += v;
        };
        add(remainderVertical_, event.fixedPointDeltaAxis1, event.wheel1);
        add(remainderHorizontal_, event.fixedPointDeltaAxis2, event.wheel2);
        for (const bool vertical : {true, false}) {
            double& rest = vertical ? remainderVertical_ : remainderHorizontal_;
            // A burst is bounded; what it cannot carry is dropped rather than replayed later.
            const double clicks = std::clamp(std::trunc(rest / detent), -1000.0, 1000.0);
            // A rest of 130 at a detent of 50 gives trunc(2.6) = 2 clicks and leaves 30; -130
            // gives -2 and leaves -30, as trunc rounds toward zero.
            if (clicks == 0) continue;
            // After a capped burst at most one detent is kept: 60000 pixels at 50 send 1000
            // clicks, and the 10000 left shrink to 50.
            rest = std::clamp(rest - clicks * detent, -detent, detent);
            ok = clickLocked(wheelButton(vertical, clicks > 0), static_cast<int64_t>(std::fabs(clicks))) && ok;
            posted = true;
        }
    }
    if (posted) api_.flush(*connection_);
    return ok;
}

bool X11PointerEventSink::warpCursor(Point global) {
    if (!std::isfinite(global.x) || !std::isfinite(global.y)) return false;
    const auto [ox, oy] = displays_->mainRootOrigin();
    const int x = static_cast<int>(std::lround(global.x)) + ox;
    const int y = static_cast<int>(std::lround(global.y)) + oy;
    std::lock_guard lock(mutex_);
    return api_.warpPointer(*connection_, root_, x, y);
}

bool X11PointerEventSink::postToProcess(const MouseEvent& event, int) { return post(event); }

std::optional<Point> X11PointerEventSink::cursorLocation() {
    const auto [ox, oy] = displays_->mainRootOrigin();
    std::lock_guard lock(mutex_);
    const auto state = api_.queryPointer(*connection_, root_);
    if (!state) return std::nullopt;
    // The inverse of the shift in `post`: a root x of 2020 with an origin of 1920 is reported as
    // 100.
    return Point{double(state->rootX - ox), double(state->rootY - oy)};
}

uint64_t X11PointerEventSink::modifierFlags() {
    std::optional<XPointerState> state;
    {
        std::lock_guard lock(mutex_);
        state = api_.queryPointer(*connection_, root_);
    }
    // A failed query reads the same as no modifier held.
    if (!state) return 0;
    uint64_t flags = 0;
    if (state->mask & XMask::lock) flags |= ModifierFlag::capsLock;
    if (state->mask & XMask::shift) flags |= ModifierFlag::shift;
    if (state->mask & XMask::control) flags |= ModifierFlag::control;
    if (state->mask & XMask::mod1) flags |= ModifierFlag::option;
    if (state->mask & XMask::mod4) flags |= ModifierFlag::command;
    return flags;
}

}  // namespace platform::x11
