#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Workspace.h"
#include "seams/HubServices.h"

// The frontmost-app monitor over the X display's window manager; null without a display.
// Apart from main.cpp, whose X headers name a running application differently.
std::shared_ptr<FrontmostAppMonitorSeam> makeX11FrontmostAppMonitor(
    platform::Executor& executor, platform::Clock& clock, std::function<bool()> isPeerReachable,
    std::function<void(const LumaroMessage&)> sendToPeer);

class MacAppLists;

// Fills the app lists and the Touch Bar controller that `makeTouchBar` builds on them (without
// one, the stand-in that only opens apps and renders icons): running apps from the same
// workspace as the monitor (none without a display), installed ones from the desktop entries of
// the XDG data folders, launched without a shell, icons through Qt. The workspace then names
// running apps by their desktop entries.
void installDesktopAppLists(
    HubServices& services, platform::Executor& executor, platform::Clock& clock,
    std::function<std::shared_ptr<TouchBarControllerSeam>(std::shared_ptr<MacAppLists>)> makeTouchBar = {});

// That same workspace, for others that list running apps; null without a display.
std::shared_ptr<platform::Workspace> desktopWorkspace();
