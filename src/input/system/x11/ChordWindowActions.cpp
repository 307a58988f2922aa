/*
 * Queues hide and minimise as asynchronous tasks, so callers need not wait for the work. Hiding
 * uses the owned workspace; minimising uses the attached tiler, whose weak pointer is shared
 * between the attaching thread and the queue under a lock.
 */
#include "input/system/x11/ChordWindowActions.h"

#include "core/log/LumaroGestureLog.h"
#include "input/system/WindowTiler.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"

namespace chord_window_actions {

DesktopWindowActions* DesktopWindowActions::open(platform::Executor& executor) {
    auto connection = platform::x11::XConnection::open();
    if (!connection) return nullptr;
    return new DesktopWindowActions(std::make_unique<platform::x11::X11Workspace>(std::move(connection)),
                                    executor.globalQueue(platform::Priority::userInitiated));
}

DesktopWindowActions::DesktopWindowActions(std::unique_ptr<platform::x11::X11Workspace> workspace,
                                           platform::Queue& queue)
    : workspace_(std::move(workspace)), queue_(queue) {}

// Defined here because the header just forward-declares X11Workspace, and unique_ptr needs the
// full type to delete it.
DesktopWindowActions::~DesktopWindowActions() = default;

void DesktopWindowActions::attachTiler(std::weak_ptr<WindowTiler> tiler) {
    std::lock_guard lock(tilerLock_);
    tiler_ = std::move(tiler);
}

void DesktopWindowActions::hideFrontApp() {
    // The task captures a bare this, which relies on the object outliving the queued work.
    queue_.async([this] {
        const auto app = workspace_->frontmostApplication();
        if (!app || !workspace_->hide(*app))
            LumaroGestureLog::write("⌨️ 隐藏 App：没有可隐藏的前台 App");
    });
}

void DesktopWindowActions::minimiseFrontWindow() {
    queue_.async([this] {
        std::shared_ptr<WindowTiler> tiler;
        {
            // The lock covers just the copy; the shared pointer then keeps the tiler alive through
            // the slow minimise call.
            std::lock_guard lock(tilerLock_);
            tiler = tiler_.lock();
        }
        // The tiler logs what it found itself.
        if (tiler) (void)tiler->minimizeFrontWindow();
    });
}

}  // namespace chord_window_actions
