// What lies under a finger: the region classification with its window-list fast paths, and the
// two diagnostics on the probe queue.
#include <cmath>
#include <cstdio>
#include <set>

#include "input/system/MacWindowGrab.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;
using Kind = MacWindowGrab::Region::Kind;

namespace {

// Owner names are compared as they are displayed, so the Chinese and the English form are both
// listed.
const std::set<std::string>& systemOverlayOwners() {
    static const std::set<std::string> owners{"Window Server", "通知中心",       "Notification Center",
                                              "控制中心",      "Control Center", "程序坞",
                                              "Dock",          "Spotlight",      "聚焦"};
    return owners;
}

const std::set<std::string>& browserBundleIDs() {
    static const std::set<std::string> ids{
        "com.apple.Safari",      "com.apple.SafariTechnologyPreview", "com.google.Chrome", "com.google.Chrome.canary",
        "com.microsoft.edgemac", "company.thebrowser.Browser",        "com.brave.Browser", "org.mozilla.firefox",
        "com.kagi.kagimacOS"};
    return ids;
}

bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Counts the parents above the starting element, so the probe prints up to seven roles.
constexpr int kProbeAncestors = 6;

}  // namespace

// Both fast-path messages of region() share this one throttle, so a line from either can hold back
// the other.
bool MacWindowGrab::throttledFastPathLine() {
    const double now = mediaNow();
    std::lock_guard lock(mutex_);
    return plainFastPathLog_.allow(now);
}

// The answers go from cheap to costly: the window stack, then window geometry, then accessibility
// calls. The order also sets priority, so an own window or a floating overlay on top is settled
// before anything beneath it is asked.
MacWindowGrab::Region MacWindowGrab::region(Point p) {
    const double t0 = mediaNow();
    // Forgets the element of the previous touch. Otherwise logProbeNoteAsync could describe
    // something that is no longer under the finger.
    const auto clearHit = [&] {
        std::lock_guard lock(mutex_);
        lastHitElement_.reset();
    };
    using ZKind = OwnWindowZOrderPolicy::Result::Kind;
    const auto z = zOrderHit(p);
    if (z.kind == ZKind::topmostOwn) {
        clearHit();
        return {Kind::ownWindow};
    }
    if (z.kind == ZKind::coveredOwn) {
        clearHit();
        log("⚡ 顶层覆盖快路：" + z.topmostOwnerName + " 盖在 Corvix 窗口上方 ⇒ 滚上方窗口、不穿透下方传输窗");
        return {Kind::content};
    }
    if (z.topmostFloatingContent) {
        clearHit();
        log("⚡ 浮动交互窗快路：聚焦搜索/控制中心浮窗 ⇒ 跳过 AX 直接响应");
        return {Kind::content};
    }
    clearHit();

    if (UniversalTouchFastPath::universalContentWindow(p, std::nullopt, windowSnapshots(true), env_.ownPID, kTitleBand,
                                                       handleTest())) {
        if (throttledFastPathLine()) {
            log("⚡ 全应用正文零 AX 快路：窗口几何已确认，跳过起手 AX（标题栏 / 边缘 / 访达文件规则不变）");
        }
        return {Kind::content};
    }
    // Everything from here on needs the accessibility permission. Without it the answer is unknown
    // and not a guess.
    if (!trusted()) return {Kind::unknown};

    // Accessibility found nothing, so the applier is asked whether a window is there. If it has
    // one, the place is unknown; if not, it is the desktop.
    const auto nothingReadable = [&]() -> Region { return {clickableWindowFrame(p) ? Kind::unknown : Kind::desktop}; };
    const auto e = element(p);
    if (!e) return nothingReadable();
    {
        std::lock_guard lock(mutex_);
        lastHitElement_ = e;
    }
    // Counts from the start of the call, so the window-list checks above are part of this share as
    // well as the hit test.
    const double hit = mediaNow() - t0;
    // Must come before the content test below. A file icon lies inside a window's content area and
    // would otherwise be reported as plain content.
    if (isFileLike(*e)) return {Kind::fileIcon};
    if (plainContentFastPath(p)) {
        if (throttledFastPathLine()) log("⚡ 内容区几何快路：跳过父级遍历（浏览器之外也生效）");
        return {Kind::content};
    }
    const auto w = windowElement(*e);
    if (!w) return nothingReadable();
    // Tested before the title band, since a strip along the top of the screen would fall entirely
    // inside that band.
    if (isSystemChrome(*w)) return {Kind::chrome};
    const auto f = frame(*w);
    if (!f) return {Kind::unknown};
    // Also before the title band, so the top rows of a full-screen window count as content and not
    // as something to move the window by.
    if (isFullScreen(*w, *f)) return {Kind::content};
    // Both ends of the band count.
    if (f->y <= p.y && p.y <= f->y + kTitleBand && f->x <= p.x && p.x <= f->x + f->width) {
        // Only a title bar carries its window and frame in the result.
        return {Kind::titleBar, *w, *f};
    }
    // Reached only when the whole classification ran to its end; the earlier returns are not
    // timed.
    slowClassificationNote(t0, hit);
    return {Kind::content};
}

