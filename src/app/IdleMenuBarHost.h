/*
 * A menu bar host that does nothing, letting its caller run the same code with or without a
 * display. Setters discard their arguments and queries answer with empty, zero or false values.
 */
#pragma once

#include "app/MenuBarHost.h"

// Without a display: no status item, so no panel and no menu ever appear.
class IdleMenuBarHost final : public MenuBarHost {
public:
    // False tells the caller that no item was installed; the click handler is dropped and never
    // runs.
    bool installStatusItem(const std::string&, std::function<void(Click)>) override { return false; }
    void setStatusLine(const std::string&) override {}
    bool statusItemHasImage() const override { return false; }
    void setStatusItemImage(const std::string&) override {}
    std::optional<platform::Rect> statusItemRect() const override { return std::nullopt; }
    std::vector<Screen> screens() const override { return {}; }
    void makePanel(double, double) override {}
    void replacePanelContent() override {}
    double panelFittingHeight() const override { return 0; }
    platform::Rect panelFrame() const override { return {}; }
    void setPanelContentSize(double, double) override {}
    void setPanelOrigin(platform::Point) override {}
    void orderPanelFront() override {}
    void orderPanelOut() override {}
    bool isPanelVisible() const override { return false; }
    // The three callbacks are discarded, so no dismissal is ever reported from here.
    void startDismissWatchers(std::function<void(platform::Point)>, std::function<bool()>,
                              std::function<void()>) override {}
    void stopDismissWatchers() override {}
    void popUpStatusMenu(uint64_t, std::vector<MenuItem>, MenuCallbacks) override {}
    void setMenuItemTitle(uint64_t, int, const std::string&) override {}
    // Stays empty even after popUpStatusMenu, which attaches nothing.
    std::optional<uint64_t> attachedMenu() const override { return std::nullopt; }
    void detachMenu() override {}
};
