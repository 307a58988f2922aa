#include "app/CrashWatchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/SignalExit.h"
#include "core/log/LumaroGestureLog.h"
#include "core/log/SharedInstanceOrder.h"

namespace {

std::mutex sharedMutex;
// Set once the shared watchdog was first taken; the app configures it before that.
bool sharedTaken = false;
std::shared_ptr<CrashWatchdog>& sharedInstance() {
    static auto* instance = new std::shared_ptr<CrashWatchdog>;
    return *instance;
}

// Paths are only ever expanded inside double quotes, and each tool is told where its options
// end or reads the file on its input, so no path can turn into an option or a command.
constexpr const char* kScriptBody = R"SH(
PW=$1
APP=$2
LOG=$3
HIST=$4
LAUNCH=$5
while kill -0 "$PW" 2>/dev/null; do sleep 2; done
NOW=$(date +%s)
mkdir -p -- "$(dirname -- "$HIST")" 2>/dev/null
[ -f "$HIST" ] || : > "$HIST" 2>/dev/null
awk -v now="$NOW" '$1 + 120 >= now' < "$HIST" > "$HIST.t" 2>/dev/null && mv -f -- "$HIST.t" "$HIST" 2>/dev/null
N=$(wc -l < "$HIST" 2>/dev/null | tr -d ' ')
[ -z "$N" ] && N=0
STAMP=$(date '+%H:%M:%S.000')
if [ "$N" -ge 3 ]; then
  printf '[%s] 崩溃看护：120 秒内已自动重启 %s 次，暂停看护（避免闪退风暴反复拉起，请查 DiagnosticReports）\n' "$STAMP" "$N" >> "$LOG"
  exit 0
fi
echo "$NOW" >> "$HIST"
printf '[%s] 崩溃看护：Corvix 非正常退出（pid %s 已消失，未走正常退出流程）→ 自动重新启动\n' "$STAMP" "$PW" >> "$LOG"
sleep 1
"$LAUNCH" -f -- "$APP" < /dev/null > /dev/null 2>> "$LOG" || { sleep 3; "$LAUNCH" -f -- "$APP" < /dev/null > /dev/null 2>> "$LOG"; }
)SH";

constexpr const char* kQuitBegunLine = "崩溃看护：进程已在退出 ⇒ 不再启动（这次退出不是闪退）";

struct NoSpawner final : platform::ProcessSpawner {
    std::shared_ptr<platform::SpawnedProcess> spawn(const platform::SpawnRequest&, std::string* error) override {
        if (error) *error = "未配置";
        return nullptr;
    }
};

}  // namespace

CrashWatchdog& CrashWatchdog::shared() {
    std::lock_guard guard(sharedMutex);
    sharedTaken = true;
    auto& instance = sharedInstance();
    if (!instance) {
        shared_instance::madeByDefault("CrashWatchdog");
        // Unconfigured (tests of other parts): a watchdog whose launches always fail.
        static auto* never = new NoSpawner;
        static auto* tools = new platform::ToolPaths;
        instance = std::make_shared<CrashWatchdog>(Environment{*never, *tools, ::getpid(), "", "", ""});
    }
    return *instance;
}

void CrashWatchdog::configureShared(std::shared_ptr<CrashWatchdog> watchdog) {
    std::lock_guard guard(sharedMutex);
    if (sharedTaken) {
        shared_instance::configuredTooLate("CrashWatchdog");
        return;
    }
    sharedInstance() = std::move(watchdog);
}

std::string CrashWatchdog::script() { return std::string("# ") + marker + kScriptBody; }

void CrashWatchdog::start() {
    std::lock_guard guard(lock_);
    if (process_ && process_->isRunning()) return;
    // A quit that began before this (a signal during the start-up) is no crash.
    if (crashWatchdogPid.load(std::memory_order_acquire) == kCrashWatchdogBarred) {
        LumaroGestureLog::write(kQuitBegunLine, true);
        return;
    }

    // The child's errors go to the end of the diagnostic log, opened for appending.
    int errorFd = ::open(env_.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    platform::SpawnRequest request;
    request.arguments = {kShell,
                         "-c",
                         script(),
                         marker,
                         std::to_string(env_.pid),
                         env_.appPath,
                         env_.logPath,
                         env_.historyPath,
                         env_.tools.resolve(kLauncher)};
    request.standardError = errorFd;
    std::string error;
    auto child = env_.spawner.spawn(request, &error);
    if (errorFd >= 0) ::close(errorFd);
    if (!child) {
        LumaroGestureLog::write("崩溃看护：启动失败（" + error + "）" + " —— 本版闪退不会自动重启", true);
        return;
    }
    pid_t seen = crashWatchdogPid.load(std::memory_order_acquire);
    while (seen != kCrashWatchdogBarred &&
           !crashWatchdogPid.compare_exchange_weak(seen, child->pid(), std::memory_order_acq_rel)) {
    }
    if (seen == kCrashWatchdogBarred) {
        // The quit began while it was being started, and found no pid to end.
        child->kill(SIGKILL);
        child->wait();
        LumaroGestureLog::write(kQuitBegunLine, true);
        return;
    }
    process_ = child;
    LumaroGestureLog::write("崩溃看护已启动（pid " + std::to_string(child->pid()) + "，看护 " + env_.appPath + "）" +
                                " —— 闪退会被自动拉回来，正常退出不会",
                            true);
}

void CrashWatchdog::stop() {
    std::shared_ptr<platform::SpawnedProcess> child;
    {
        std::lock_guard guard(lock_);
        child = std::move(process_);
        process_.reset();
        // A bar set by a quit stays.
        pid_t mine = child ? child->pid() : 0;
        if (mine > 0) crashWatchdogPid.compare_exchange_strong(mine, 0, std::memory_order_acq_rel);
    }
    if (child && child->isRunning()) {
        child->kill(SIGKILL);
        child->wait();
    }
}

bool CrashWatchdog::isRunning() {
    std::lock_guard guard(lock_);
    return process_ && process_->isRunning();
}
