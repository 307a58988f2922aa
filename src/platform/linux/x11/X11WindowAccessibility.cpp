/*
 * Answers accessibility questions by reading window properties through the `XApi` it is given, and
 * carries out changes by sending client messages to the root window for the window manager to act
 * on. An element handle is a bare window id, or a pid or window id with a tag in its high bits, so
 * the entry points test or strip those bits before they use the id. One mutex guards the
 * connection: the public methods that talk to the server take it, and the private helpers count on
 * it being held. Position and size writes then poll the frame until the request shows or a time
 * limit ends.
 */
#include "platform/linux/x11/X11WindowAccessibility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform::x11 {

namespace {
// Far deeper than any real tree; a loop in a broken one ends here.
constexpr int kMaxDepth = 64;
// _NET_ACTIVE_WINDOW's source indication for a pager, which window managers always honour.
constexpr long kSourcePager = 2;
// Masks every button tag at once: `h & kButtonBits` tells a button from its window, and `h &
// ~kButtonBits` gives the window back.
constexpr uint64_t kButtonBits = X11WindowAccessibility::kCloseButton | X11WindowAccessibility::kMinimizeButton |
                                 X11WindowAccessibility::kFullScreenButton | X11WindowAccessibility::kZoomButton;
// _NET_MOVERESIZE_WINDOW: north-west gravity, which fields are set, and the pager as source.
constexpr long kNorthWest = 1;
// Gravity sits in the low byte, the field flags in bits 8 to 11 and the source from bit 12 up. A
// move is thus 1 + 256 + 512 + 8192 = 8961, and the window manager leaves the size alone because
// its flags are clear.
constexpr long kSetX = 1 << 8, kSetY = 1 << 9, kSetWidth = 1 << 10, kSetHeight = 1 << 11;
constexpr long kFromPager = 2 << 12;
// _NET_WM_STATE actions and ICCCM's iconic state.
constexpr long kStateRemove = 0, kStateAdd = 1, kStateToggle = 2;
constexpr long kIconicState = 3;
// The window manager applies a move or resize on its own time: a write waits this long at most
// for the frame to show it, so that a read right after it sees what the window accepted.
constexpr auto kSettleLimit = std::chrono::milliseconds(300);
constexpr auto kSettlePoll = std::chrono::milliseconds(5);
}  // namespace

// Without displays it fails before any connection is made; a failed connection leaves its own text
// in `reason`. The `api` reference is kept, so it must outlive the returned object.
std::shared_ptr<X11WindowAccessibility> X11WindowAccessibility::open(std::shared_ptr<X11Displays> displays,
                                                                     const std::string& name, std::string* reason,
                                                                     XApi& api) {
    if (!displays) {
        if (reason != nullptr) *reason = "no displays";
        return nullptr;
    }
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    // The constructor is private, which `make_shared` cannot reach, hence the plain `new`.
    return std::shared_ptr<X11WindowAccessibility>(
        new X11WindowAccessibility(std::move(displays), std::move(connection), api));
}

// `root_` is read through the `connection_` member, as the parameter has been moved from by then.
// This relies on the header declaring `connection_` and `api_` before `root_`.
X11WindowAccessibility::X11WindowAccessibility(std::shared_ptr<X11Displays> displays,
                                               std::unique_ptr<XConnection> connection, XApi& api)
    : displays_(std::move(displays)),
      connection_(std::move(connection)),
      api_(api),
      root_(api_.defaultRootWindow(*connection_)) {}

XId X11WindowAccessibility::atom(const char* name) { return api_.internAtom(*connection_, name, false); }

// Walks down from the root one child at a time until no child holds the point. If not even a first
// child is found, the point is on the bare root and there is no element.
std::optional<AccessibleElement> X11WindowAccessibility::elementAtPoint(Point global) {
    // Converting NaN or an infinity to int is undefined, so such points are turned away first.
    if (!std::isfinite(global.x) || !std::isfinite(global.y)) return std::nullopt;
    const auto [ox, oy] = displays_->mainRootOrigin();
    // Floor rather than truncation keeps points left of or above the origin on the right pixel:
    // -0.5 becomes -1, not 0. The main display's origin then turns the global point into a root
    // one.
    const int x = static_cast<int>(std::floor(global.x)) + ox;
    const int y = static_cast<int>(std::floor(global.y)) + oy;
    std::lock_guard lock(mutex_);
    XId current = root_;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const auto child = api_.childAt(*connection_, current, x, y);
        if (!child) break;
        current = *child;
    }
    if (current == root_) return std::nullopt;
    return AccessibleElement{current};
}

