// The window-list reads, accessibility primitives and hot-zone geometry that the region
// classification, the menu-bar presses and the grab share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "input/system/MacWindowGrab.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;

namespace {

// The left and top edges belong to the rectangle, the right and bottom edges do not. With x 0 and
// width 100, x 0 and 99.9 are inside and 100 is outside, so two displays that share an edge never
// both claim a point on it.
bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Compared by exact string in the climb of isFileLike. The set is built on first use and then
// shared by reference.
const std::set<std::string>& fileRoles() {
    static const std::set<std::string> roles{"AXIcon", "AXCell", "AXRow", "AXOutlineRow", "AXListItem", "AXImageCell"};
    return roles;
}

// Both limits count the elements examined, the starting one included, so a limit of 8 allows at
// most 7 parent reads. They bound the number of cross-process calls and end a parent chain that
// loops.
constexpr int kWindowWalkLimit = 8;
constexpr int kFileWalkLimit = 6;

}  // namespace

// The object has to be owned by a shared_ptr. The queued work elsewhere in the class goes through
// weak_from_this, and without such an owner that pointer would be empty and the queued blocks
// would do nothing.
std::shared_ptr<MacWindowGrab> MacWindowGrab::make(Environment environment) {
    return std::shared_ptr<MacWindowGrab>(new MacWindowGrab(std::move(environment)));
}

// The queues are made from env_ and not from the parameter, which has been moved from by then.
// Members are initialised in declaration order, so env_ must stay declared before both queues.
// Window writes get the urgent priority, diagnostics the low one.
MacWindowGrab::MacWindowGrab(Environment environment)
    : env_(std::move(environment)),
      applyQueue_(env_.executor.makeSerialQueue(applyQueueLabel, platform::Priority::userInteractive)),
      probeQueue_(env_.executor.makeSerialQueue(probeQueueLabel, platform::Priority::utility)) {}

// There is no default case, which lets the compiler warn when a new handle has no name. The "?" is
// reached only by a value that is none of the cases.
const char* MacWindowGrab::name(Handle handle) {
    switch (handle) {
        case Handle::topLeft:
            return "topLeft";
        case Handle::top:
            return "top";
        case Handle::topRight:
            return "topRight";
        case Handle::left:
            return "left";
        case Handle::right:
            return "right";
        case Handle::bottomLeft:
            return "bottomLeft";
        case Handle::bottom:
            return "bottom";
        case Handle::bottomRight:
            return "bottomRight";
    }
    return "?";
}

void MacWindowGrab::log(const std::string& text) const { LumaroGestureLog::write(text, false); }

void MacWindowGrab::setTimeout(AccessibleElement element, double seconds) {
    env_.ax.setMessagingTimeout(element, seconds);
}

// An unreadable role becomes a placeholder text, so the role chain in the probe's log has no gaps.
// The placeholder equals no real role.
std::string MacWindowGrab::roleOf(AccessibleElement element) { return env_.ax.role(element).value_or("未知元素"); }

// Empty means either that no running app has this pid or that the app has no bundle identifier;
// callers cannot tell the two apart. Each call walks the list of running apps again.
std::optional<std::string> MacWindowGrab::bundleIDOf(int pid) {
    if (pid <= 0) return std::nullopt;
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid) return app.bundleID;
    }
    return std::nullopt;
}

// The applier's display wins, then the main display. With neither, the result is a default
// rectangle and not an error.
platform::Rect MacWindowGrab::streamedDisplayBounds() {
    if (env_.applier) return env_.applier->displayBounds();
    const auto main = env_.displays.mainDisplay();
    return main ? main->bounds : Rect{};
}

// Without an applier the menu bar counts as showing.
bool MacWindowGrab::menuBarHidden() { return env_.applier && env_.applier->menuBarIsHidden(); }

// Empty stands for "no applier" as well as "no window here". The region classification reads both
// as the desktop when accessibility finds nothing either.
std::optional<Rect> MacWindowGrab::clickableWindowFrame(Point p) {
    if (!env_.applier) return std::nullopt;
    const auto hit = env_.applier->clickableWindow(p);
    if (!hit) return std::nullopt;
    return hit->frame;
}

void MacWindowGrab::pressLeftButton(bool down) {
    if (env_.applier) env_.applier->button(0, down, false);
}

// The callable holds a plain pointer to this object and must not outlive it. The fast paths hand
// it straight to one call. hasHandle then decides for each point and window frame whether a resize
// handle is in the way.
UniversalTouchFastPath::HandleTest MacWindowGrab::handleTest() const {
    return [this](Point p, Rect bounds) { return hasHandle(p, bounds); };
}

// --- window-list tests ---