void MacWindowGrab::slowClassificationNote(double t0, double hit) {
    const double now = mediaNow();
    const double total = now - t0;
    // Calls under 40 ms leave before the throttle is asked, so they do not use up its allowance. A
    // total of 100 ms with a hit share of 30 ms is logged as 100, 30 and 70.
    if (total < 0.04) return;
    {
        std::lock_guard lock(mutex_);
        if (!regionCostLog_.allow(now)) return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "🔎 区域判定耗时 %.0fms（AX 命中 %.0fms / 父级遍历 %.0fms）", total * 1000,
                  hit * 1000, (total - hit) * 1000);
    log(line);
}

// The same test as in region(), but it returns the window's frame and can take the starting point
// of the gesture into account.
std::optional<Rect> MacWindowGrab::universalContentFastPath(Point p, std::optional<Point> startPoint) {
    return UniversalTouchFastPath::universalContentWindow(p, startPoint, windowSnapshots(true), env_.ownPID, kTitleBand,
                                                          handleTest());
}

// Returns the first window in list order that could take the touch. The pointer leads into the
// caller's list and is valid only as long as that list lives.
const platform::WindowListEntry* MacWindowGrab::plainContentCandidate(
    const std::vector<platform::WindowListEntry>& list, Point p) {
    for (const auto& e : list) {
        if (!e.bounds) continue;
        const Rect& b = *e.bounds;
        if (b.width <= 4 || b.height <= 4 || !contains(b, p)) continue;
        if (e.layer.value_or(0) < 0 || e.alpha <= 0.05 || systemOverlayOwners().count(e.ownerName) != 0) continue;
        return &e;
    }
    return nullptr;
}

std::optional<Rect> MacWindowGrab::plainContentFastPath(Point p) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return std::nullopt;
    const auto* e = plainContentCandidate(*list, p);
    // A candidate on another layer ends the search instead of being skipped, because it lies over
    // the content below.
    if (e == nullptr || e->layer.value_or(0) != 0) return std::nullopt;
    if (e->ownerPID <= 0 || e->ownerPID == env_.ownPID) return std::nullopt;
    const Rect b = *e->bounds;
    const bool tooSmall = b.width < 160 || b.height < 120;
    const bool onHandle = hasHandle(p, b);
    if (!PlainContentPath::accepts(p, b, kTitleBand, tooSmall, onHandle)) return std::nullopt;
    return b;
}

// For a gesture with a starting point, both points must be below the title band and off the
// handles. A drag that began on the title bar thus does not become content when it moves down.
std::optional<Rect> MacWindowGrab::browserContentFastPath(Point p, std::optional<Point> startPoint) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return std::nullopt;
    const auto* e = plainContentCandidate(*list, p);
    if (e == nullptr || e->layer.value_or(0) != 0 || e->ownerPID <= 0) return std::nullopt;
    const auto bundle = bundleIDOf(e->ownerPID);
    if (!bundle || browserBundleIDs().count(*bundle) == 0) return std::nullopt;
    const Rect b = *e->bounds;
    // The comparison is strict: with the window at y 100 and a band of 30, a point at 130 still
    // belongs to the title bar and 130.5 to the content.
    if (!(p.y > b.y + kTitleBand) || hasHandle(p, b)) return std::nullopt;
    if (!startPoint) return b;
    if (!(startPoint->y > b.y + kTitleBand) || hasHandle(*startPoint, b)) return std::nullopt;
    return b;
}

void MacWindowGrab::logProbeNoteAsync() {
    std::optional<AccessibleElement> element;
    {
        const double now = mediaNow();
        std::lock_guard lock(mutex_);
        // The element is checked first, so a call with nothing to report does not use up the
        // throttle.
        if (!lastHitElement_ || !probeLog_.allow(now)) return;
        element = lastHitElement_;
    }
    std::weak_ptr<MacWindowGrab> weak = weak_from_this();
    // The element is copied into the block, so a later touch can replace lastHitElement_ while the
    // climb is still running. The parent reads happen on the probe queue and do not hold up the
    // caller.
    probeQueue_->async([weak, e = *element] {
        auto self = weak.lock();
        if (!self) return;
        std::string chain;
        bool scrolls = false;
        AccessibleElement current = e;
        for (int n = 0; n <= kProbeAncestors; ++n) {
            const std::string role = self->roleOf(current);
            chain += (n == 0 ? "" : "<") + role;
            // The first scroll area answers the question, so the climb stops there.
            if (role == "AXScrollArea") {
                scrolls = true;
                break;
            }
            if (n == kProbeAncestors) break;
            const auto up = self->env_.ax.parent(current);
            if (!up) break;
            current = *up;
        }
        self->log("   ↳ 手指下：" + chain + (scrolls ? " ⊕可滚" : " ⊖无可滚区域") +
                  (scrolls ? "" : "（这里本来就没有可滚视图，滚轮发得再多也不会动）"));
    });
}

// Makes one throwaway hit test on the probe queue, at the cursor or at the origin, so the first
// accessibility round trip does not fall on a touch. The result is dropped.
void MacWindowGrab::warmUpAX() {
    std::weak_ptr<MacWindowGrab> weak = weak_from_this();
    probeQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Point> at;
        if (self->env_.applier) at = self->env_.applier->cursorLocation();
        (void)self->element(at.value_or(Point{0, 0}));
    });
}
