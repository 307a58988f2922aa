#include "app/AppServices.h"

#include "app/AccessibilityPermission.h"
#include "net/usb/MacControlUsbmuxDialer.h"

namespace {

// The hub asks the system itself on its cold paths.
class AccessibilityHubSeam final : public AccessibilityPermissionSeam {
  public:
    bool isProcessTrusted() override { return AccessibilityPermission::shared().isProcessTrusted(); }
};

}  // namespace

HubServices makeHubServices() {
    HubServices services = HubServices::idle();
    services.accessibility = std::make_shared<AccessibilityHubSeam>();
    services.controlDialer = MacControlUsbmuxDialer::sharedInstance();

    // --- each area's real service goes here, one block per area ---
    // Input controllers take the cached trust check:
    //   [] { return AccessibilityPermission::shared().isTrustedCached(); }

    return services;
}

LaterServices makeLaterServices() {
    LaterServices later;
    auto idle = [] {};
    later.obtainKeyboard = idle;
    later.startDisplayUSBKeepAlive = idle;
    later.giveTransferStoreTheHub = idle;
    later.restoreAudioForwarding = idle;
    later.startUpdateChecker = idle;
    later.logVideoFullScreenPolicy = idle;
    later.onboardingShouldAutoPresent = [] { return false; };
    later.showOnboarding = idle;
    later.startStallWatchdog = idle;
    later.evaluateBootAutoLock = idle;
    later.ensureHelperInstalled = idle;
    later.prepareSignalExitLog = idle;
    later.startCrashWatchdog = idle;
    later.stopCrashWatchdog = idle;
    later.flushTransferHistory = idle;
    return later;
}
