#pragma once

#include <functional>
#include <memory>

#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "seams/HubServices.h"

class MacAppLists;
class MacServerManager;
class MacVideoFullScreenMode;
class SystemVolumeService;
class WindowExposeService;
class WindowTiler;

namespace assembly {

class StripMedia;

// What the strip reaches. The hub is configured with the services this fills, so the strip
// reaches it through the caller's getter when a message goes; the input area made the rest
// (each null one is a part this run goes without).
struct StripNeighbours {
    platform::Runtime& runtime;
    platform::AsioExecutor& executor;
    std::function<MacServerManager&()> hub;
    std::shared_ptr<MacVideoFullScreenMode> video;
    std::shared_ptr<SystemVolumeService> volume;
    std::shared_ptr<WindowTiler> tiler;
    std::shared_ptr<WindowExposeService> expose;
    // Where the input area reads the now-playing report and the media keys.
    std::shared_ptr<StripMedia> media;
};

// The app in front (from the window manager), the app lists (running apps to switch to,
// desktop entries to launch) and the Touch Bar strip's controller with what plays on the
// session bus and the media keys. Fills the hub's front app, app lists and strip; answers the
// app lists, which the shortcuts centre reads too (none without them).
std::shared_ptr<MacAppLists> assembleStrip(StripNeighbours neighbours, HubServices& services);

}  // namespace assembly
