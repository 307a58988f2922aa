/*
 * Builds the shortcuts centre and its work queue and puts both into the hub's services. The
 * desktop side and the centre need each other: the centre takes the desktop's builtins and
 * hotkeys, while the desktop side is handed a shared links object that receives the runner and the
 * centre once they exist. The hub and the app lists come from elsewhere, so the closures keep
 * shared holders and look inside them at each call instead of capturing the objects.
 */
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

ShortcutsArea assembleShortcuts(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services,
                                std::shared_ptr<LateHub> hub, const InputArea& input) {
    // The app picker reads the running apps and the desktop entries of the app lists (made
    // further down).
    auto send = [hub](const LumaroMessage& message) {
        // A message sent while the holder is still empty is dropped; the same closure delivers as
        // soon as the hub has been set.
        if (auto made = hub->get()) made->sendToPeer(message);
    };
    // Made before the closures, which copy its `appLists` pointer. The returned area shares that
    // slot, so a later `giveAppLists` on it reaches them.
    ShortcutsArea area;
    {
        // The desktop actions and hotkeys reach the runner, the store and the app lists,
        // which are made after them.
        auto links = std::make_shared<shortcuts_backends::Links>();
        links->installedApps = [appLists = area.appLists] {
            auto lists = appLists->lock();
            return lists ? lists->scanInstalledApps() : std::vector<InstalledApp>{};
        };
        auto desktop = shortcuts_backends::install(runtime, desktopWorkspace(), isTrustedCached, makeLocalKeyMonitor(),
                                                   links, {input.tiler, input.systemShortcuts, input.volume});
        ShortcutsCenterParts parts = ShortcutsCenterAssembly{runtime.clock,
                                                             executor,
                                                             runtime.settings,
                                                             runtime.processes,
                                                             runtime.tools,
                                                             send,
                                                             desktopWorkspace(),
                                                             [appLists = area.appLists] {
                                                                 std::vector<std::string> names;
                                                                 // `lists` keeps the app lists alive for the whole
                                                                 // scan; when the slot is empty or they are gone, the
                                                                 // picker gets no names.
                                                                 if (auto lists = appLists->lock()) {
                                                                     for (auto& app : lists->scanInstalledApps())
                                                                         names.push_back(app.name);
                                                                 }
                                                                 return names;
                                                             },
                                                             desktop.builtins,
                                                             desktop.hotkeys}
                                         .make();
        // The desktop side already holds this same links object, so filling it here is enough to
        // reach both.
        links->runner = parts.runner;
        links->center = parts.center;
        area.runner = parts.runner;
        area.scans = parts.scans;
        services.shortcutsCenter = parts.center;
    }
    // Comes after the centre is stored in `services`, since the queue is given whatever centre is
    // there at this moment.
    services.shortcutsWork = ShortcutsWorkQueue::make({runtime.clock, executor, services.shortcutsCenter, send});
    return area;
}

}  // namespace assembly
