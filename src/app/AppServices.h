#pragma once

#include <functional>
#include <memory>

#include "app/AssemblySupport.h"
#include "seams/HubServices.h"

// The app's wiring of the services around the hub: one assembly per area (app/*Assembly.h),
// called here in order. Until an area's real service is wired, its idle stand-in runs and is
// named in the idle list (platform/IdleStandIns.h).

// The hub's collaborators: the real ones where they exist, else the idle stand-ins.
HubServices makeHubServices();

// The start-up and shutdown calls into services that are made after the hub; each does nothing
// until its assembly plugs the real call in.
struct LaterServices {
    std::function<void()> obtainKeyboard;
    std::function<void()> startDisplayUSBKeepAlive;
    std::function<void()> giveTransferStoreTheHub;
    std::function<void()> restoreAudioForwarding;
    std::function<void()> startUpdateChecker;
    std::function<void()> logVideoFullScreenPolicy;
    std::function<bool()> onboardingShouldAutoPresent;
    std::function<void()> showOnboarding;
    std::function<void()> startStallWatchdog;
    std::function<void()> evaluateBootAutoLock;
    std::function<void()> ensureHelperInstalled;
    std::function<void()> prepareSignalExitLog;
    std::function<void()> startCrashWatchdog;
    std::function<void()> stopCrashWatchdog;
    std::function<void()> flushTransferHistory;
};
LaterServices makeLaterServices();
