#include "platform/linux/x11/X11PointerEventSink.h"

#include <cmath>

namespace platform::x11 {

std::shared_ptr<X11PointerEventSink> X11PointerEventSink::open(
    std::shared_ptr<X11Displays> displays, const std::string& name, std::string* reason, XApi& api) {
    if (!displays) {
        if (reason != nullptr) *reason = "no displays";
        return nullptr;
    }
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    return std::shared_ptr<X11PointerEventSink>(
        new X11PointerEventSink(std::move(displays), std::move(connection), api));
}

X11PointerEventSink::X11PointerEventSink(std::shared_ptr<X11Displays> displays,
                                         std::unique_ptr<XConnection> connection, XApi& api)
    : displays_(std::move(displays)),
      connection_(std::move(connection)),
      api_(api),
      root_(api_.defaultRootWindow(*connection_)),
      hasXTest_(api_.hasXTest(*connection_)) {}

unsigned int X11PointerEventSink::xButton(int button) {
    return button == 1 ? 3u : button == 2 ? 2u : 1u;
}

bool X11PointerEventSink::post(const MouseEvent& event) {
    if (!hasXTest_) return false;
    if (!std::isfinite(event.location.x) || !std::isfinite(event.location.y)) return false;
    const auto [ox, oy] = displays_->mainRootOrigin();
    const int x = static_cast<int>(std::lround(event.location.x)) + ox;
    const int y = static_cast<int>(std::lround(event.location.y)) + oy;
    std::lock_guard lock(mutex_);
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

bool X11PointerEventSink::warpCursor(Point global) {
    if (!std::isfinite(global.x) || !std::isfinite(global.y)) return false;
    const auto [ox, oy] = displays_->mainRootOrigin();
    const int x = static_cast<int>(std::lround(global.x)) + ox;
    const int y = static_cast<int>(std::lround(global.y)) + oy;
    std::lock_guard lock(mutex_);
    return api_.warpPointer(*connection_, root_, x, y);
}

bool X11PointerEventSink::postToProcess(const MouseEvent& event, int) {
    return post(event);
}

std::optional<Point> X11PointerEventSink::cursorLocation() {
    const auto [ox, oy] = displays_->mainRootOrigin();
    std::lock_guard lock(mutex_);
    const auto state = api_.queryPointer(*connection_, root_);
    if (!state) return std::nullopt;
    return Point{double(state->rootX - ox), double(state->rootY - oy)};
}

uint64_t X11PointerEventSink::modifierFlags() {
    std::optional<XPointerState> state;
    {
        std::lock_guard lock(mutex_);
        state = api_.queryPointer(*connection_, root_);
    }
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
