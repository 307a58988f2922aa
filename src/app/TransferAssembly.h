#pragma once

#include <functional>
#include <memory>

#include "platform/Runtime.h"
#include "seams/HubServices.h"

class SystemGestureController;

class MacServerManager;
class MacTransferStore;
class DeviceIdentity;
class MacTransferWindowState;

namespace assembly {

// The transfer store with the X CLIPBOARD as its pasteboard, and the clipboard history on the
// same pasteboard, which pastes a picked text by the gesture controller's chord. The store reads
// `windowState`, which the transfer window sets, and sends under the name of `identity` (the
// Mac's one identity, the same name the tablets are greeted with). Fills the hub's transfer
// store and clipboard, and returns the store.
std::shared_ptr<MacTransferStore> assembleTransfer(platform::Runtime& runtime, HubServices& services,
                                                   std::shared_ptr<SystemGestureController> gestures,
                                                   std::shared_ptr<const MacTransferWindowState> windowState,
                                                   std::function<DeviceIdentity&()> identity);
// Start-up step 8: the store gets the hub (held weakly) and clears an interrupted receive.
void giveTransferStoreTheHub(MacTransferStore& store, std::weak_ptr<MacServerManager> hub);

}  // namespace assembly
