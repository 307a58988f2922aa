/*
 * Runs the two halves of leaving the application: a quit request that also arms a forced exit, and
 * the ordered clean-up, with unset callbacks skipped in both.
 */
#include "app/AppTermination.h"

#include "core/log/LumaroGestureLog.h"

void AppTermination::quitApp() {
    if (services_.stopCrashWatchdog) services_.stopCrashWatchdog();
    LumaroGestureLog::write(
        "菜单栏：退出被点中 → NSApp.terminate（收尾 stop 交给 applicationWillTerminate，避免它卡住时看起来像没反应）");
    if (services_.terminate) services_.terminate();
    // Copied so that the timer holds its own callback and does not reach into this object, which
    // may be gone by then.
    auto hardExit = services_.hardExit;
    services_.timerQueue.asyncAfter(kHardExitDelay, [hardExit] {
        LumaroGestureLog::write(
            "菜单栏：terminate 后 2s 进程仍在 —— 主线程可能被收尾卡住，走 exit(0) 硬退出（避免用户只能强杀）");
        if (hardExit) hardExit(0);
    });
}

void AppTermination::applicationWillTerminate() {
    LumaroGestureLog::write("正常退出：applicationWillTerminate（⌘Q / 登出 / 关机 / Dock 退出）", true);
    // Repeated because a logout or shutdown does not pass through quitApp(); after a menu quit
    // this is the second stop.
    if (services_.stopCrashWatchdog) services_.stopCrashWatchdog();
    if (services_.announceHostQuitting) services_.announceHostQuitting();
    if (services_.stopHub) services_.stopHub();
    // Before anything slower: the desktop must not be left wider than what the user sees.
    if (services_.switchOffVirtualDisplays) services_.switchOffVirtualDisplays();
    if (services_.flushTransferHistory) services_.flushTransferHistory();
}
