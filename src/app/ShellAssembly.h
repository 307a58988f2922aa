#pragma once

#include <memory>

#include "app/BootAutoLock.h"
#include "platform/Runtime.h"
#include "seams/HubServices.h"

namespace assembly {

// The shell around the hub: the screen lock beside the system shortcuts in force, the boot
// auto-lock, the second tablet's slot and the peer-to-peer link (no radio on this system).
// Fills the hub's system shortcuts (when the X controller is missing), boot auto-lock, second
// slot and peer-to-peer server.
void assembleShell(platform::Runtime& runtime, HubServices& services);
// The process's boot auto-lock, made on first use; it locks through the shortcuts in force.
std::shared_ptr<BootAutoLock> bootAutoLock();
// The crash relauncher, configured once.
void configureCrashWatchdog();

}  // namespace assembly