// The geometry read tells a window that is gone (no role) from one that merely lacks WM_STATE,
// which is an "AXGroup".
std::optional<std::string> X11WindowAccessibility::role(AccessibleElement element) {
    std::lock_guard lock(mutex_);
    if (element.handle == root_) return "AXDesktop";
    if (!api_.geometry(*connection_, element.handle)) return std::nullopt;
    return api_.hasProperty(*connection_, element.handle, atom("WM_STATE")) ? "AXWindow" : "AXGroup";
}

std::optional<std::string> X11WindowAccessibility::description(AccessibleElement) {
    // X windows carry no accessibility description; titles are not one and stay out of logs.
    return std::nullopt;
}

std::optional<AccessibleElement> X11WindowAccessibility::window(AccessibleElement) {
    // No window attribute on X: the climb through the parents finds the managed client.
    return std::nullopt;
}

std::optional<AccessibleElement> X11WindowAccessibility::parent(AccessibleElement element) {
    std::lock_guard lock(mutex_);
    const auto up = api_.parentOf(*connection_, element.handle);
    if (!up) return std::nullopt;
    return AccessibleElement{*up};
}

// An app element carries its pid in the low 32 bits and needs no question to the server. A button
// answers with the pid of the window it belongs to.
WindowAccessibility::PidResult X11WindowAccessibility::pid(AccessibleElement element) {
    if ((element.handle & kAppBit) != 0 && (element.handle & kButtonBits) == 0) {
        return {0, static_cast<int>(element.handle & 0xffffffffu)};
    }
    std::lock_guard lock(mutex_);
    const auto items = api_.cardinalProperty(*connection_, element.handle & ~kButtonBits, atom("_NET_WM_PID"));
    if (items.empty()) return {kNoPidError, 0};
    return {0, static_cast<int>(items[0])};
}

// A window may list several types in order of preference; one dock or desktop type anywhere in the
// list is enough.
bool X11WindowAccessibility::isDesktopChrome(AccessibleElement window) {
    std::lock_guard lock(mutex_);
    const XId dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    const XId desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (const auto type : api_.cardinalProperty(*connection_, window.handle, atom("_NET_WM_WINDOW_TYPE"))) {
        if (type == dock || type == desktop) return true;
    }
    return false;
}

// Takes the lock itself, so a caller must not hold it. True means that the request was sent, not
// that the window manager has raised the window.
bool X11WindowAccessibility::raise(AccessibleElement window) {
    std::lock_guard lock(mutex_);
    return api_.sendRootClientMessage(*connection_, window.handle, atom("_NET_ACTIVE_WINDOW"), {kSourcePager, 0, 0});
}

// Takes the first client of the pid that has a non-empty class; one without a class does not end
// the search, as a later window of the same process may have it.
std::optional<AccessibleApplication> X11WindowAccessibility::applicationForPid(int pid) {
    std::lock_guard lock(mutex_);
    const XId pidAtom = atom("_NET_WM_PID");
    for (const auto client : api_.cardinalProperty(*connection_, root_, atom("_NET_CLIENT_LIST"))) {
        const auto owner = api_.cardinalProperty(*connection_, client, pidAtom);
        if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
        const auto klass = api_.windowClass(*connection_, client);
        if (klass && !klass->second.empty()) return AccessibleApplication{pid, klass->second};
    }
    return std::nullopt;
}

bool X11WindowAccessibility::activate(const AccessibleApplication& app, bool) {
    // X has no application to activate: the window raise already made the window manager
    // focus the client, and its other windows keep their places.
    return app.pid != 0;
}

