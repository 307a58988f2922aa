#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/MenuBarHost.h"

// The one place that fixes the order in which the app comes up. Each step is a call into its
// owner; a step's failure is its owner's to log, and the sequence always goes on.
struct LumaroStartup {
    struct Steps {
        // 1: the pids of other running copies of the app; empty to go on.
        std::function<std::vector<int>()> otherInstances;
        // A second copy leaves at once with this status.
        std::function<void(int status)> exit;
        // One line for whoever started the app, in the UI language (standard output).
        std::function<void(const std::string& line)> tell;
        // Between the guard and step 2: the application object and its main loop.
        std::function<void()> makeApplication;
        std::function<void()> prepareSignalExitLog;   // 2
        std::function<void()> installSignalHandlers;  // 3
        // Between steps 3 and 4: what an older version stored, moved to what this one reads;
        // the hub's services; and the pairing coordinator, which the hub is made on.
        std::function<void()> migrateSettings;
        std::function<void()> makeHubServices;
        std::function<void()> makePairing;
        std::function<void()> startHub;                  // 4
        std::function<void()> obtainTrustStore;          // 5
        std::function<void()> obtainKeyboard;            // 6
        std::function<void()> startDisplayUSBKeepAlive;  // 7
        std::function<void()> giveTransferStoreTheHub;   // 8
        std::function<void()> restoreAudioForwarding;    // 9
        std::function<void()> installMenuBar;            // 10
        std::function<void()> startUpdateChecker;        // 11
        // Between steps 11 and 12: the panel's services, once all it reaches exists.
        std::function<void()> makePanelServices;
        std::function<void()> logVideoFullScreenPolicy;  // 12
        std::function<void()> scheduleOnboarding;        // 13 (arms the 1.2 s check)
        std::function<void()> startStallWatchdog;        // 14
        std::function<void()> evaluateBootAutoLock;      // 15
        std::function<void()> submitHelperInstall;       // 16 (off the main thread)
        std::function<void()> startCrashWatchdog;        // 17, last
        std::function<void()> assignStateObjects;        // 18
    };

    static constexpr double kOnboardingDelay = 1.2;

    // False when another copy runs: the refusal is logged and `exit(0)` called, nothing else.
    static bool run(const Steps& steps);
    // The refusal line naming the other copies.
    static std::string refusalLine(const std::vector<int>& pids);
    // The line logged, forced, once the exit signals are taken over.
    static const char* signalTakeoverLine();
    // Told once the control port is bound: the port, what the status item is and where the log
    // is, or, when its folder could not be made, that no log is written and which folder.
    static std::string readyLine(uint16_t port, MenuBarHost::StatusItemKind statusItem, const std::string& logPath,
                                 bool logFolderMade);
    // Told by a second copy before it leaves.
    static std::string alreadyRunningLine(const std::vector<int>& pids);
};
