/*
 * Records a caught signal in a log and passes it on to an ordinary thread that may allocate and
 * lock. Preparation opens the file and copies every line into plain buffers, so that the handler
 * finds raw bytes and a descriptor. Log and route are set up before the handlers are installed,
 * because the handler reads the prepared state without a lock. The first signal goes down the
 * pipe, and later ones find the count already raised.
 */
#include "app/SignalExit.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/log/LumaroGestureLog.h"

std::atomic<pid_t> crashWatchdogPid{0};

namespace {

// Pointer and length, so the handler needs no `std::string`; null `bytes` means the line was not
// prepared.
struct Tail {
    const char* bytes = nullptr;
    size_t length = 0;
};

// Written once before the handler is installed, only read afterwards.
struct SignalExitState {
    // Stays -1 when the log could not be opened; the handler then writes no line but still goes on
    // with the exit.
    int descriptor = -1;
    // Taken during preparation, because `localtime_r` is not async-signal-safe.
    long utcOffsetSeconds = 0;
    char* stampBuffer = nullptr;
    Tail sigtermLine;
    Tail sigintLine;
    Tail sighupLine;
    Tail againLine;
};
SignalExitState signalExitState;

// The write end of the route's pipe, -1 without a route; and whether a signal was caught.
std::atomic<int> routeDescriptor{-1};
std::atomic<int> signalsCaught{0};
// An atomic that used a lock could deadlock if the signal interrupted the thread holding it.
static_assert(std::atomic<int>::is_always_lock_free);

// Lives as long as the process: the handler may run at any moment until the end.
Tail makeTail(const std::string& text) {
    auto* buffer = new char[text.size() > 0 ? text.size() : 1];
    std::memcpy(buffer, text.data(), text.size());
    return {buffer, text.size()};
}

// Carries on after a short write: if 4 of 11 bytes went out, the next round starts at byte 4 with
// 7 left. Any error but EINTR gives up silently, as a handler has nowhere to report it.
void writeAllRaw(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes += put;
        length -= static_cast<size_t>(put);
    }
}

}  // namespace

long lumaroCurrentUtcOffset() {
    const time_t now = ::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Positive east of UTC: UTC+8 gives 28800.
    return local.tm_gmtoff;
}

void lumaroPrepareSignalExitLog() {
    lumaroPrepareSignalExitLogAt(LumaroGestureLog::logDirectory() + signal_exit::kFileName, lumaroCurrentUtcOffset());
}

void lumaroPrepareSignalExitLogAt(const std::string& path, long utcOffsetSeconds) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Copied before the message is built, since those calls may change `errno`.
        const int error = errno;
        LumaroGestureLog::write(
            "信号退出取证：" + path + " 打不开（errno " + std::to_string(error) + "），这条通道不可用", true);
        return;
    }
    SignalExitState state;
    state.descriptor = fd;
    state.utcOffsetSeconds = utcOffsetSeconds;
    state.stampBuffer = new char[16]();
    state.sigtermLine = makeTail(std::string(signal_exit::kSigtermLine) + "\n");
    state.sigintLine = makeTail(std::string(signal_exit::kSigintLine) + "\n");
    state.sighupLine = makeTail(std::string(signal_exit::kSighupLine) + "\n");
    state.againLine = makeTail(std::string(signal_exit::kAgainLine) + "\n");
    signalExitState = state;
    LumaroGestureLog::write("信号退出取证：已就绪（" + path + "）—— 以后被信号杀掉会留一行带时刻的记录", true);
}

