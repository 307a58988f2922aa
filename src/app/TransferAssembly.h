#pragma once

#include "platform/Runtime.h"
#include "seams/HubServices.h"

namespace assembly {

// The transfer store with the X CLIPBOARD as its pasteboard, and the clipboard history on the
// same pasteboard, which pastes a picked text by the gesture controller's chord. Fills the
// hub's transfer store and clipboard.
void assembleTransfer(platform::Runtime& runtime, HubServices& services);
// Start-up step 8: the store gets the hub (held weakly) and clears an interrupted receive.
void giveTransferStoreTheHub();

}  // namespace assembly
