#include "app/ShortcutsAssembly.h"

#include <string>
#include <vector>

#include "app/AssemblySupport.h"
#include "app/FrontmostAppBackend.h"
#include "app/LocalKeyMonitorAssembly.h"
#include "net/MacAppLists.h"
#include "net/MacServerManager.h"
#include "net/ShortcutsWorkQueue.h"
#include "shortcuts/ShortcutsCenterAssembly.h"
#include "shortcuts/x11/ShortcutsBackends.h"

namespace assembly {

namespace {

// The shortcuts centre's runner and scans live as long as the app; the app picker reads the
// installed apps of the hub's lists.
std::shared_ptr<ChildItemRunner> shortcutsRunner;
std::shared_ptr<ShortcutNameScans> shortcutsScans;
std::weak_ptr<MacAppLists> shortcutsAppLists;

}  // namespace

void giveShortcutsTheAppLists(std::weak_ptr<MacAppLists> lists) { shortcutsAppLists = std::move(lists); }

void assembleShortcuts(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services) {
    // The app picker reads the running apps and the desktop entries of the app lists (made
    // further down).
    auto send = [](const LumaroMessage& message) { MacServerManager::shared().sendToPeer(message); };
    {
        // The desktop actions and hotkeys reach the runner, the store and the app lists,
        // which are made after them.
        auto links = std::make_shared<shortcuts_backends::Links>();
        links->installedApps = [] {
            auto lists = shortcutsAppLists.lock();
            return lists ? lists->scanInstalledApps() : std::vector<InstalledApp>{};
        };
        auto desktop =
            shortcuts_backends::install(runtime, desktopWorkspace(), isTrustedCached, makeLocalKeyMonitor(), links);
        ShortcutsCenterParts parts = ShortcutsCenterAssembly{runtime.clock,
                                                             executor,
                                                             runtime.settings,
                                                             runtime.processes,
                                                             runtime.tools,
                                                             send,
                                                             desktopWorkspace(),
                                                             [] {
                                                                 std::vector<std::string> names;
                                                                 if (auto lists = shortcutsAppLists.lock()) {
                                                                     for (auto& app : lists->scanInstalledApps())
                                                                         names.push_back(app.name);
                                                                 }
                                                                 return names;
                                                             },
                                                             desktop.builtins,
                                                             desktop.hotkeys}
                                         .make();
        links->runner = parts.runner;
        links->center = parts.center;
        shortcutsRunner = parts.runner;
        shortcutsScans = parts.scans;
        services.shortcutsCenter = parts.center;
    }
    services.shortcutsWork =
        ShortcutsWorkQueue::make({platform::RealClock::shared(), executor, services.shortcutsCenter, send});
}

}  // namespace assembly