void lumaroFormatSignalStamp(int64_t now, long utcOffsetSeconds, char out[11]) {
    // The remainder keeps the sign of the sum: `now` 0 with offset -18000 gives -18000, and adding
    // a day makes 68400, so the stamp reads "[19:00:00] ".
    int64_t s = (now + utcOffsetSeconds) % 86400;
    if (s < 0) s += 86400;
    // Holds for 0 to 99 only; 7 becomes "07".
    const auto two = [](char* at, int64_t value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    out[0] = '[';
    two(out + 1, s / 3600);
    out[3] = ':';
    two(out + 4, (s % 3600) / 60);
    out[6] = ':';
    two(out + 7, s % 60);
    out[9] = ']';
    out[10] = ' ';
}

namespace {

void writeStamped(const Tail& line) {
    const SignalExitState& state = signalExitState;
    if (state.descriptor < 0 || state.stampBuffer == nullptr || line.bytes == nullptr) return;
    lumaroFormatSignalStamp(static_cast<int64_t>(::time(nullptr)), state.utcOffsetSeconds, state.stampBuffer);
    writeAllRaw(state.descriptor, state.stampBuffer, 11);
    writeAllRaw(state.descriptor, line.bytes, line.length);
}

}  // namespace

void lumaroWriteSignalExit(int signal) {
    const SignalExitState& state = signalExitState;
    if (signal == SIGINT && state.sigintLine.bytes) {
        writeStamped(state.sigintLine);
    } else if (signal == SIGHUP && state.sighupLine.bytes) {
        writeStamped(state.sighupLine);
    } else {
        writeStamped(state.sigtermLine);
    }
}

void lumaroKillCrashWatchdogNow() {
    // Killed and reaped before we go, so it cannot take our exit for a crash; one that is being
    // started meanwhile sees the bar and ends itself.
    const pid_t watchdog = crashWatchdogPid.exchange(kCrashWatchdogBarred, std::memory_order_acq_rel);
    // The exchange returns the earlier value, so 0 (none running) and -1 (already barred) are
    // skipped. The check matters: `kill` with pid -1 would signal every process this user may
    // signal.
    if (watchdog > 0) {
        ::kill(watchdog, SIGKILL);
        // A child already reaped elsewhere fails with ECHILD, which ends the loop.
        while (::waitpid(watchdog, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

extern "C" void lumaroSignalHandler(int signal) {
    // The interrupted code may be about to read `errno` from its own call, so it is put back
    // before returning.
    const int savedErrno = errno;
    // `fetch_add` returns the count before it, so exactly one signal sees 0, even when two arrive
    // on different threads.
    if (signalsCaught.fetch_add(1) > 0) {
        // The orderly quit is under way and someone insists (a second kill, or the terminal
        // closing after a ⌃C): it goes on, bounded by its own deadline.
        writeStamped(signalExitState.againLine);
        lumaroKillCrashWatchdogNow();
        errno = savedErrno;
        return;
    }
    lumaroWriteSignalExit(signal);
    lumaroKillCrashWatchdogNow();
    const int route = routeDescriptor.load();
    const char byte = static_cast<char>(signal);
    // `_exit` skips exit handlers and static destructors, which must not run inside a signal
    // handler.
    if (route < 0 || ::write(route, &byte, 1) != 1) ::_exit(0);
    errno = savedErrno;
}

void lumaroInstallSignalHandlers() {
    ::signal(SIGTERM, lumaroSignalHandler);
    ::signal(SIGINT, lumaroSignalHandler);
    ::signal(SIGHUP, lumaroSignalHandler);
}

void lumaroRouteSignalsTo(std::function<void(int signal)> onSignal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        LumaroGestureLog::write("信号退出：无法建立收尾通道（errno " + std::to_string(errno) + "），收到信号会直接退出",
                                true);
        return;
    }
    std::thread([reader = fds[0], onSignal = std::move(onSignal)] {
        pthread_setname_np(pthread_self(), "lumaro.signals");
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(reader, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes means the write end was closed; that or a real error ends the thread.
            if (n != 1) return;
            if (onSignal) onSignal(static_cast<unsigned char>(byte));
        }
    }).detach();
    // Published last, once the reader thread exists; a signal before this finds -1 and exits
    // directly.
    routeDescriptor.store(fds[1]);
}
