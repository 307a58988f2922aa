/*
 * Runs a status item and the floating panel under it: clicks come in from the host, become a show,
 * hide or menu decision, and go back out as calls on the host. Showing a panel stores the anchor,
 * builds the panel on first use, sizes it, places it and then starts the dismiss watchers; the
 * height limit and the position both come from that anchor, so this order matters. install must
 * run first, since without a button neither the panel nor the menu appears. Callbacks given to the
 * host or a queue carry a weak pointer to alive_ and do nothing once it has expired.
 */
#include "app/MenuBarController.h"

#include <algorithm>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMLocalization.h"
#include "l10n/LMText.h"

namespace {
// Edges count as inside, so a click exactly on the panel's border does not dismiss it.
bool contains(const platform::Rect& r, platform::Point p) {
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}
// Strict comparisons: rectangles that only share an edge do not intersect, so an anchor touching a
// neighbouring screen is not taken to be on it.
bool intersects(const platform::Rect& a, const platform::Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
}  // namespace

MenuBarController::MenuBarController(Environment environment) : environment_(std::move(environment)) {}

MenuBarController::~MenuBarController() { *alive_ = false; }

std::string MenuBarController::productName() { return LMText("Lumaro"); }

// A measured height under 120 is not used and gives way to 495; anything else is limited to 620.
// So 80 gives 495, 300 stays 300 and 700 gives 620.
double MenuBarController::fittedHeight(double fitting) {
    const double h = fitting < kPanelMinimumFit ? kPanelInitialHeight : fitting;
    return std::min(h, kPanelMaximumHeight);
}

void MenuBarController::install(HubView hub, AccessibilityPermission* accessibility) {
    if (installed_) return;
    installed_ = true;
    hub_ = std::move(hub);
    accessibility_ = accessibility;

    identity_ = environment_.identity();
    LumaroGestureLog::write(
        "[配对] 本机身份就绪：" + identity_.displayName + " · " + "指纹 " + identity_.fingerprint + " · " +
        (identity_.isPersistent ? "私钥已存 Keychain" : "⚠️ 私钥未能持久化（指纹每次启动会变）"));

    // Once per user, before the item exists, so the system puts it at the right end.
    auto& settings = environment_.settings;
    // The marker is written last, after the two values it vouches for, and later launches skip the
    // block, so a position stored since then is not overwritten.
    if (!settings.boolValue(kMigrationKey)) {
        settings.set(kPreferredPositionKey, 10.0);
        settings.setBool(kVisibleKey, true);
        settings.setBool(kMigrationKey, true);
    }

    std::weak_ptr<bool> alive = alive_;
    // False here makes showPanel and showContextMenu return early, because there is nothing to
    // anchor to.
    hasButton_ = environment_.host.installStatusItem(productName(), [this, alive](MenuBarHost::Click c) {
        if (!alive.expired()) statusItemClicked(c);
    });
    environment_.host.setStatusLine(stateTitle());
    // The plain status window shows the link state; keep it current. The panel's content
    // follows the hub by itself.
    if (hub_.observe) {
        // The title is read when the queued work runs, not when the hub reports, so the line shows
        // the state current at that moment. The alive check sits inside the queued work because
        // the controller may go away between posting and running.
        hubObserver_ = hub_.observe([this, alive] {
            environment_.mainQueue.async([this, alive] {
                if (alive.expired()) return;
                environment_.host.setStatusLine(stateTitle());
            });
        });
    }
}

// Gives the unknown title both when no state function was supplied and when the hub answers with
// nothing. The status line and the second item of the context menu both take their text from here.
std::string MenuBarController::stateTitle() const {
    const auto state = hub_.state ? hub_.state() : std::nullopt;
    if (!state) return LMText("状态未知");
    switch (state->kind()) {
        case ConnectionState::Case::idle:
        case ConnectionState::Case::disconnected:
            return LMText("状态：未连接");
        case ConnectionState::Case::discovering:
            return LMText("状态：等待连接…");
        case ConnectionState::Case::connecting:
            return LMText("状态：正在连接…");
        case ConnectionState::Case::connected:
            return LMText("状态：已连接 iPad");
        case ConnectionState::Case::failed:
            return LMFormat("状态：%@", {state->reason()});
    }
    return LMText("状态未知");
}

// Already on the main queue, the work runs at once and is finished on return; from elsewhere it is
// queued and dropped if the controller is gone by then. Work passed in may therefore capture this
// without a check of its own.
void MenuBarController::onMain(std::function<void()> work) {
    if (environment_.mainQueue.isCurrent()) {
        work();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    environment_.mainQueue.async([alive, work = std::move(work)] {
        if (!alive.expired()) work();
    });
}

void MenuBarController::makePanel() {
    if (panelMade_) return;
    // The host measures the content it made; the first height comes from that.
    environment_.host.makePanel(kPanelWidth, kPanelInitialHeight);
    // The cap is read from lastAnchor_, which showPanel has to set before calling this; otherwise
    // the height would be limited by the screen of the previous anchor.
    const double h = std::min(fittedHeight(environment_.host.panelFittingHeight()), panelHeightCap());
    environment_.host.setPanelContentSize(kPanelWidth, h);
    panelMade_ = true;
    {
        std::weak_ptr<bool> alive = alive_;
        environment_.host.watchPanelContentHeight([this, alive] {
            if (!alive.expired()) refitPanel();
        });
    }
    // The subscription is taken once, with the first panel. A language change replaces the content
    // of that same panel, so it needs no second one.
    if (!hostLanguageObserver_) {
        std::weak_ptr<bool> alive = alive_;
        hostLanguageObserver_ = environment_.notifications.addObserver(LMLocalization::languageDidChange,
                                                                       [this, alive](const platform::Notification&) {
                                                                           if (!alive.expired())
                                                                               rebuildPanelForLanguage();
                                                                       });
    }
}

// A shown panel follows its content as it grows (an update's status taking a second line) or
// shrinks, by the rule it is shown with; its top edge stays under its anchor.
void MenuBarController::refitPanel() {
    if (!panelMade_ || !environment_.host.isPanelVisible()) return;
    const double fitting = environment_.host.panelFittingHeight();
    const double h = std::min(fitting, panelHeightCap());
    // Differences of up to 2 are ignored, so a panel 300 high stays put when its content asks for
    // 301.5. A fitting height under 120 leaves the present size alone.
    if (fitting >= kPanelMinimumFit && std::abs(h - environment_.host.panelFrame().height) > kResizeTolerance) {
        environment_.host.setPanelContentSize(kPanelWidth, h);
        // Grown downwards past the screen's edge, it goes back inside.
        repositionPanel(lastAnchor_);
    }
}

// Also used for a panel that already exists, whose content or screen may have changed since it was
// last shown. The size is settled before the position, because repositionPanel reads width and
// height from the panel's current frame.
void MenuBarController::showPanel(std::optional<platform::Point> anchor) {
    if (!hasButton_) return;
    lastAnchor_ = anchor;
    makePanel();
    const double fitting = environment_.host.panelFittingHeight();
    const double h = std::min(fitting, panelHeightCap());
    if (fitting >= kPanelMinimumFit && std::abs(h - environment_.host.panelFrame().height) > kResizeTolerance)
        environment_.host.setPanelContentSize(kPanelWidth, h);
    repositionPanel(anchor);
    environment_.host.orderPanelFront();
    startDismissWatchers();
}

std::optional<platform::Rect> MenuBarController::statusWindowFrame() const {
    if (environment_.host.statusItemKind() != MenuBarHost::StatusItemKind::statusWindow) return std::nullopt;
    return environment_.host.statusItemRect();
}

// The watchers stop before the panel goes, and calling this with no panel or a hidden one is
// harmless to the state kept here.
void MenuBarController::hidePanel() {
    stopDismissWatchers();
    if (panelMade_) environment_.host.orderPanelOut();
}

// A remote press still needs a readable status item: without its rectangle the result is empty
// even when a point is given. A press at (100, 50) becomes the square from (88, 38) to (112, 62).
std::optional<platform::Rect> MenuBarController::anchorRect(std::optional<platform::Point> anchorPoint) const {
    const auto icon = environment_.host.statusItemRect();
    if (!icon) return std::nullopt;
    if (!anchorPoint) return icon;
    return platform::Rect{anchorPoint->x - kRemoteAnchorSize / 2, anchorPoint->y - kRemoteAnchorSize / 2,
                          kRemoteAnchorSize, kRemoteAnchorSize};
}

namespace {
// The first screen that overlaps the anchor wins. With no anchor, or one lying off all screens,
// the primary screen is used; the result is empty only when there are no screens.
std::optional<platform::Rect> screenFrameFor(const std::vector<MenuBarHost::Screen>& screens,
                                             const std::optional<platform::Rect>& anchor) {
    if (anchor) {
        for (const auto& s : screens)
            if (intersects(s.frame, *anchor)) return s.visibleFrame;
    }
    if (!screens.empty()) return screens.front().visibleFrame;
    return std::nullopt;
}
}  // namespace

std::optional<platform::Rect> MenuBarController::panelScreenFrame() const {
    return screenFrameFor(environment_.host.screens(), anchorRect(lastAnchor_));
}

// A visible height of 600 gives 600 - 16 = 584, while 1000 gives 620. The lower bound of 1 keeps
// the size positive on a tiny screen, and with no screen known the plain maximum applies.
double MenuBarController::panelHeightCap() const {
    const auto v = panelScreenFrame();
    if (!v) return kPanelMaximumHeight;
    return std::max(1.0, std::min(kPanelMaximumHeight, v->height - 2 * kScreenInset));
}

void MenuBarController::repositionPanel(std::optional<platform::Point> anchorPoint) {
    if (!panelMade_) return;
    const auto anchor = anchorRect(anchorPoint);
    if (!anchor) return;
    // One rule for the icon and a remote press alike, in top-left coordinates: the panel's
    // right edge on the anchor's, its top 4 below the anchor's bottom.
    const platform::Rect frame = environment_.host.panelFrame();
    const double w = frame.width;
    const double h = frame.height;
    // For a 340 by 495 panel and a visible frame at (0, 24) sized 1920 by 1056, a press at (1910,
    // 900) has its anchor's right edge at 1922 and bottom at 912. That gives x0 = 1582 and y0 =
    // 916, which the limits below pull back to 1572 and 577. If the panel cannot fit, the outer
    // max makes the left and top edges win.
    const double x0 = anchor->x + anchor->width - w;
    const double y0 = anchor->y + anchor->height + kAnchorGap;
    const auto v = screenFrameFor(environment_.host.screens(), anchor);
    if (!v) {
        environment_.host.setPanelOrigin({x0, y0});
        return;
    }
    // Inside the screen on every side: its bottom 8 above the screen's, and its top never above
    // the screen's, where a panel too tall for the space under the anchor would go.
    const double x = std::max(v->x + kScreenInset, std::min(x0, v->x + v->width - w - kScreenInset));
    const double y = std::max(v->y, std::min(y0, v->y + v->height - h - kScreenInset));
    environment_.host.setPanelOrigin({x, y});
}

// Stops an earlier set first, because a language change calls this while the panel is visible and
// its watchers are running.
void MenuBarController::startDismissWatchers() {
    stopDismissWatchers();
    std::weak_ptr<bool> alive = alive_;
    environment_.host.startDismissWatchers(
        [this, alive](platform::Point at) {
            if (!alive.expired()) clickedAway(at);
        },
        [this, alive] { return !alive.expired() && escapePressed(); },
        [this, alive] {
            if (!alive.expired()) dismissPanelForExternalWindow();
        });
    watchersInstalled_ = true;
}

void MenuBarController::stopDismissWatchers() {
    if (!watchersInstalled_) return;
    environment_.host.stopDismissWatchers();
    watchersInstalled_ = false;
}

void MenuBarController::clickedAway(platform::Point at) {
    if (!environment_.host.isPanelVisible()) return;
    if (contains(environment_.host.panelFrame(), at)) return;
    // The icon's rectangle is widened by 8 on each side, so an icon spanning 1800 to 1824 covers
    // 1792 to 1832. If a click there hid the panel first, openPanel would then find it hidden and
    // show it again instead of closing it.
    if (const auto icon = environment_.host.statusItemRect()) {
        const platform::Rect grown{icon->x - kIconSlop, icon->y - kIconSlop, icon->width + 2 * kIconSlop,
                                   icon->height + 2 * kIconSlop};
        // The status item's own click toggles.
        if (contains(grown, at)) return;
    }
    hidePanel();
}

// True tells the host that Escape was consumed.
bool MenuBarController::escapePressed() {
    hidePanel();
    return true;
}

// Unlike openPanel, this leaves a visible panel as it is, including its anchor.
void MenuBarController::showPanelIfNeeded() {
    onMain([this] {
        if (panelMade_ && environment_.host.isPanelVisible()) return;
        showPanel(std::nullopt);
    });
}

void MenuBarController::openPanel() {
    if (panelMade_ && environment_.host.isPanelVisible()) {
        hidePanel();
    } else {
        showPanel(std::nullopt);
    }
}

void MenuBarController::statusItemClicked(MenuBarHost::Click click) {
    if (click == MenuBarHost::Click::right) {
        hidePanel();
        showContextMenu();
        return;
    }
    openPanel();
}

void MenuBarController::dismissPanelForExternalWindow() {
    if (panelMade_ && environment_.host.isPanelVisible()) hidePanel();
}

void MenuBarController::showContextMenu() {
    // Each menu gets its own number, so late callbacks and the delayed check below can tell an old
    // menu from the current one.
    const uint64_t id = nextMenuID_++;
    std::weak_ptr<bool> alive = alive_;
    std::vector<MenuBarHost::MenuItem> items;
    items.push_back({LMText("打开面板"), true, false, "", [this, alive] {
                         if (!alive.expired()) openPanel();
                     }});
    // Disabled and without an action. It must stay at index 1, because menuWillOpen rewrites the
    // title by that index.
    items.push_back({stateTitle(), false, false, "", {}});
    items.push_back({"", false, true, "", {}});
    items.push_back({LMText("退出"), true, false, "q", [this, alive] {
                         if (!alive.expired()) quitApp();
                     }});
    // Both fields are set before the pop-up, since the host may report the opening while
    // popUpStatusMenu is still running.
    menuDidOpen_ = false;
    activeMenu_ = id;
    if (!hasButton_) {
        activeMenu_.reset();
        return;
    }
    environment_.host.popUpStatusMenu(id, std::move(items),
                                      {[this, alive](uint64_t m) {
                                           if (!alive.expired()) menuWillOpen(m);
                                       },
                                       [this, alive](uint64_t m) {
                                           if (!alive.expired()) menuDidClose(m);
                                       }});
    // A second right click within 0.5 s replaces activeMenu_, so the first menu's check then does
    // nothing. A menu left attached without opening would take over left clicks, which is why it
    // is detached here.
    environment_.mainQueue.asyncAfter(kMenuOpenGuard, [this, alive, id] {
        if (alive.expired()) return;
        if (activeMenu_ != id || menuDidOpen_) return;
        LumaroGestureLog::write(
            "菜单栏：右击菜单没有弹出来（0.5s 内没收到 menuWillOpen） —— 主动摘掉 statusItem.menu，避免左键被系统接管");
        if (environment_.host.attachedMenu() == id) environment_.host.detachMenu();
        activeMenu_.reset();
    });
}

void MenuBarController::menuWillOpen(uint64_t menu) {
    menuDidOpen_ = true;
    environment_.host.setMenuItemTitle(menu, 1, stateTitle());
}

// The two comparisons keep a late close of an earlier menu from detaching or forgetting a newer
// one.
void MenuBarController::menuDidClose(uint64_t menu) {
    if (environment_.host.attachedMenu() == menu) environment_.host.detachMenu();
    if (activeMenu_ == menu) activeMenu_.reset();
}

// The status line changes even if no panel was ever made. A hidden panel only gets new content, as
// showPanel measures it again next time.
void MenuBarController::rebuildPanelForLanguage() {
    environment_.host.setStatusLine(stateTitle());
    if (!panelMade_) return;
    environment_.host.replacePanelContent();
    if (environment_.host.isPanelVisible()) {
        // Cleared before the cap is computed, so height and position both follow the status item;
        // a panel opened by a remote press moves back under the icon.
        lastAnchor_.reset();
        const double h = environment_.host.panelFittingHeight();
        if (h >= kPanelMinimumFit) environment_.host.setPanelContentSize(kPanelWidth, std::min(h, panelHeightCap()));
        repositionPanel(std::nullopt);
        startDismissWatchers();
    }
}

void MenuBarController::enterRemoteDisplayMode() {
    onMain([this] { installRemoteIconHostIfNeeded(); });
}

// An open panel is closed and the menu detached before the icon is looked at; an existing image is
// kept.
void MenuBarController::installRemoteIconHostIfNeeded() {
    hidePanel();
    environment_.host.detachMenu();
    if (!environment_.host.statusItemHasImage()) environment_.host.setStatusItemImage(productName());
    LumaroGestureLog::write(
        "🖥 菜单栏：远程显示开始 ⇒ 沿用原生 NSStatusItem 标准应用图标（系统跨屏自动排版，杜绝重叠）",
        true);
}

void MenuBarController::togglePanelFromRemoteClick(platform::Point point) {
    // Visibility is checked inside the queued work, so the choice between hiding and showing is
    // made on the main queue at the moment it takes effect.
    onMain([this, point] {
        if (panelMade_ && environment_.host.isPanelVisible()) {
            hidePanel();
        } else {
            showPanel(point);
        }
    });
}

void MenuBarController::quitApp() {
    if (environment_.quit) environment_.quit();
}