std::vector<UniversalTouchFastPath::WindowSnapshot> MacWindowGrab::windowSnapshots(bool includeBundleID) {
    std::vector<UniversalTouchFastPath::WindowSnapshot> out;
    const auto list = env_.windows.onScreenWindows();
    // An unreadable list gives the same empty result as a screen without windows.
    if (!list) return out;
    // One look at the running apps per call, and only when a bundle is wanted.
    std::optional<std::map<int, std::optional<std::string>>> bundles;
    for (const auto& entry : *list) {
        // A window without bounds cannot be tested against a point, so it is left out. The others
        // keep the order of the list.
        if (!entry.bounds) continue;
        UniversalTouchFastPath::WindowSnapshot s;
        // A negative pid becomes 0, which also fails the pid test below, so such a window gets no
        // bundle identifier.
        s.ownerPID = std::max(entry.ownerPID, 0);
        s.ownerName = entry.ownerName;
        s.layer = entry.layer.value_or(0);
        s.alpha = entry.alpha;
        s.bounds = *entry.bounds;
        // Only windows on layer 0 get a bundle identifier. For overlays and unknown owners it
        // stays unset even when the caller asked for it.
        if (includeBundleID && s.layer == 0 && s.ownerPID >= 1) {
            if (!bundles) {
                bundles.emplace();
                // emplace keeps the first entry for a repeated pid, the same choice bundleIDOf
                // makes.
                for (const auto& app : env_.workspace.runningApplications()) bundles->emplace(app.pid, app.bundleID);
            }
            const auto it = bundles->find(static_cast<int>(s.ownerPID));
            if (it != bundles->end()) s.bundleID = it->second;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The display holding the point is preferred, then the main one, then the first. So a window whose
// corner lies off every display, such as x -20 on a single screen, still gets a frame. The result
// is empty only when no display is active.
std::optional<Rect> MacWindowGrab::screenFrame(Point containing) {
    const auto displays = env_.displays.activeDisplays();
    if (displays.empty()) return std::nullopt;
    for (const auto& d : displays) {
        if (contains(d.bounds, containing)) return d.bounds;
    }
    const auto main = env_.displays.mainDisplay();
    if (main) return main->bounds;
    return displays.front().bounds;
}

OwnWindowZOrderPolicy::Result MacWindowGrab::zOrderHit(Point p) {
    const auto list = env_.windows.onScreenWindows();
    // An unreadable list is reported as the "other" kind, so isTopmostOwnWindow answers false for
    // it.
    if (!list) return OwnWindowZOrderPolicy::Result::other(false);
    std::vector<OwnWindowZOrderPolicy::Entry> entries;
    entries.reserve(list->size());
    for (const auto& e : *list) {
        if (!e.bounds) continue;
        // A missing layer counts as 0 and a negative pid as 0, the same defaults as in
        // windowSnapshots.
        entries.push_back({std::max(e.ownerPID, 0), static_cast<int64_t>(e.windowNumber), e.layer.value_or(0), e.alpha,
                           e.ownerName, *e.bounds});
    }
    return OwnWindowZOrderPolicy::classify(p, entries, env_.ownPID);
}

bool MacWindowGrab::isTopmostOwnWindow(Point p) {
    return zOrderHit(p).kind == OwnWindowZOrderPolicy::Result::Kind::topmostOwn;
}

// This looks through the whole stack, so an own window counts even when another app's window
// covers it; isTopmostOwnWindow is the stricter test. An entry without a layer does not count
// here, though zOrderHit takes it as layer 0.
bool MacWindowGrab::isOwnWindow(Point p) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const platform::WindowListEntry& e) {
        return e.layer && *e.layer >= 0 && e.bounds && contains(*e.bounds, p) && e.ownerPID == env_.ownPID;
    });
}

// The applier is asked first, which needs no accessibility permission. Only when it names no
// process does the accessibility hit test run, and then only with the permission granted.
std::optional<int32_t> MacWindowGrab::processID(Point p) {
    if (env_.applier) {
        const auto hit = env_.applier->clickableWindow(p);
        if (hit && hit->processIdentifier > 0) return hit->processIdentifier;
    }
    if (!trusted()) return std::nullopt;
    const auto e = element(p);
    if (!e) return std::nullopt;
    const auto owner = env_.ax.pid(*e);
    if (owner.error != 0 || owner.pid <= 0) return std::nullopt;
    return owner.pid;
}

// --- accessibility primitives ---

std::optional<AccessibleElement> MacWindowGrab::element(Point p) {
    // An own window anywhere under the point ends the lookup before any accessibility call, so
    // this process never queries its own interface that way.
    if (isOwnWindow(p)) return std::nullopt;
    // The hit test goes through the system-wide element, so the time-out has to be on that element
    // before the call. The element found needs its own, set below for the reads that follow.
    setTimeout(env_.ax.systemWideElement(), kElementTimeout);
    const auto hit = env_.ax.elementAtPoint(p);
    if (!hit) return std::nullopt;
    const auto owner = env_.ax.pid(*hit);
    // This catches an own element that the window list did not reveal. When the owner cannot be
    // read, the element is kept.
    if (owner.error == 0 && owner.pid == env_.ownPID) return std::nullopt;
    setTimeout(*hit, kElementTimeout);
    return hit;
}

