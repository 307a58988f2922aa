#include "input/system/x11/ChordWindowActions.h"

#include <memory>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "input/system/WindowTiler.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace chord_window_actions {

namespace {

class X11ChordWindowActions final : public ChordWindowActions {
public:
    X11ChordWindowActions(std::unique_ptr<platform::x11::X11Workspace> workspace, platform::Queue& queue)
        : workspace_(std::move(workspace)), queue_(queue) {}

    void hideFrontApp() override {
        queue_.async([this] {
            const auto app = workspace_->frontmostApplication();
            if (!app || !workspace_->hide(*app))
                LumaroGestureLog::write("⌨️ 隐藏 App：没有可隐藏的前台 App");
        });
    }
    void minimiseFrontWindow() override {
        queue_.async([] {
            // The tiler logs what it found itself.
            if (auto tiler = WindowTiler::shared()) (void)tiler->minimizeFrontWindow();
        });
    }

private:
    std::unique_ptr<platform::x11::X11Workspace> workspace_;
    platform::Queue& queue_;
};

}  // namespace

ChordWindowActions* shared(platform::Executor& executor) {
    static std::once_flag made;
    static ChordWindowActions* actions = nullptr;
    std::call_once(made, [&executor] {
        if (auto connection = platform::x11::XConnection::open()) {
            actions = new X11ChordWindowActions(std::make_unique<platform::x11::X11Workspace>(std::move(connection)),
                                                executor.globalQueue(platform::Priority::userInitiated));
        }
    });
    return actions;
}

}  // namespace chord_window_actions