// The step through uint32_t stops sign extension: pid -1 becomes 0xffffffff in the low half, where
// a direct widening would also set the button and system-wide bits.
AccessibleElement X11WindowAccessibility::applicationElement(int pid) {
    return {kAppBit | static_cast<uint64_t>(static_cast<uint32_t>(pid))};
}

AccessibleElement X11WindowAccessibility::systemWideElement() { return {kSystemWide}; }

// The pid's clients front to back, docks and desktops left out. The order matters to
// `copyAttribute`, which takes the first one as the topmost window.
std::vector<XId> X11WindowAccessibility::clientsOf(int pid) {
    const XId pidAtom = atom("_NET_WM_PID");
    const XId typeAtom = atom("_NET_WM_WINDOW_TYPE");
    const XId dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    const XId desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    auto stacking = api_.cardinalProperty(*connection_, root_, atom("_NET_CLIENT_LIST_STACKING"));
    // Without a stacking list the plain client list stands in. That one is in mapping order, so
    // walking it backwards gives the newest window first.
    if (stacking.empty()) stacking = api_.cardinalProperty(*connection_, root_, atom("_NET_CLIENT_LIST"));
    std::vector<XId> out;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {  // stored bottom to top
        const auto owner = api_.cardinalProperty(*connection_, *it, pidAtom);
        if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
        const auto types = api_.cardinalProperty(*connection_, *it, typeAtom);
        if (std::find(types.begin(), types.end(), dock) != types.end() ||
            std::find(types.begin(), types.end(), desktop) != types.end()) {
            continue;
        }
        out.push_back(*it);
    }
    return out;
}

