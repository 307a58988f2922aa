// Presses on the menu bar and the system's floating overlays under a point.
#include "input/pointer/policies/DisplayInputPolicies.h"
#include "input/system/AXSafe.h"
#include "input/system/MacWindowGrab.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;

namespace {

bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Both lookups below also demand the owner name, because the layer number alone does not identify
// the bar.
constexpr int kMenuBarLayer = 24;
constexpr uint16_t kEscapeKeyCode = 53;

// Cuts the fraction off, so 24.9 prints as 24. Used for log lines and labels, not for geometry.
std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

// The first window on layer 0 under the point settles it as not the menu bar, even if a bar entry
// follows later in the list. Windows on other layers, and entries without a layer, are passed
// over.
bool MacWindowGrab::isSystemMenuBar(Point p) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return false;
    for (const auto& e : *list) {
        if (!e.layer || !e.bounds || !contains(*e.bounds, p)) continue;
        if (*e.layer == 0) return false;
        if (*e.layer == kMenuBarLayer && e.ownerName == "Window Server") return true;
    }
    return false;
}

// Number 0 with layer -1 means that no bar window was found; the label then tells an unreadable
// list from a missing entry.
MacWindowGrabSeam::MenuBarWindow MacWindowGrab::menuBarWindow(Point p) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return {0, -1, "菜单栏（列表读不到）"};
    for (const auto& e : *list) {
        if (!e.bounds || e.layer.value_or(0) != kMenuBarLayer || !contains(*e.bounds, p)) continue;
        if (e.ownerName != "Window Server") continue;
        return {
            static_cast<int64_t>(e.windowNumber), kMenuBarLayer,
            "菜单栏·层" + std::to_string(kMenuBarLayer) + "·" + whole(e.bounds->width) + "×" + whole(e.bounds->height)};
    }
    return {0, -1, "菜单栏（无窗口号）"};
}

// Drops a note only when it equals the one just before it, so A, A, B, A writes three lines. This
// keeps repeated presses on one spot from filling the log.
void MacWindowGrab::passThroughNote(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (lastPassThroughNote_ == text) return;
        lastPassThroughNote_ = text;
    }
    // Written after the lock is released, so no other thread waits on the log.
    log(text);
}

