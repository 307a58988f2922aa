#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/BootAutoLock.h"
#include "app/CrashWatchdog.h"
#include "net/MacMultipeerServer.h"
#include "net/MacSecondaryPeer.h"
#include "net/SlotTrustDesk.h"
#include "platform/Runtime.h"
#include "seams/HubServices.h"
#include "trust/DeviceIdentity.h"
#include "trust/TrustStore.h"

namespace assembly {

// What the second slot and the peer-to-peer link meet of the root: its trust store, the Mac's
// identity and the host's name.
struct ShellNeighbours {
    TrustStore& trust;
    std::function<DeviceIdentity&()> identity;
    std::optional<std::string> hostName;
};

// What the shell area made that the root keeps: the boot auto-lock (also the shared one), what
// a self-proving slot's tablet is worth (made once, for every such slot), and the second slot and
// the peer-to-peer server, which the root connects to the hub it makes.
struct ShellArea {
    std::shared_ptr<BootAutoLock> bootAutoLock;
    std::shared_ptr<SlotTrustDesk> slotTrust;
    std::shared_ptr<MacSecondaryPeer> secondSlot;
    std::shared_ptr<MacMultipeerServer> multipeer;
};

// The shell around the hub: the screen lock beside the system shortcuts in force, the boot
// auto-lock, the second tablet's slot and the peer-to-peer link (no radio on this system).
// Fills the hub's system shortcuts (when the X controller is missing), boot auto-lock, second
// slot and peer-to-peer server; the boot auto-lock locks through the shortcuts in force.
// `systemShortcutsLock`: the input area made the system shortcuts on the X display, which lock
// by themselves.
ShellArea assembleShell(platform::Runtime& runtime, HubServices& services, bool systemShortcutsLock,
                        ShellNeighbours neighbours);
// The crash relauncher of this process.
std::shared_ptr<CrashWatchdog> makeCrashWatchdog(platform::Runtime& runtime);

}  // namespace assembly
