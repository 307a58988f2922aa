#pragma once

// Whether the transfer window is shown: the window sets it, the store reads it to decide
// whether a received item counts as unread. Safe from any thread.
namespace MacTransferWindowState {
void set(bool open);
bool isOpen();
}  // namespace MacTransferWindowState
