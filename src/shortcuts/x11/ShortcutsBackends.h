#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/DesktopEntry.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"
#include "seams/DocumentProbeSeam.h"
#include "shortcuts/ItemRunner.h"
#include "shortcuts/ShortcutActions.h"
#include "shortcuts/ShortcutsCenterController.h"

class SystemShortcutController;
class SystemVolumeService;
class WindowTiler;

namespace shortcuts_backends {

// What the desktop actions and hotkeys reach that is made after them: the runner and the store
// of the shortcuts centre, and the installed apps of the app lists.
struct Links {
    std::weak_ptr<ChildItemRunner> runner;
    std::weak_ptr<ShortcutsCenterController> center;
    std::function<std::vector<InstalledApp>()> installedApps;
};

// What the desktop actions reach of the input area, made before them.
struct InputNeighbours {
    std::shared_ptr<WindowTiler> tiler;  // none without a display: the desktop actions stay unknown
    std::weak_ptr<SystemShortcutController> systemShortcuts;
    std::weak_ptr<SystemVolumeService> volume;
};

struct Parts {
    std::shared_ptr<BuiltinActions> builtins;  // unknown tags only without a display
    std::shared_ptr<HotkeyMap> hotkeys;
};

// The built-in actions on the X display (windows through their own accessibility connection,
// the tiler, the system shortcuts, the volume service, the session lock, the mounted volumes)
// and the hotkeys grabbed there, with `local` for our own windows. Without a display the
// actions stay unknown and the hotkeys work in our windows only; one log line says so.
Parts install(platform::Runtime& runtime, std::shared_ptr<platform::Workspace> workspace,
              std::function<bool()> isTrustedCached, std::shared_ptr<platform::LocalKeyMonitor> local,
              std::shared_ptr<Links> links, const InputNeighbours& input);

// The office suite's document probe on an accessibility connection of its own (WM_CLASS as the
// role signal); with no display it knows no window and falls back.
std::shared_ptr<WPSDocumentProbeSeam> makeDocumentProbe(platform::Clock& clock,
                                                        std::shared_ptr<platform::Workspace> workspace);

}  // namespace shortcuts_backends
