#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ScreenLockState.h"

namespace platform {
class GeneralPasteboard;
class ProcessSpawner;
struct Runtime;
}  // namespace platform
class MacServerManager;

// What more than one area's assembly reaches.
namespace assembly {

// The hub as the areas made before it reach it: none until the app has made it, then the one
// hub for the rest of the process.
class LateHub {
public:
    void set(std::shared_ptr<MacServerManager> hub) {
        std::lock_guard guard(lock_);
        hub_ = std::move(hub);
    }
    std::shared_ptr<MacServerManager> get() const {
        std::lock_guard guard(lock_);
        return hub_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<MacServerManager> hub_;
};

// What the helpers below reach: the process's runtime and its cached accessibility trust. The
// root hands them in once it made the runtime, before any area is assembled.
void useProcess(platform::Runtime& runtime, std::function<bool()> trustedCached);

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
