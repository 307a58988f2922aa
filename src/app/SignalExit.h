#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Exit by SIGTERM, SIGINT or SIGHUP (the terminal it was started from closed): one stamped line
// in "signal_exit.log" and the crash relauncher killed, then the orderly quit, which the handler
// only wakes (a byte down a pipe) so that it runs outside the handler. Without a route the
// handler exits with status 0 at once. A further signal while the quit runs only adds its line:
// the quit's own deadline bounds how long it takes, and cutting it short would lose what it
// writes. Everything the handler touches is prepared beforehand, so the handler
// itself only calls time, write, kill, waitpid and _exit.

// The pid of the running crash relauncher, 0 without one; read by the handler without a lock.
// `kCrashWatchdogBarred` once the process has begun to quit: a relauncher started after that
// would take the exit for a crash, so none may start.
extern std::atomic<pid_t> crashWatchdogPid;
inline constexpr pid_t kCrashWatchdogBarred = -1;
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Opens "signal_exit.log" in the diagnostic log's folder and builds both lines.
void lumaroPrepareSignalExitLog();
// The same for a given log path and time-zone offset (tests).
void lumaroPrepareSignalExitLogAt(const std::string& path, long utcOffsetSeconds);
// The local time zone's offset from UTC now, in seconds.
long lumaroCurrentUtcOffset();

// Fills `out` with the 11 bytes "[HH:MM:SS] " of the local time of day.
void lumaroFormatSignalStamp(int64_t now, long utcOffsetSeconds, char out[11]);
// Writes the stamp and the signal's line (SIGINT's and SIGHUP's own, the SIGTERM line for any
// other).
void lumaroWriteSignalExit(int signal);
extern "C" void lumaroSignalHandler(int signal);
// Installs the handler for SIGTERM, then SIGINT, then SIGHUP.
void lumaroInstallSignalHandlers();
// Hands the first caught signal to `onSignal`, called on a thread of our own. Set before the
// handler is installed; one route for the process.
void lumaroRouteSignalsTo(std::function<void(int signal)> onSignal);
// Kills and reaps the running relauncher, if any, and forgets it; safe in a signal handler.
void lumaroKillCrashWatchdogNow();

namespace signal_exit {
inline constexpr const char* kFileName = "signal_exit.log";
inline constexpr const char* kSigtermLine =
    "信号退出：收到 SIGTERM → 撤掉崩溃看护，按正常退出收尾（告知 iPad 主机退出、停服务、写传输记录），2s 内 exit(0)";
inline constexpr const char* kSigintLine =
    "信号退出：收到 SIGINT（⌃C）→ 撤掉崩溃看护，按正常退出收尾（告知 iPad 主机退出、停服务、写传输记录），2s 内 exit(0)";
inline constexpr const char* kSighupLine =
    "信号退出：收到 SIGHUP（启动它的终端关了）→ 撤掉崩溃看护，按正常退出收尾（告知 iPad 主机退出、停服务、写传输记录），2s 内 exit(0)";
// A signal while the orderly quit runs.
inline constexpr const char* kAgainLine = "信号退出：收尾中又收到信号 → 收尾照常做完，最迟 2s 内 exit(0)";
}  // namespace signal_exit
