/*
 * Ties the frontmost-app monitor, the app lists and the Touch Bar controller to one X workspace
 * that is opened on first use and shared by the process. The lists and the controller need each
 * other, so the lists are made first with an empty weak slot, which is filled once the controller
 * exists. Without a display the monitor is null, while the lists and controller are still made.
 */
#include "app/FrontmostAppBackend.h"

#include <cstdlib>

#include "core/log/LumaroGestureLog.h"
#include "net/MacAppLists.h"
#include "net/MacFrontmostAppMonitor.h"
#include "platform/DesktopEntry.h"
#include "platform/linux/qt/QtIconRenderer.h"
#include "platform/linux/x11/X11Workspace.h"
#include "shortcuts/x11/ShortcutsBackends.h"

namespace {

// An unset variable gives nothing, a set but empty one an empty string. The text is copied because
// a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// One workspace for the monitor and the app lists, on a connection of its own; null without a
// display.
std::shared_ptr<platform::x11::X11Workspace> processWorkspace() {
    // Initialised once, even with several threads calling. A failed open is kept too: the result
    // stays null for the life of the process, with no retry.
    static const std::shared_ptr<platform::x11::X11Workspace> workspace = [] {
        std::shared_ptr<platform::x11::X11Workspace> made;
        if (auto connection = platform::x11::XConnection::open()) {
            made = std::make_shared<platform::x11::X11Workspace>(std::move(connection));
        }
        return made;
    }();
    return workspace;
}

}  // namespace

std::shared_ptr<FrontmostAppMonitorSeam> makeX11FrontmostAppMonitor(
    platform::Executor& executor, platform::Clock& clock, std::function<bool()> isPeerReachable,
    std::function<void(const LumaroMessage&)> sendToPeer) {
    auto workspace = processWorkspace();
    if (!workspace) {
        LumaroGestureLog::write("前台监听：没有 X 显示器，前台 App 不上报");
        return nullptr;
    }
    return MacFrontmostAppMonitor::make({executor, workspace, shortcuts_backends::makeDocumentProbe(clock, workspace),
                                         std::move(isPeerReachable), std::move(sendToPeer)});
}

void installDesktopAppLists(
    HubServices& services, platform::Executor& executor, platform::Clock& clock,
    std::function<std::shared_ptr<TouchBarControllerSeam>(std::shared_ptr<MacAppLists>)> makeTouchBar) {
    auto workspace = processWorkspace();
    if (!workspace) LumaroGestureLog::write("App 列表：没有 X 显示器，运行中的 App 列不出来");
    // The picker's choice goes to the Touch Bar controller, which is made after the lists.
    auto touchBar = std::make_shared<std::weak_ptr<TouchBarControllerSeam>>();
    // The folder lookups are passed as functions and read the environment when called; the locale
    // candidates are worked out once, here.
    auto lists = MacAppLists::make({clock, executor, workspace, std::make_shared<platform::PosixApplicationLauncher>(),
                                    [] { return platform::applicationFolders(environment); },
                                    platform::desktopLocaleCandidates(platform::environmentMessagesLocale(environment)),
                                    [] { return platform::iconFolders(environment); },
                                    std::make_shared<platform::QtIconRenderer>(),
                                    [touchBar](const TouchBarCommand& command) {
                                        // A choice made before the slot is filled, or after the
                                        // controller is gone, is dropped.
                                        if (auto controller = touchBar->lock()) controller->handle(command, {});
                                    }});
    if (workspace) {
        // Weak, because the workspace lives as long as the process and a strong capture would keep
        // the lists alive with it.
        workspace->setNameLookup([weak = std::weak_ptr<MacAppLists>(lists)](const std::string& bundleID) {
            auto strong = weak.lock();
            return strong ? strong->nameOf(bundleID) : std::nullopt;
        });
    }
    std::shared_ptr<TouchBarControllerSeam> controller =
        makeTouchBar ? makeTouchBar(lists) : std::make_shared<AppListsTouchBarStandIn>(executor, lists);
    *touchBar = controller;
    // Moved only now, since the controller above is built from the same pointer.
    services.appLists = std::move(lists);
    services.touchBar = std::move(controller);
}

std::shared_ptr<platform::Workspace> desktopWorkspace() { return processWorkspace(); }
