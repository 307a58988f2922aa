/*
 * Holds the process-wide runtime and trust callback, and builds shared helpers from them on first
 * use. useProcess() must come first, because the other functions dereference the stored pointers
 * without a check.
 */
#include "app/AssemblySupport.h"

#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Runtime.h"
#include "platform/linux/LogindScreenLockState.h"
#include "platform/linux/x11/X11Pasteboard.h"

namespace {

// Handed in by the root for the life of the process.
platform::Runtime* processRuntime = nullptr;
std::function<bool()>* processTrustedCached = nullptr;

}  // namespace

namespace assembly {

void useProcess(platform::Runtime& runtime, std::function<bool()> trustedCached) {
    // Only the address is kept, so the runtime must outlive every later call here.
    processRuntime = &runtime;
    processTrustedCached = new std::function<bool()>(std::move(trustedCached));
}

bool isTrustedCached() { return (*processTrustedCached)(); }

platform::ProcessSpawner& spawner() {
    static auto* spawner = new platform::PosixProcessSpawner(processRuntime->tools);
    return *spawner;
}

std::shared_ptr<platform::GeneralPasteboard> desktopPasteboard(std::string* reason) {
    static std::mutex lock;
    static std::shared_ptr<platform::GeneralPasteboard> pasteboard;
    std::lock_guard guard(lock);
    // A failed open leaves the pointer null, so the next call tries again. Once open, `reason` is
    // no longer written.
    if (!pasteboard) pasteboard = platform::x11::X11Pasteboard::open(processRuntime->clock, {}, reason);
    return pasteboard;
}

}  // namespace assembly

std::shared_ptr<platform::ScreenLockState> sessionScreenLock() {
    // Built once, on the first call, and the same cached state is then handed to all callers.
    static const auto lock = std::make_shared<platform::CachedScreenLockState>(
        std::make_shared<platform::LogindScreenLockState>(processRuntime->processes), processRuntime->clock, 2.0);
    return lock;
}
