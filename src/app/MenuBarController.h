#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MenuBarHost.h"
#include "platform/Executor.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/Subscription.h"
#include "seams/ConnectionState.h"
#include "trust/PairingSeams.h"

class AccessibilityPermission;

// The app's face: one status item whose left click toggles a floating panel under it and
// whose right click offers a small menu (open the panel, the link state, quit). Main queue,
// except the two entry points that say otherwise.
class MenuBarController final : public MenuBarPanelSeam {
public:
    static constexpr double kPanelWidth = 340;
    static constexpr double kPanelMinimumFit = 120;
    static constexpr double kPanelInitialHeight = 495;
    static constexpr double kPanelMaximumHeight = 620;
    static constexpr double kResizeTolerance = 2;
    static constexpr double kAnchorGap = 4;
    static constexpr double kScreenInset = 8;
    static constexpr double kIconSlop = 8;
    static constexpr double kRemoteAnchorSize = 24;
    static constexpr double kMenuOpenGuard = 0.5;

    static constexpr const char* kMigrationKey = "lm.menuBarRightAnchorV329";
    static constexpr const char* kPreferredPositionKey = "NSStatusItem Preferred Position CorvixMenuBarIconV329";
    static constexpr const char* kVisibleKey = "NSStatusItem Visible CorvixMenuBarIconV329";

    // This Mac's identity as the panel and the start line show it.
    struct Identity {
        std::string displayName;
        std::string fingerprint;
        bool isPersistent = false;
    };

    // The hub as the controller reads it: its state (nothing once it is gone) and a watch on
    // its changes.
    struct HubView {
        std::function<std::optional<ConnectionState>()> state;
        std::function<platform::Subscription(std::function<void()>)> observe{};
    };

    struct Environment {
        MenuBarHost& host;
        platform::Settings& settings;
        platform::NotificationCenter& notifications;
        platform::Queue& mainQueue;
        // This Mac's identity, made by the root on first use under the root's name.
        std::function<Identity()> identity;
        // The quit action's work (the app's termination).
        std::function<void()> quit{};
    };

    explicit MenuBarController(Environment environment);
    ~MenuBarController() override;

    // Once at start-up: logs the identity, runs the one-time position migration, creates the
    // status item.
    void install(HubView hub, AccessibilityPermission* accessibility);

    void showPanelIfNeeded() override;
    void openPanel();
    void statusItemClicked(MenuBarHost::Click click);
    void dismissPanelForExternalWindow();
    // The status window's frame while the app shows one in place of a tray icon; other windows
    // keep clear of it.
    std::optional<platform::Rect> statusWindowFrame() const;
    // Any thread.
    void enterRemoteDisplayMode();
    // Any thread; `point` is global, top-left origin.
    void togglePanelFromRemoteClick(platform::Point point);
    void quitApp();

    void menuWillOpen(uint64_t menu);
    void menuDidClose(uint64_t menu);

    std::string stateTitle() const;
    static std::string productName();

    // Readings for tests and the host.
    bool hasPanel() const { return panelMade_; }
    std::optional<uint64_t> activeMenu() const { return activeMenu_; }
    bool menuDidOpen() const { return menuDidOpen_; }

private:
    void makePanel();
    void showPanel(std::optional<platform::Point> anchor);
    void refitPanel();
    void hidePanel();
    void repositionPanel(std::optional<platform::Point> anchor);
    // The rectangle the panel hangs under: the status item's, or the square around a remote
    // press; none when the status item's cannot be read.
    std::optional<platform::Rect> anchorRect(std::optional<platform::Point> anchor) const;
    // The visible frame of the screen the panel opens on, from the last anchor it was shown at.
    std::optional<platform::Rect> panelScreenFrame() const;
    // The tallest the panel may be: 620, and no taller than that screen leaves inside its edges,
    // so that every part of it can be reached there; its content scrolls inside.
    double panelHeightCap() const;
    void startDismissWatchers();
    void stopDismissWatchers();
    void clickedAway(platform::Point at);
    bool escapePressed();
    void rebuildPanelForLanguage();
    void showContextMenu();
    void installRemoteIconHostIfNeeded();
    void onMain(std::function<void()> work);
    static double fittedHeight(double fitting);

    Environment environment_;
    HubView hub_;
    AccessibilityPermission* accessibility_ = nullptr;
    Identity identity_;
    bool installed_ = false;
    bool hasButton_ = false;
    bool panelMade_ = false;
    std::optional<platform::Point> lastAnchor_;
    bool watchersInstalled_ = false;
    std::optional<uint64_t> activeMenu_;
    uint64_t nextMenuID_ = 1;
    bool menuDidOpen_ = false;
    platform::Subscription hostLanguageObserver_;
    platform::Subscription hubObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
