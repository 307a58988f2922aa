#include "app/AssemblySupport.h"

#include "app/AccessibilityPermission.h"
#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Runtime.h"
#include "platform/linux/LogindScreenLockState.h"

namespace assembly {

bool isTrustedCached() {
    return AccessibilityPermission::shared().isTrustedCached();
}

platform::ProcessSpawner& spawner() {
    static auto* spawner = new platform::PosixProcessSpawner(platform::Runtime::shared().tools);
    return *spawner;
}

}  // namespace assembly

std::shared_ptr<platform::ScreenLockState> sessionScreenLock() {
    static const auto lock = std::make_shared<platform::CachedScreenLockState>(
        std::make_shared<platform::LogindScreenLockState>(platform::Runtime::shared().processes),
        platform::RealClock::shared(), 2.0);
    return lock;
}
