/*
 * Stands in for the real menu bar with plain state and draws nothing. A test sets the answers the
 * getters give, lets the controller make its calls, then reads the counters, frame and menus they
 * left behind. Callbacks handed in are only stored, so the test plays the user by invoking them
 * itself.
 */
#pragma once

#include "app/MenuBarHost.h"

// A menu-bar host that keeps what it was told, for the controller's tests.
class RecordingMenuBarHost final : public MenuBarHost {
public:
    bool hasButton = true;
    bool hasImage = true;
    std::optional<platform::Rect> iconRect = platform::Rect{1300, 0, 24, 24};
    // The second rectangle leaves out the top 25: 25 + 875 = 900, so both end at the same edge,
    // and the default icon (0 to 24) lies in the strip left out.
    std::vector<Screen> screenList = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    double fitting = 80;

    std::function<void(Click)> onClick;
    std::string statusLine;
    bool panelMade = false;
    // Fresh contents made: one with the panel, one per language rebuild.
    int contentBuilds = 0;
    // Grows on every order to the front, even of a visible panel, and on a rebuild while visible:
    // make, front, rebuild gives 2 builds and 2 appearances.
    int contentAppearances = 0;
    platform::Rect frame;
    bool visible = false;
    int watcherStarts = 0;
    int watcherStops = 0;
    bool watchersOn = false;
    std::function<void(platform::Point)> onClickAway;
    std::function<bool()> onEscape;
    std::function<void()> onOtherWindow;
    std::vector<std::pair<uint64_t, std::vector<MenuItem>>> menus;
    MenuCallbacks menuCallbacks;
    std::optional<uint64_t> attached;
    int imageSets = 0;

    bool installStatusItem(const std::string&, std::function<void(Click)> click) override {
        onClick = std::move(click);
        return hasButton;
    }
    void setStatusLine(const std::string& line) override { statusLine = line; }
    bool statusItemHasImage() const override { return hasImage; }
    void setStatusItemImage(const std::string&) override {
        hasImage = true;
        ++imageSets;
    }
    std::optional<platform::Rect> statusItemRect() const override { return iconRect; }
    std::vector<Screen> screens() const override { return screenList; }
    void makePanel(double w, double h) override {
        panelMade = true;
        ++contentBuilds;
        frame = {0, 0, w, h};
    }
    void replacePanelContent() override {
        ++contentBuilds;
        if (visible) ++contentAppearances;
    }
    // Changing `fitting` notifies nobody; a test calls `onContentHeight` afterwards.
    double panelFittingHeight() const override { return fitting; }
    std::function<void()> onContentHeight;
    void watchPanelContentHeight(std::function<void()> changed) override { onContentHeight = std::move(changed); }
    platform::Rect panelFrame() const override { return frame; }
    void setPanelContentSize(double w, double h) override {
        frame.width = w;
        frame.height = h;
    }
    void setPanelOrigin(platform::Point p) override {
        frame.x = p.x;
        frame.y = p.y;
    }
    void orderPanelFront() override {
        visible = true;
        ++contentAppearances;
    }
    void orderPanelOut() override { visible = false; }
    bool isPanelVisible() const override { return visible; }
    void startDismissWatchers(std::function<void(platform::Point)> away, std::function<bool()> escape,
                              std::function<void()> otherWindow) override {
        // Each start needs a stop before the next one. The check is non-fatal, so the new
        // callbacks still replace the old.
        EXPECT_FALSE(watchersOn) << "a second pair of watchers";
        watchersOn = true;
        ++watcherStarts;
        onClickAway = std::move(away);
        onEscape = std::move(escape);
        onOtherWindow = std::move(otherWindow);
    }
    void stopDismissWatchers() override {
        watchersOn = false;
        ++watcherStops;
        // Emptied, so a test can see that nothing listens any more; calling an empty std::function
        // throws.
        onClickAway = nullptr;
        onEscape = nullptr;
        onOtherWindow = nullptr;
    }
    void popUpStatusMenu(uint64_t id, std::vector<MenuItem> items, MenuCallbacks cb) override {
        menus.emplace_back(id, std::move(items));
        menuCallbacks = std::move(cb);
        // Stays set until detachMenu(), while the entry in `menus` is kept as history.
        attached = id;
    }
    void setMenuItemTitle(uint64_t id, int index, const std::string& title) override {
        // An unknown id changes nothing; for a known one `index` must be in range, as it is not
        // checked.
        for (auto& [m, items] : menus)
            if (m == id) items[static_cast<size_t>(index)].title = title;
    }
    std::optional<uint64_t> attachedMenu() const override { return attached; }
    void detachMenu() override { attached.reset(); }
};