// The element's own window reference is tried first, since it takes one call. Only without it are
// the parents climbed until one has the window role.
std::optional<AccessibleElement> MacWindowGrab::windowElement(AccessibleElement from) {
    setTimeout(from, kElementTimeout);
    if (const auto w = env_.ax.window(from)) {
        setTimeout(*w, kElementTimeout);
        return w;
    }
    AccessibleElement current = from;
    for (int n = 0; n < kWindowWalkLimit; ++n) {
        // The starting element already got its time-out above, so the first pass skips it.
        if (n > 0) setTimeout(current, kElementTimeout);
        // An unreadable role simply does not match, and the climb goes on to the parent.
        if (env_.ax.role(current) == "AXWindow") return current;
        // Leaves before reading a parent that no further pass would examine.
        if (n + 1 == kWindowWalkLimit) break;
        const auto up = env_.ax.parent(current);
        if (!up) return std::nullopt;
        current = *up;
    }
    return std::nullopt;
}

// Position and size are separate reads, and both must arrive with the right type or there is no
// frame. The time-out is left as the caller set it; frame() is the variant that sets the usual one
// first.
std::optional<Rect> MacWindowGrab::readFrame(AccessibleElement of) {
    const auto position = AXSafe::value(env_.ax, of, "AXPosition");
    const auto size = AXSafe::value(env_.ax, of, "AXSize");
    // These pointers look into the two optionals above, which must stay alive until the rectangle
    // is built.
    const auto* p = position ? std::get_if<Point>(&*position) : nullptr;
    const auto* s = size ? std::get_if<platform::Size>(&*size) : nullptr;
    if (p == nullptr || s == nullptr) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

std::optional<Rect> MacWindowGrab::frame(AccessibleElement of) {
    setTimeout(of, kElementTimeout);
    return readFrame(of);
}

std::optional<std::string> MacWindowGrab::string(AccessibleElement element, std::string_view attribute) {
    return AXSafe::string(env_.ax, element, attribute);
}

// The app's own attribute decides when it can be read as a flag or a number. Otherwise geometry
// does, with 2 points of slack: on a 1440×900 display 1438×898 counts as full screen and 1437×900
// does not. The window's top-left corner picks the display.
bool MacWindowGrab::isFullScreen(AccessibleElement window, Rect f) {
    if (const auto value = AXSafe::raw(env_.ax, window, "AXFullScreen")) {
        if (const auto* b = std::get_if<bool>(&*value)) return *b;
        if (const auto* n = std::get_if<double>(&*value)) return *n != 0;
    }
    const auto screen = screenFrame({f.x, f.y});
    if (!screen) return false;
    return f.width >= screen->width - 2 && f.height >= screen->height - 2;
}

bool MacWindowGrab::isSystemChrome(AccessibleElement element) {
    const auto owner = env_.ax.pid(element);
    // 0 stands for an owner that could not be read.
    const int pid = owner.error == 0 ? owner.pid : 0;
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.bundleID && *app.bundleID == "com.apple.dock") {
            if (app.pid == pid) return true;
            // Once the Dock has been found under another pid, the rest of the list cannot change
            // the answer.
            break;
        }
    }
    const auto subrole = AXSafe::string(env_.ax, element, "AXSubrole");
    // The subrole is tested before the geometry, so an ordinary window that is wide and flat is
    // not taken for chrome.
    if (!subrole || (*subrole != "AXSystemDialog" && *subrole != "AXSystemFloatingWindow")) return false;
    const auto f = frame(element);
    if (!f) return false;
    const auto screen = screenFrame({f->x, f->y});
    if (!screen) return false;
    // A strip along the top of the screen, the whole width: a menu bar.
    return f->height <= 60 && f->y <= screen->y + 2 && f->width >= screen->width - 4;
}

// Only elements owned by the Finder qualify. The element hit may be a label or an image inside the
// file's row or cell, so up to six levels are looked at. A non-empty URL or a listed role on any
// of them is enough.
bool MacWindowGrab::isFileLike(AccessibleElement element) {
    const auto owner = env_.ax.pid(element);
    if (owner.error != 0 || owner.pid <= 0) return false;
    const auto bundle = bundleIDOf(owner.pid);
    if (!bundle || *bundle != "com.apple.finder") return false;
    AccessibleElement current = element;
    for (int n = 0; n < kFileWalkLimit; ++n) {
        setTimeout(current, kElementTimeout);
        const auto url = AXSafe::string(env_.ax, current, "AXURL");
        if (url && !url->empty()) return true;
        const auto role = env_.ax.role(current);
        if (role && fileRoles().count(*role) != 0) return true;
        if (n + 1 == kFileWalkLimit) break;
        const auto up = env_.ax.parent(current);
        if (!up) return false;
        current = *up;
    }
    return false;
}

