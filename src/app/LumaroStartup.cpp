/*
 * Brings the app up through a set of injected callbacks and builds the lines told along the way.
 * The check for other copies comes first: when it finds one, the refusal is logged, the user is
 * told, an exit is requested and none of the later steps run. Otherwise the steps are called one
 * after another on the caller's thread. The text builders depend only on their arguments.
 */
#include "app/LumaroStartup.h"

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"

// The separator goes before each pid but the first: {12, 34} gives the count 2 and the list
// "12、34".
std::string LumaroStartup::refusalLine(const std::vector<int>& pids) {
    std::string joined;
    for (size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) joined += "、";
        joined += std::to_string(pids[i]);
    }
    return "启动被拦下：已经有 " + std::to_string(pids.size()) + " 个 Lumaro 在运行（pid " + joined + "）" +
           " —— 多实例会让一次按键跑 N 次、指针互相打架、iPad 端点乱跳，" +
           "所以本次启动直接退出。想升级请先退掉正在运行的那个。";
}

const char* LumaroStartup::signalTakeoverLine() {
    return "已接管 SIGTERM / SIGINT / SIGHUP：收到信号会先撤崩溃看护再按正常退出收尾（避免看护把「被信号杀死」误判成闪退又拉起来）";
}

std::string LumaroStartup::readyLine(uint16_t port, MenuBarHost::StatusItemKind statusItem, const std::string& logPath,
                                     bool logFolderMade) {
    std::string item;
    switch (statusItem) {
        case MenuBarHost::StatusItemKind::trayIcon:
            item = LMText("图标在系统托盘里");
            break;
        case MenuBarHost::StatusItemKind::statusWindow:
            item = LMText("桌面没有托盘，图标在屏幕右上角的小窗口里");
            break;
        case MenuBarHost::StatusItemKind::none:
            item = LMText("没有显示，不开窗口");
            break;
    }
    // Without its folder the log path would point at nothing, so the folder that could not be made
    // is named instead.
    if (!logFolderMade) {
        return LMFormat("Lumaro 已启动：在端口 %@ 等 iPad 连接，%@；不写日志：建不了日志文件夹 %@",
                        {std::to_string(port), item, platform::files::parentPath(logPath)});
    }
    return LMFormat("Lumaro 已启动：在端口 %@ 等 iPad 连接，%@；日志：%@", {std::to_string(port), item, logPath});
}

std::string LumaroStartup::alreadyRunningLine(const std::vector<int>& pids) {
    std::string joined;
    for (size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += std::to_string(pids[i]);
    }
    return LMFormat("Lumaro 已经在运行（pid %@），本次启动直接退出", {joined});
}

bool LumaroStartup::run(const Steps& s) {
    // Calling an unset std::function throws, so unset steps are skipped and a caller may fill in
    // only some of them.
    auto call = [](const std::function<void()>& step) {
        if (step) step();
    };
    // An unset probe counts as no other copies.
    if (const auto others = s.otherInstances ? s.otherInstances() : std::vector<int>{}; !others.empty()) {
        LumaroGestureLog::write(refusalLine(others));
        if (s.tell) s.tell(alreadyRunningLine(others));
        if (s.exit) s.exit(0);
        // Needed even after the exit call, because that callback may be unset or may return.
        return false;
    }
    call(s.makeApplication);
    call(s.prepareSignalExitLog);
    call(s.installSignalHandlers);
    call(s.migrateSettings);
    call(s.makeHubServices);
    call(s.makePairing);
    call(s.startHub);
    call(s.obtainTrustStore);
    call(s.obtainKeyboard);
    call(s.startDisplayUSBKeepAlive);
    call(s.giveTransferStoreTheHub);
    call(s.restoreAudioForwarding);
    call(s.installMenuBar);
    call(s.startUpdateChecker);
    call(s.makePanelServices);
    call(s.logVideoFullScreenPolicy);
    call(s.scheduleOnboarding);
    call(s.startStallWatchdog);
    call(s.evaluateBootAutoLock);
    call(s.submitHelperInstall);
    call(s.startCrashWatchdog);
    call(s.assignStateObjects);
    return true;
}
