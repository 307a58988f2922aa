#include "app/OrderlyQuit.h"

#include <QtGui/qguiapplication_platform.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <thread>

#include "app/AppTermination.h"
#include "app/SignalExit.h"
#include "core/log/LumaroGestureLog.h"
#include "platform/linux/x11/XConnection.h"

bool OrderlyQuit::begin(const std::string& reason) {
    if (requested_.exchange(true)) return false;
    LumaroGestureLog::write(
        "会话结束：" + reason + " → 按正常退出收尾（告知 iPad 主机退出、停服务、写传输记录），2s 内 exit(0)", true);
    auto exit = env_.exit;
    auto killRelauncher = env_.killRelauncher;
    env_.timerQueue.asyncAfter(kDeadline, [exit, killRelauncher] {
        LumaroGestureLog::write("会话结束：收尾 2s 内没做完 —— 不再等，直接 exit(0)", true);
        if (killRelauncher) killRelauncher();
        if (exit) exit(0);
    });
    return true;
}

bool OrderlyQuit::claim() { return !running_.exchange(true); }

void OrderlyQuit::finish() {
    if (env_.willTerminate) env_.willTerminate();
    if (env_.exit) env_.exit(0);
}

void OrderlyQuit::queueOnMain() {
    env_.mainQueue.async([this] {
        if (claim()) finish();
    });
}

void OrderlyQuit::request(const std::string& reason) {
    if (begin(reason)) queueOnMain();
}

void OrderlyQuit::runHere(const std::string& reason) {
    begin(reason);
    const bool main = !env_.onMainThread || env_.onMainThread();
    if (main && claim()) {
        finish();
        return;
    }
    if (!main) queueOnMain();
    // The quit runs on another thread and ends the process, by its deadline at the latest.
    for (;;) ::pause();
}

namespace {

OrderlyQuit* processQuit = nullptr;
// Qt's own X display, once it has one.
_XDisplay* toolkitDisplay = nullptr;

std::string lostDisplayReason(const std::string& display) {
    return "X 显示 " + LumaroGestureLog::escaped(display) + " 的连接断了（X 服务器退出）";
}

void quitFromExit() {
    if (!processQuit) return;
    // Qt leaves by exit() when its own connection notices a lost server before any of ours:
    // that is the display going away, and the quit says so.
    if (platform::x11::hasHungUp(toolkitDisplay)) platform::x11::reportConnectionLost(toolkitDisplay);
    processQuit->runHere("有库调用了 exit()（多半是 X 连接断开）");
}

// Each exit() takes the next exit handler: a further exit() while the first one runs the quit
// (Xlib on another thread, say) would go on to the static destructors under the running quit
// and end with its own status. These hold such callers until the quit ends the process.
constexpr int kHeldExits = 16;

}  // namespace

void installOrderlyQuit(AppTermination& termination, platform::Executor& executor,
                        std::function<void(int status)> exit) {
    // Lives as long as the process: a signal or a lost display may come at any moment.
    const auto mainThread = std::this_thread::get_id();
    processQuit = new OrderlyQuit(OrderlyQuit::Environment{
        [&termination] { termination.applicationWillTerminate(); }, [] { lumaroKillCrashWatchdogNow(); },
        std::move(exit), executor.mainQueue(), executor.globalQueue(platform::Priority::standard),
        [mainThread] { return std::this_thread::get_id() == mainThread; }});
    lumaroRouteSignalsTo([](int signal) {
        processQuit->request(signal == SIGINT   ? "收到 SIGINT（⌃C）"
                             : signal == SIGHUP ? "收到 SIGHUP（启动它的终端关了）"
                                                : "收到 SIGTERM");
    });
    platform::x11::setConnectionLostHandler(
        [](const std::string& display) { processQuit->request(lostDisplayReason(display)); });
    // Qt's own Xlib display would otherwise exit(1) from whichever thread noticed the loss.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>()) {
            platform::x11::surviveLossOf(x11->display());
            toolkitDisplay = x11->display();
        }
    }
    // Qt gives up on a broken X connection with exit(1), which would read as a crash. Exit
    // handlers run newest first, and the static instances the quit uses are made during the
    // start-up: registered on the main loop's first turn, after it, this one runs before their
    // destructors.
    executor.mainQueue().async([] {
        for (int i = 0; i < kHeldExits; ++i) std::atexit(quitFromExit);
    });
}
