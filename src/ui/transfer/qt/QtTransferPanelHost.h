#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "platform/Subscription.h"
#include "ui/transfer/TransferPanelHost.h"

class QWidget;

namespace platform::x11 {
class XConnection;
}

namespace lumaro::qt {

class TransferPanel;

// The transfer panel on Qt widgets: a frameless tool window that the window manager manages
// (so the window list finds it by its id), floated by _NET_WM_STATE_ABOVE and brought to the
// current desktop by _NET_WM_DESKTOP, both asked of the window manager by client message on a
// connection of its own. Without a compositing manager it is opaque dark grey with its corners
// masked off. Keys reach the controller's filter through an application event filter. GUI
// thread only.
class QtTransferPanelHost final : public TransferPanelHost {
public:
    // `saveFolder`: where the save dialogs open.
    explicit QtTransferPanelHost(std::string saveFolder = {});
    ~QtTransferPanelHost() override;

    bool makePanel(MacTransferWindow& window, platform::Size size, Events events) override;
    std::optional<platform::Point> pointerLocation() const override;
    std::vector<Screen> screens() const override;
    platform::Rect frame() const override;
    void setFrame(platform::Rect frame) override;
    bool isVisible() const override;
    bool isOnActiveDesktop() const override;
    void orderFrontAndMakeKey() override;
    void makeKey() override;
    bool isKey() const override;
    void orderOut() override;
    void orderBack() override;
    void setLevel(Level level) override;
    Level level() const override { return level_; }
    int64_t windowNumber() const override;
    void installKeyFilter(std::function<bool(const KeyPress&)> filter) override;
    void removeKeyFilter() override;
    std::shared_ptr<panel_scroll::Window> scrollWindow() override { return scrollWindow_; }
    std::shared_ptr<panel_scroll::View> rootView() override { return rootView_; }
    void chooseSaveFile(const std::string& suggestedName,
                        std::function<void(std::optional<std::string>)> done) override;
    void chooseFolder(const std::string& prompt, const std::string& message,
                      std::function<void(std::optional<std::string>)> done) override;
    void chooseShareTarget(const std::vector<ShareTarget>& targets,
                           std::function<void(std::optional<size_t>)> done) override;

    // For tests: the panel, once made.
    QWidget* panel() const;

private:
    class EventFilter;
    void sendState(bool add, const char* atom);
    void applyLevel();

    std::string saveFolder_;
    std::unique_ptr<TransferPanel> panel_;
    std::unique_ptr<EventFilter> filter_;
    std::unique_ptr<platform::x11::XConnection> x_;
    Level level_ = Level::normal;
    std::shared_ptr<panel_scroll::Window> scrollWindow_;
    std::shared_ptr<panel_scroll::View> rootView_;
};

}  // namespace lumaro::qt
