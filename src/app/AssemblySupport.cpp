#include "app/AssemblySupport.h"

#include <mutex>

#include "app/AccessibilityPermission.h"
#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Runtime.h"
#include "platform/linux/LogindScreenLockState.h"
#include "platform/linux/x11/X11Pasteboard.h"

namespace assembly {

bool isTrustedCached() { return AccessibilityPermission::shared().isTrustedCached(); }

platform::ProcessSpawner& spawner() {
    static auto* spawner = new platform::PosixProcessSpawner(platform::Runtime::shared().tools);
    return *spawner;
}

std::shared_ptr<platform::GeneralPasteboard> desktopPasteboard(std::string* reason) {
    static std::mutex lock;
    static std::shared_ptr<platform::GeneralPasteboard> pasteboard;
    std::lock_guard guard(lock);
    if (!pasteboard) pasteboard = platform::x11::X11Pasteboard::open(platform::RealClock::shared(), {}, reason);
    return pasteboard;
}

}  // namespace assembly

std::shared_ptr<platform::ScreenLockState> sessionScreenLock() {
    static const auto lock = std::make_shared<platform::CachedScreenLockState>(
        std::make_shared<platform::LogindScreenLockState>(platform::Runtime::shared().processes),
        platform::RealClock::shared(), 2.0);
    return lock;
}
