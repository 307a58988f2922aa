#pragma once

#include <memory>

#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "seams/HubServices.h"

class MacAppLists;

namespace assembly {

// The shortcuts centre: its store in the defaults, children through the real runner, the
// desktop actions and hotkeys on the X display, and its work queue; both send through the hub.
// Fills the hub's shortcuts centre and work queue.
void assembleShortcuts(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services);
// The app lists the picker and the desktop actions read, made later by the strip's area.
void giveShortcutsTheAppLists(std::weak_ptr<MacAppLists> lists);

}  // namespace assembly