// A window without the property gives an empty list and so counts as not having the state.
bool X11WindowAccessibility::hasState(XId window, const char* state) {
    const auto states = api_.cardinalProperty(*connection_, window, atom("_NET_WM_STATE"));
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

bool X11WindowAccessibility::allows(XId window, const char* action) {
    const XId allowed = atom("_NET_WM_ALLOWED_ACTIONS");
    // A window manager that does not say what it allows is taken to allow everything.
    if (!api_.hasProperty(*connection_, window, allowed)) return true;
    // The property exists here, so an empty list means that nothing is allowed, unlike a missing
    // property above.
    const auto actions = api_.cardinalProperty(*connection_, window, allowed);
    return std::find(actions.begin(), actions.end(), atom(action)) != actions.end();
}

// The outer frame in global coordinates, or nothing when the window is gone. `setAttribute`
// reverses both steps, the origin and the extents, so a frame read here can be written back.
std::optional<Rect> X11WindowAccessibility::frameOf(XId window) {
    const auto g = api_.geometry(*connection_, window);
    if (!g) return std::nullopt;
    auto extents = api_.cardinalProperty(*connection_, window, atom("_NET_FRAME_EXTENTS"));
    // Missing extents become zeros, and the frame is then the client area itself. With extents 4,
    // 4, 30, 4 a client of 800 x 600 at (104, 130) has the frame 808 x 634 at (100, 100), for a
    // main origin of (0, 0).
    extents.resize(4, 0);  // left, right, top, bottom
    const auto [ox, oy] = displays_->mainRootOrigin();
    return Rect{static_cast<double>(g->x - static_cast<long>(extents[0]) - ox),
                static_cast<double>(g->y - static_cast<long>(extents[2]) - oy),
                static_cast<double>(g->width + static_cast<long>(extents[0] + extents[1])),
                static_cast<double>(g->height + static_cast<long>(extents[2] + extents[3]))};
}

// One message can change two states together, which lets both maximise directions switch in a
// single step. A zero in the second place means that there is only one.
bool X11WindowAccessibility::changeState(XId window, long action, const char* first, const char* second) {
    return api_.sendRootClientMessage(
        *connection_, window, atom("_NET_WM_STATE"),
        {action, static_cast<long>(atom(first)), second ? static_cast<long>(atom(second)) : 0L, kSourcePager});
}

// The kinds of handle are told apart in a fixed order: system-wide, app, then button or window.
// The tagged ones must be gone before the rest of the handle is used as a window id.
AttributeRead X11WindowAccessibility::copyAttribute(AccessibleElement element, std::string_view attribute) {
    std::lock_guard lock(mutex_);
    const uint64_t h = element.handle;
    if (h == kSystemWide) {
        if (attribute == "AXFocusedApplication") {
            const auto active = api_.cardinalProperty(*connection_, root_, atom("_NET_ACTIVE_WINDOW"));
            if (active.empty() || active[0] == 0) return {ax_error::noValue, std::nullopt};
            const auto owner = api_.cardinalProperty(*connection_, active[0], atom("_NET_WM_PID"));
            if (owner.empty()) return {ax_error::noValue, std::nullopt};
            // The same form of handle that `applicationElement` builds, so the result can be
            // passed straight back in to ask for the app's windows.
            return {0, AttributeValue{AccessibleElement{kAppBit | owner[0]}}};
        }
        return {ax_error::attributeUnsupported, std::nullopt};
    }
    if ((h & kAppBit) != 0 && (h & kButtonBits) == 0) {
        const int pid = static_cast<int>(h & 0xffffffffu);
        const auto clients = clientsOf(pid);
        if (attribute == "AXWindows") {
            std::vector<AccessibleElement> list;
            for (const auto c : clients) list.push_back({c});
            return {0, AttributeValue{list}};
        }
        if (attribute == "AXFocusedWindow") {
            const auto active = api_.cardinalProperty(*connection_, root_, atom("_NET_ACTIVE_WINDOW"));
            // The active window counts only if it is one of this app's listed clients. When
            // another app is active, or a dock of this one, the topmost client is the answer.
            if (!active.empty() && std::find(clients.begin(), clients.end(), active[0]) != clients.end()) {
                return {0, AttributeValue{AccessibleElement{active[0]}}};
            }
            if (clients.empty()) return {ax_error::noValue, std::nullopt};
            return {0, AttributeValue{AccessibleElement{clients.front()}}};
        }
        if (attribute == "AXRole") return {0, AttributeValue{std::string("AXApplication")}};
        return {ax_error::attributeUnsupported, std::nullopt};
    }
    const XId window = h & ~kButtonBits;
    // This read serves as a test that the window still exists. Without it a gone window would look
    // like one with missing properties and report `noValue` or false.
    if (!api_.geometry(*connection_, window)) return {ax_error::invalidUIElement, std::nullopt};
    if ((h & kButtonBits) != 0) {
        if (attribute == "AXRole") return {0, AttributeValue{std::string("AXButton")}};
        return {ax_error::attributeUnsupported, std::nullopt};
    }
    if (attribute == "AXPosition" || attribute == "AXSize" || attribute == "AXFrame") {
        const auto frame = frameOf(window);
        if (!frame) return {ax_error::invalidUIElement, std::nullopt};
        if (attribute == "AXPosition") return {0, AttributeValue{Point{frame->x, frame->y}}};
        if (attribute == "AXSize") return {0, AttributeValue{Size{frame->width, frame->height}}};
        return {0, AttributeValue{*frame}};
    }
    if (attribute == "AXFullScreen") return {0, AttributeValue{hasState(window, "_NET_WM_STATE_FULLSCREEN")}};
    if (attribute == "AXMinimized") return {0, AttributeValue{hasState(window, "_NET_WM_STATE_HIDDEN")}};
    if (attribute == "AXRole") {
        return {0, AttributeValue{
                       std::string(api_.hasProperty(*connection_, window, atom("WM_STATE")) ? "AXWindow" : "AXGroup")}};
    }
    // WM_CLASS instance and class: what tells one program's windows apart on X, read where
    // a Mac window's role and subrole would be.
    if (attribute == kClassInstanceAttribute || attribute == kClassNameAttribute) {
        const auto klass = api_.windowClass(*connection_, window);
        if (!klass) return {ax_error::noValue, std::nullopt};
        return {0, AttributeValue{attribute == kClassInstanceAttribute ? klass->first : klass->second}};
    }
    if (attribute == "AXTitle") {
        // _NET_WM_NAME is the UTF-8 title of EWMH; the older WM_NAME is asked only when that one
        // is missing.
        auto title = api_.textProperty(*connection_, window, atom("_NET_WM_NAME"));
        if (!title) title = api_.textProperty(*connection_, window, atom("WM_NAME"));
        if (!title) return {ax_error::noValue, std::nullopt};
        return {0, AttributeValue{*title}};
    }
    struct Button {
        std::string_view attribute;
        const char* action;
        uint64_t bit;
    };
    // Each button exists only while the window manager allows its action. Its handle is the window
    // id with one bit added: window 0x1400003 has the close button 0x1000001400003, from which the
    // mask gives 0x1400003 back.
    for (const auto& b : {Button{"AXCloseButton", "_NET_WM_ACTION_CLOSE", kCloseButton},
                          Button{"AXMinimizeButton", "_NET_WM_ACTION_MINIMIZE", kMinimizeButton},
                          Button{"AXFullScreenButton", "_NET_WM_ACTION_FULLSCREEN", kFullScreenButton},
                          Button{"AXZoomButton", "_NET_WM_ACTION_MAXIMIZE_HORZ", kZoomButton}}) {
        if (attribute != b.attribute) continue;
        if (!allows(window, b.action)) return {ax_error::noValue, std::nullopt};
        return {0, AttributeValue{AccessibleElement{window | b.bit}}};
    }
    return {ax_error::attributeUnsupported, std::nullopt};
}

// Only bare windows can be written. Reading the frame first catches a window that is gone, and
// `success` means that the message was sent: the window manager may still settle on another place
// or size.
int X11WindowAccessibility::setAttribute(AccessibleElement element, std::string_view attribute,
                                         const AttributeValue& value) {
    std::lock_guard lock(mutex_);
    const uint64_t h = element.handle;
    if ((h & (kAppBit | kButtonBits | kSystemWide)) != 0) return ax_error::attributeUnsupported;
    const XId window = h;
    const auto frame = frameOf(window);
    if (!frame) return ax_error::invalidUIElement;
    const XId moveResize = atom("_NET_MOVERESIZE_WINDOW");
    if (attribute == "AXPosition") {
        const auto* p = std::get_if<Point>(&value);
        if (p == nullptr || !std::isfinite(p->x) || !std::isfinite(p->y)) return ax_error::illegalArgument;
        const auto [ox, oy] = displays_->mainRootOrigin();
        // At north-west gravity the frame's outer corner lands on the point.
        const bool sent = api_.sendRootClientMessage(
            *connection_, window, moveResize,
            {kNorthWest | kSetX | kSetY | kFromPager, std::lround(p->x) + ox, std::lround(p->y) + oy, 0, 0});
        if (!sent) return ax_error::cannotComplete;
        // Compares rounded values because whole pixels were sent: a request for 10.4 is met by a
        // frame at 10. If the window manager picks another place the wait runs to its limit, and
        // the write still counts as done.
        settle(window, [&](const Rect& f) {
            return std::lround(f.x) == std::lround(p->x) && std::lround(f.y) == std::lround(p->y);
        });
        return ax_error::success;
    }
    if (attribute == "AXSize") {
        const auto* s = std::get_if<Size>(&value);
        if (s == nullptr || !std::isfinite(s->width) || !std::isfinite(s->height)) return ax_error::illegalArgument;
        // The caller gives the size of the frame but the message sets that of the client, so the
        // borders come off first. A frame of 808 x 634 with extents 4, 4, 30, 4 asks for 800 x
        // 600; the lower bound of 1 is there because X has no windows of zero size.
        auto extents = api_.cardinalProperty(*connection_, window, atom("_NET_FRAME_EXTENTS"));
        extents.resize(4, 0);
        const long width = std::max(1L, std::lround(s->width) - static_cast<long>(extents[0] + extents[1]));
        const long height = std::max(1L, std::lround(s->height) - static_cast<long>(extents[2] + extents[3]));
        const bool sent = api_.sendRootClientMessage(
            *connection_, window, moveResize, {kNorthWest | kSetWidth | kSetHeight | kFromPager, 0, 0, width, height});
        if (!sent) return ax_error::cannotComplete;
        settle(window, [&](const Rect& f) {
            return std::lround(f.width) == std::lround(s->width) && std::lround(f.height) == std::lround(s->height);
        });
        return ax_error::success;
    }
    if (attribute == "AXFullScreen" || attribute == "AXMinimized") {
        const auto* b = std::get_if<bool>(&value);
        if (b == nullptr) return ax_error::illegalArgument;
        // Minimising goes through ICCCM's WM_CHANGE_STATE, and activating the window brings it
        // back. None of these requests waits in `settle`, so a read straight afterwards may still
        // show the old state.
        bool sent = false;
        if (attribute == "AXFullScreen") {
            sent = changeState(window, *b ? kStateAdd : kStateRemove, "_NET_WM_STATE_FULLSCREEN");
        } else if (*b) {
            sent = api_.sendRootClientMessage(*connection_, window, atom("WM_CHANGE_STATE"), {kIconicState});
        } else {
            sent = api_.sendRootClientMessage(*connection_, window, atom("_NET_ACTIVE_WINDOW"), {kSourcePager, 0, 0});
        }
        return sent ? ax_error::success : ax_error::cannotComplete;
    }
    return ax_error::attributeUnsupported;
}

// Polls about 60 times at most, 5 ms apart within 300 ms, and stops early when the window is gone.
// The caller's lock stays held throughout, so other calls on this object wait too.
void X11WindowAccessibility::settle(XId window, const std::function<bool(const Rect&)>& applied) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = frameOf(window);
        if (!frame || applied(*frame)) return;
        std::this_thread::sleep_for(kSettlePoll);
    }
}

