#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

// What the menu-bar controller needs of the desktop: the status item, the floating panel, its
// dismiss watchers, the context menu and the screens. Coordinates are global, origin at the top
// left of the primary screen, y growing downwards. The Qt host is real; tests record.
class MenuBarHost {
public:
    enum class Click { left, right };

    struct Screen {
        platform::Rect frame;
        platform::Rect visibleFrame;  // without panels and docks
    };

    struct MenuItem {
        std::string title;
        bool enabled = true;
        bool separator = false;
        std::string keyEquivalent;  // "q": with the Command (Ctrl) modifier
        std::function<void()> action{};
    };

    struct MenuCallbacks {
        std::function<void(uint64_t menu)> willOpen;
        std::function<void(uint64_t menu)> didClose;
    };

    virtual ~MenuBarHost() = default;

    // --- status item ---
    // Creates the one status item with its icon and tooltip; false when it has no button to
    // click (nothing to anchor the panel or the menu at).
    virtual bool installStatusItem(const std::string& tooltip, std::function<void(Click)> onClick) = 0;
    // The link state beside the icon, where the item has room for a line (the plain window).
    virtual void setStatusLine(const std::string& line) = 0;
    virtual bool statusItemHasImage() const = 0;
    // What the status item turned out to be on this desktop; the start-up line names it.
    enum class StatusItemKind { none, trayIcon, statusWindow };
    virtual StatusItemKind statusItemKind() const { return StatusItemKind::none; }
    virtual void setStatusItemImage(const std::string& tooltip) = 0;
    // Where the status item is on screen; nothing when that cannot be read.
    virtual std::optional<platform::Rect> statusItemRect() const = 0;
    // The first is the primary screen.
    virtual std::vector<Screen> screens() const = 0;

    // --- panel ---
    // Makes the panel (frameless, floating, not activating the app) with fresh content.
    virtual void makePanel(double width, double height) = 0;
    // Fresh content in the same panel, for a language change: the content's own state starts
    // afresh, and the old content's timers and delayed work end with it.
    virtual void replacePanelContent() = 0;
    // The height the content asks for.
    virtual double panelFittingHeight() const = 0;
    virtual platform::Rect panelFrame() const = 0;
    // `changed` runs (on the main thread) each time the content's own height changes while it
    // is laid out, so that the panel can follow it; hosts whose content never grows ignore it.
    virtual void watchPanelContentHeight(std::function<void()> changed) { (void)changed; }
    virtual void setPanelContentSize(double width, double height) = 0;
    virtual void setPanelOrigin(platform::Point origin) = 0;
    // Front and key, without activating the app. The content refreshes as it comes on screen
    // and keeps refreshing until it is ordered out.
    virtual void orderPanelFront() = 0;
    virtual void orderPanelOut() = 0;
    virtual bool isPanelVisible() const = 0;

    // --- dismiss watchers ---
    // `onClickAway` gets the pointer's place when a click lands outside the panel (the panel
    // lost activation); `onEscape` answers whether it consumed Escape pressed in the panel. A
    // card open in the content takes Escape first. `onOtherWindow` runs when a window that is
    // neither the panel nor the status window becomes the desktop's active one, wherever the
    // pointer is.
    virtual void startDismissWatchers(std::function<void(platform::Point)> onClickAway, std::function<bool()> onEscape,
                                      std::function<void()> onOtherWindow) = 0;
    virtual void stopDismissWatchers() = 0;

    // --- context menu ---
    // Attaches `items` as the status item's menu `id` and clicks the item, which opens it.
    virtual void popUpStatusMenu(uint64_t id, std::vector<MenuItem> items, MenuCallbacks callbacks) = 0;
    virtual void setMenuItemTitle(uint64_t id, int index, const std::string& title) = 0;
    // The status item's menu attached now, if any.
    virtual std::optional<uint64_t> attachedMenu() const = 0;
    virtual void detachMenu() = 0;
};
