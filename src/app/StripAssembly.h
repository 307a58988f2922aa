#pragma once

#include <memory>

#include "platform/linux/AsioExecutor.h"
#include "seams/HubServices.h"

class MacAppLists;

namespace assembly {

// The app in front (from the window manager), the app lists (running apps to switch to,
// desktop entries to launch) and the Touch Bar strip's controller with what plays on the
// session bus and the media keys. Fills the hub's front app, app lists and strip; answers the
// app lists, which the shortcuts centre reads too (none without them).
std::shared_ptr<MacAppLists> assembleStrip(platform::AsioExecutor& executor, HubServices& services);

}  // namespace assembly