// The cheap tests come first: window layers, then screen geometry, then accessibility calls. An
// accessibility press happens only for an ordinary menu title of the app in front. Every doubtful
// case returns passThrough and leaves the click to the caller.
MacWindowGrabSeam::MenuBarPress MacWindowGrab::pressMenuBarItem(Point p) {
    using Hit = UniversalTouchFastPath::StatusItemHit;
    // The layers and owners are enough here, so the snapshots are taken without looking up bundle
    // identifiers.
    switch (UniversalTouchFastPath::classifyMenuBarStatusLayer(p, windowSnapshots(false), env_.ownPID)) {
        case Hit::ownStatusItem:
            log("🖱 菜单栏：落点是**我们自己的状态项**（零 AX 命中）⇒ 直接开面板");
            return MenuBarPress::ownStatusItem;
        case Hit::otherStatusItem:
            passThroughNote(
                "🖱 菜单栏：状态栏图标层（layer 25）⇒ 零 AX 直通合成点击（v3.108.351）");
            return MenuBarPress::passThrough;
        case Hit::none:
            break;
    }
    if (MenuBarRightExtrasPolicy::isSystemStatusArea(p, streamedDisplayBounds())) {
        passThroughNote(
            "🖱 菜单栏：右侧系统状态区（控制中心/声音/时钟）⇒ 零 AX 直通合成点击（v3.108.350）");
        return MenuBarPress::passThrough;
    }
    // The hit test is made directly and not through element(), which hides this process's own
    // elements. Here an own status item must be recognised, and the time-out is one for the menu
    // bar.
    setTimeout(env_.ax.systemWideElement(), kMenuBarHitTimeout);
    const auto hit = env_.ax.elementAtPoint(p);
    if (!hit) {
        passThroughNote("🖱 菜单栏：AX 命中测试拿不到元素 ⇒ 交回合成点击");
        return MenuBarPress::passThrough;
    }
    const auto owner = env_.ax.pid(*hit);
    // An unreadable owner becomes 0, which matches neither this process nor a front app with a
    // real pid, so it leads to no press.
    const int pid = owner.error == 0 ? owner.pid : 0;
    if (pid == env_.ownPID) {
        log("🖱 菜单栏：落点是**我们自己的状态项** ⇒ 直接开面板，不去按前台 App 的标题（v3.108.194）");
        return MenuBarPress::ownStatusItem;
    }
    const auto front = env_.workspace.frontmostApplication();
    // With no app in front, or this process in front, there is no foreign menu title to press.
    if (!front || front->pid == env_.ownPID) return MenuBarPress::passThrough;

    std::optional<platform::RunningApplication> hitApp;
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid) {
            hitApp = app;
            break;
        }
    }
    if (hitApp && hitApp->bundleID &&
        (*hitApp->bundleID == "com.apple.MenuBarAgent" || *hitApp->bundleID == "com.apple.controlcenter" ||
         *hitApp->bundleID == "com.apple.systemuiserver")) {
        passThroughNote("🖱 菜单栏：系统状态项（" + *hitApp->bundleID +
                        "）⇒ 交回合成点击（跳过慢 AXPress，v3.108.350）");
        return MenuBarPress::passThrough;
    }
    if (pid != front->pid) {
        // Another app's status item: never press a title of the app in front for it.
        const std::string name = hitApp && !hitApp->name.empty() ? hitApp->name : "pid " + std::to_string(pid);
        passThroughNote("🖱 菜单栏：落点是「" + name + "」的状态项区域 ⇒ 交回合成点击" +
                        "（绝不按前台 App 的标题）");
        return MenuBarPress::passThrough;
    }

    setTimeout(*hit, kMenuBarItemTimeout);
    // An unreadable role fails this test, while a missing subrole passes it. Status items share
    // the role of menu titles and are told apart only by the subrole.
    if (env_.ax.role(*hit) != "AXMenuBarItem" || AXSafe::string(env_.ax, *hit, "AXSubrole") == "AXMenuExtra") {
        return MenuBarPress::passThrough;
    }
    const std::string title = AXSafe::string(env_.ax, *hit, "AXTitle").value_or("?");
    // Read on the item's own short time-out.
    const auto frame = readFrame(*hit);
    // Taken before the press, and stored with it below, so the time the press itself takes counts
    // towards the re-click window.
    const double now = absoluteNow();

    bool closes = false;
    {
        std::lock_guard lock(mutex_);
        // The same title pressed again within the window means "close". Clearing the record makes
        // a third press open the menu again instead of sending another Escape.
        if (lastMenuPress_ && lastMenuPress_->first == title && now - lastMenuPress_->second < kMenuReclickWindow) {
            lastMenuPress_.reset();
            closes = true;
        }
    }
    // The decision was made under the lock; the keys are sent and the log written outside it.
    if (closes) {
        const platform::KeyStroke down{kEscapeKeyCode, true, 0, platform::EventSourceKind::hidSystemState};
        const platform::KeyStroke up{kEscapeKeyCode, false, 0, platform::EventSourceKind::hidSystemState};
        // No lone key-down: the up goes only after the down went.
        if (env_.keys.postToProcess(down, front->pid)) env_.keys.postToProcess(up, front->pid);
        log("🖱 菜单栏：再按「" + title + "」⇒ 收起菜单（AX 路径）");
        return MenuBarPress::menuTitle;
    }
    // Only a press that succeeds is remembered. After a failure the caller makes the click itself,
    // and the next press on this title is not mistaken for a closing one.
    const int error = env_.ax.performAction(*hit, "AXPress");
    if (error == platform::ax_error::success) {
        {
            std::lock_guard lock(mutex_);
            lastMenuPress_ = std::make_pair(title, now);
        }
        std::string line = "🖱 菜单栏：AX 展开「" + title + "」";
        if (frame) line += "（x " + whole(frame->x) + "–" + whole(frame->x + frame->width) + "pt）";
        log(line + " —— 系统自己开的菜单，不走合成点击");
        return MenuBarPress::menuTitle;
    }
    log("🖱 菜单栏：AXPress「" + title + "」失败" + "（AXError=" + std::to_string(error) + "）⇒ 回退合成点击");
    return MenuBarPress::passThrough;
}

// The first window that survives the filters decides, and nothing below it is looked at. The
// answer then depends on the policy for that one window.
bool MacWindowGrab::isControlCenterPopover(Point p) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return false;
    // The full-screen callback is optional and counts as false when it is not set.
    const bool hidden = menuBarHidden() || (env_.videoFullScreenActive && env_.videoFullScreenActive());
    for (const auto& e : *list) {
        if (!e.bounds) continue;
        const Rect& b = *e.bounds;
        const int layer = e.layer.value_or(0);
        // Tiny, nearly transparent and negative-layer windows are passed over, so they cannot hide
        // the window that is really under the finger.
        if (b.width <= 4 || b.height <= 4 || !contains(b, p) || layer < 0 || e.alpha <= 0.05) continue;
        if (e.ownerName == "Window Server") continue;
        // A ghost overlay is skipped instead of answered with false, so that a real popover
        // further down the list can still be found.
        if (ControlCenterDragPolicy::isGhostControlCenterOverlay(e.ownerName, layer, hidden)) continue;
        return ControlCenterDragPolicy::isInteractiveSystemPopover(e.ownerName, layer, e.alpha, b, hidden);
    }
    return false;
}

// An own window on top never counts. Without an own window involved, the z-order result already
// carries the answer.
bool MacWindowGrab::isFloatingInteractiveWindow(Point p) {
    using ZKind = OwnWindowZOrderPolicy::Result::Kind;
    const auto z = zOrderHit(p);
    switch (z.kind) {
        case ZKind::topmostOwn:
            return false;
        case ZKind::other:
            return z.topmostFloatingContent;
        case ZKind::coveredOwn:
            // Over an own window the covering one must be on layers 1 to 25 and at least 160×120.
            // A 300×100 strip on layer 25 is therefore refused, while a 300×200 panel there is
            // accepted.
            return z.topmostLayer >= 1 && z.topmostLayer <= 25 && z.topmostFrame.width >= 160 &&
                   z.topmostFrame.height >= 120;
    }
    return false;
}
