#pragma once

#include <functional>
#include <map>
#include <memory>

#include "app/MenuBarHost.h"
#include "platform/Subscription.h"

class QIcon;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QWidget;
class MacPanelScrollEdge;

namespace platform {
class NotificationCenter;
}
namespace lumaro::panel_qt {
class QtPanelView;
}
namespace panel_scroll {
class QtView;
class QtWindow;
}  // namespace panel_scroll

namespace lumaro::qt {

class PanelWindow;
class StatusWindow;

// The status item's glyph (a small display) as the tray and the status window show it.
QIcon statusItemGlyph();

// The menu-bar host on Qt widgets: a tray icon where the desktop has a tray, else a small plain
// window with the icon, the link state and the same menu; the panel is a frameless floating
// window that hides when it loses activation. GUI thread only.
class QtMenuBarHost final : public MenuBarHost {
public:
    // Makes the panel's content, each time afresh; the app gives the real one.
    using ContentFactory = std::function<std::unique_ptr<panel_qt::QtPanelView>()>;

    // The touchscreen's scrolling the panel joins as it is made; null or unset: none.
    using ScrollEdge = std::function<std::shared_ptr<MacPanelScrollEdge>()>;

    // Without a factory the panel stays empty. `notifications` carries the desktop watch's
    // focus changes (none: a switch by the keyboard does not close the panel).
    explicit QtMenuBarHost(ContentFactory factory = {}, platform::NotificationCenter* notifications = nullptr,
                           ScrollEdge scrollEdge = {});
    ~QtMenuBarHost() override;

    bool installStatusItem(const std::string& tooltip, std::function<void(Click)> onClick) override;
    void setStatusLine(const std::string& line) override;
    bool statusItemHasImage() const override;
    StatusItemKind statusItemKind() const override {
        return tray_ ? StatusItemKind::trayIcon : statusWindow_ ? StatusItemKind::statusWindow : StatusItemKind::none;
    }
    void setStatusItemImage(const std::string& tooltip) override;
    std::optional<platform::Rect> statusItemRect() const override;
    std::vector<Screen> screens() const override;

    void makePanel(double width, double height) override;
    void replacePanelContent() override;
    double panelFittingHeight() const override;
    platform::Rect panelFrame() const override;
    void watchPanelContentHeight(std::function<void()> changed) override;
    void setPanelContentSize(double width, double height) override;
    void setPanelOrigin(platform::Point origin) override;
    void orderPanelFront() override;
    void orderPanelOut() override;
    bool isPanelVisible() const override;

    void startDismissWatchers(std::function<void(platform::Point)> onClickAway, std::function<bool()> onEscape,
                              std::function<void()> onOtherWindow) override;
    void stopDismissWatchers() override;

    void popUpStatusMenu(uint64_t id, std::vector<MenuItem> items, MenuCallbacks callbacks) override;
    void setMenuItemTitle(uint64_t id, int index, const std::string& title) override;
    std::optional<uint64_t> attachedMenu() const override;
    void detachMenu() override;

    // For tests: the plain status window when no tray exists, and the panel.
    QWidget* statusWindow() const;
    QWidget* panelWindow() const;
    panel_qt::QtPanelView* panelContent() const;
    bool usesTray() const { return tray_ != nullptr; }

private:
    // The tray icon while a tray is there, else the status window.
    void useTray(bool tray);
    // Right edge inside the screen, also after the window grew with its line.
    void placeStatusWindow();
    // Makes the status window again once another client destroyed it.
    void watchStatusWindow();
    void focusMovedTo(unsigned long window);
    void statusWindowDestroyed(unsigned long id);
    // The own-panel touch scrolling finds the panel's scroll view again.
    void attachScrolling();

    ContentFactory factory_;
    platform::NotificationCenter* notifications_;
    ScrollEdge scrollEdge_;
    std::string tooltip_;
    std::string statusLine_;
    std::function<void(Click)> onClick_;
    // While a click given by a key on the status window runs: a panel it opens shows the focus.
    bool openingByKey_ = false;
    // Posts the tray and status-window watches' notices to the GUI thread while the host lives.
    std::unique_ptr<QObject> context_;
    platform::Subscription trayWatch_;
    platform::Subscription statusWatch_;
    // While the panel's watchers are on: the window manager's focus moving to another window.
    platform::Subscription activeWatch_;
    std::function<void()> onOtherWindow_;
    unsigned long watchedStatusWindow_ = 0;
    std::shared_ptr<panel_scroll::QtWindow> scrollWindow_;
    std::shared_ptr<panel_scroll::QtView> scrollRoot_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<StatusWindow> statusWindow_;
    std::unique_ptr<PanelWindow> panel_;
    std::optional<uint64_t> attached_;
    std::map<uint64_t, QMenu*> menus_;
};

}  // namespace lumaro::qt
