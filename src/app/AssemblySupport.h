#pragma once

#include <memory>
#include <string>

#include "platform/ScreenLockState.h"

namespace platform {
class GeneralPasteboard;
class ProcessSpawner;
}  // namespace platform

// What more than one area's assembly reaches.
namespace assembly {

// The cached accessibility trust of the process.
bool isTrustedCached();
// Supervision: the children it starts stay in the app's process group.
platform::ProcessSpawner& spawner();
// The X CLIPBOARD on one connection of the app's, opened at the first call that finds a
// display: the transfer store, the clipboard history and the panel's copy share it. Null, with
// `reason` set, while there is no display.
std::shared_ptr<platform::GeneralPasteboard> desktopPasteboard(std::string* reason);

}  // namespace assembly

// The session's lock state from logind, cached for a few seconds, which the pairing prompt's
// lock row, the display wake and the cursor channel share: the reader runs a child process,
// and the prompt rebuilds every second while the tablet may type.
std::shared_ptr<platform::ScreenLockState> sessionScreenLock();