// Finds the accessibility window that belongs to a frame from the window list by the largest
// overlap, so the two frames need not agree exactly. When no window overlaps, the app's focused
// window is returned, which may be empty too.
std::optional<AccessibleElement> MacWindowGrab::axWindow(Rect bounds, int pid) {
    const auto app = env_.ax.applicationElement(pid);
    setTimeout(app, kApplicationTimeout);
    std::optional<AccessibleElement> best;
    double bestArea = 0;
    for (const auto& w : AXSafe::elements(env_.ax, app, "AXWindows")) {
        setTimeout(w, kElementTimeout);
        const auto f = readFrame(w);
        if (!f) continue;
        // Overlap on one axis is the smaller far edge minus the larger near edge. A window from 0
        // to 100 against bounds from 60 to 160 gives 100 - 60 = 40; windows that are apart give a
        // negative value and are skipped.
        const double width = std::min(f->x + f->width, bounds.x + bounds.width) - std::max(f->x, bounds.x);
        const double height = std::min(f->y + f->height, bounds.y + bounds.height) - std::max(f->y, bounds.y);
        if (width <= 0 || height <= 0) continue;
        const double area = width * height;
        // The strict comparison lets the first window in the list win a tie.
        if (area > bestArea) {
            bestArea = area;
            best = w;
        }
    }
    if (best) return best;
    return AXSafe::element(env_.ax, app, "AXFocusedWindow");
}

// --- hot zones ---

void MacWindowGrab::applyHotZoneConfig(uint8_t corner, uint8_t edge) {
    // Values outside 8 to 80 are pulled to the nearest limit: 5 becomes 8 and 200 becomes 80.
    const auto clamp = [](uint8_t v) { return static_cast<uint32_t>(std::clamp<int>(v, 8, 80)); };
    const uint32_t c = clamp(corner);
    const uint32_t e = clamp(edge);
    // Both sizes travel in one stored value, so a reader never pairs a new corner with an old
    // edge. Corner 24 and edge 12 give 24 × 65536 + 12 = 1572876. The clamp keeps each half well
    // inside its 16 bits.
    hotZone_.store((c << 16) | e);
    log("📐 热区几何更新：角 " + std::to_string(c) + "pt / 边 " + std::to_string(e) + "pt" + "（iPad 设置页下发 " +
        std::to_string(corner) + "/" + std::to_string(edge) + "）");
}

MacWindowGrab::HotZoneConfig MacWindowGrab::hotZone() const {
    // Loaded once, so both halves come from the same update.
    const uint32_t packed = hotZone_.load();
    return {static_cast<double>(packed >> 16), static_cast<double>(packed & 0xffffu)};
}

// Corners are tried before edges and reach equally far inside and outside the frame. Take a
// 400×300 window at (100, 100) with corner 24 and edge 12. Point (110, 90) is the top-left corner,
// (495, 250) the right edge, and (300, 100) gives nothing because the top edge alone is no handle.
std::optional<MacWindowGrab::Handle> MacWindowGrab::hotZoneHandle(Point p, Rect r) const {
    const HotZoneConfig zone = hotZone();
    const double C = zone.corner;
    const double E = zone.edge;
    const double maxX = r.x + r.width;
    const double maxY = r.y + r.height;
    const bool nearLeft = r.x - C <= p.x && p.x <= r.x + C;
    const bool nearRight = maxX - C <= p.x && p.x <= maxX + C;
    const bool nearTop = r.y - C <= p.y && p.y <= r.y + C;
    const bool nearBottom = maxY - C <= p.y && p.y <= maxY + C;
    // In a window narrower or lower than twice the corner reach, a point can be near opposite
    // sides at once. The order of these tests then prefers top over bottom and left over right.
    if (nearLeft && nearTop) return Handle::topLeft;
    if (nearRight && nearTop) return Handle::topRight;
    if (nearLeft && nearBottom) return Handle::bottomLeft;
    if (nearRight && nearBottom) return Handle::bottomRight;
    // No top band: the top edge belongs to the title bar's move.
    if (r.y - E <= p.y && p.y <= maxY + E && r.x - E <= p.x && p.x <= maxX + E) {
        // The band test above keeps the point alongside the window. Without it, a point far above
        // the window but level with its left side would count as that edge.
        if (std::abs(p.x - r.x) <= E) return Handle::left;
        if (std::abs(p.x - maxX) <= E) return Handle::right;
        if (std::abs(p.y - maxY) <= E) return Handle::bottom;
    }
    return std::nullopt;
}