// No value means that the window is gone, while false means that it exists but the attribute
// cannot be written. The tagged elements have nothing to write.
std::optional<bool> X11WindowAccessibility::isAttributeSettable(AccessibleElement element, std::string_view attribute) {
    std::lock_guard lock(mutex_);
    const uint64_t h = element.handle;
    if ((h & (kAppBit | kButtonBits | kSystemWide)) != 0) return false;
    if (!api_.geometry(*connection_, h)) return std::nullopt;
    if (attribute == "AXPosition") return allows(h, "_NET_WM_ACTION_MOVE");
    if (attribute == "AXSize") return allows(h, "_NET_WM_ACTION_RESIZE");
    if (attribute == "AXFullScreen") return allows(h, "_NET_WM_ACTION_FULLSCREEN");
    if (attribute == "AXMinimized") return allows(h, "_NET_WM_ACTION_MINIMIZE");
    return false;
}

// A bare window knows only "AXRaise" and a button only "AXPress". App and system-wide elements
// have no actions.
int X11WindowAccessibility::performAction(AccessibleElement element, std::string_view action) {
    const uint64_t h = element.handle;
    if ((h & (kAppBit | kSystemWide)) != 0 && (h & kButtonBits) == 0) return ax_error::actionUnsupported;
    const XId window = h & ~kButtonBits;
    {
        // The lock is held for this check alone: `raise` below takes it again, and a std::mutex
        // locked twice by one thread would deadlock.
        std::lock_guard lock(mutex_);
        if (!api_.geometry(*connection_, window)) return ax_error::invalidUIElement;
    }
    if ((h & kButtonBits) == 0) {
        if (action != "AXRaise") return ax_error::actionUnsupported;
        return raise({window}) ? ax_error::success : ax_error::cannotComplete;
    }
    if (action != "AXPress") return ax_error::actionUnsupported;
    std::lock_guard lock(mutex_);
    bool sent = false;
    if ((h & kCloseButton) != 0) {
        // This message has the timestamp first and the source second, the other way round from
        // _NET_ACTIVE_WINDOW.
        sent = api_.sendRootClientMessage(*connection_, window, atom("_NET_CLOSE_WINDOW"), {0, kSourcePager});
    } else if ((h & kMinimizeButton) != 0) {
        sent = api_.sendRootClientMessage(*connection_, window, atom("WM_CHANGE_STATE"), {kIconicState});
    } else if ((h & kFullScreenButton) != 0) {
        sent = changeState(window, kStateToggle, "_NET_WM_STATE_FULLSCREEN");
    } else {
        // Only the zoom bit is left here. Both directions go in one message, so a press maximises
        // fully and the next one restores the window.
        sent = changeState(window, kStateToggle, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    return sent ? ax_error::success : ax_error::cannotComplete;
}

}  // namespace platform::x11
