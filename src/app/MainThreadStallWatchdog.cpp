/*
 * Detects a blocked main thread by posting a ping to it from a background queue and timing the
 * answer. Each tick either posts a ping or measures how long the open one has waited; past one
 * limit it logs and captures the stacks, past a longer one it restarts the app. An answered ping
 * yields a beat, which the ticks write to a file for the helper. The state shared by the two
 * threads is guarded by lock_, which is released before file work, logging or spawning, so the
 * main thread never waits on those.
 */
#include "app/MainThreadStallWatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"

namespace files = platform::files;

namespace {

// The format must take exactly one double. Text beyond 511 bytes is cut off.
std::string formatted(const char* format, double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The whole text must be one finite number: "1700000000\n" is accepted, "12x" is not. strtod also
// reads "nan", and a NaN stamp would make the spacing test in selfHeal fail forever.
std::optional<double> parseStamp(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    const auto end = text.find_last_not_of(" \t\r\n");
    const std::string trimmed = text.substr(begin, end - begin + 1);
    char* stop = nullptr;
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    const double value = std::strtod(trimmed.c_str(), &stop);
    if (errno != 0 || stop != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The sample folder, opened without following a link: ours alone (0700), or nothing.
int openSampleFolder(const std::string& folder) {
    files::createDirectories(folder, 0700);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answer holds for the very folder used
    // afterwards.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        // Set after close, which may change errno; the caller logs this value as the reason.
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 0777) != 0700) ::fchmod(fd, 0700);
    return fd;
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::shared_ptr<MainThreadStallWatchdog> MainThreadStallWatchdog::make(Environment environment) {
    // The object must be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer
    // and the scheduled ticks do nothing.
    return std::make_shared<MainThreadStallWatchdog>(std::move(environment));
}

MainThreadStallWatchdog::MainThreadStallWatchdog(Environment environment) : env_(std::move(environment)) {}

std::string MainThreadStallWatchdog::heartbeatFilePath(const std::string& home) {
    return files::joinPath(home, "Library/Application Support/Corvix/main-heartbeat");
}

std::string MainThreadStallWatchdog::selfHealStampPath(const std::string& home) {
    return files::joinPath(home, "Library/Application Support/Corvix/self-heal-at");
}

std::string MainThreadStallWatchdog::sampleFolder(const std::string& home) {
    return files::joinPath(home, "Library/Logs/Lumaro/mainstall");
}

void MainThreadStallWatchdog::start() {
    {
        std::lock_guard guard(lock_);
        // A second start would add a second chain of ticks.
        if (started_) return;
        started_ = true;
    }
    files::createDirectories(files::parentPath(heartbeatFilePath(env_.home)));
    // Brings back the time of the last self-heal, so the spacing also holds across the restart it
    // causes. Without it, an app that hangs at every launch could restart itself over and over.
    if (const auto text = files::readFile(selfHealStampPath(env_.home), 4096)) {
        if (const auto stamp = parseStamp(*text)) {
            std::lock_guard guard(lock_);
            lastSelfHealAt_ = *stamp;
        }
    }
    LumaroGestureLog::write(std::string("主线程看门狗：已启动（每 0.5s 一跳，超过 1.5s 记一行；") + "连续 " +
                            std::to_string(kSelfHealAfter) + " 秒不恢复则自愈重启）");
    scheduleTick();
}

// The weak pointer lets the watchdog be destroyed while a tick is waiting; that tick then does
// nothing and the chain ends.
void MainThreadStallWatchdog::scheduleTick() {
    std::weak_ptr<MainThreadStallWatchdog> weak = weak_from_this();
    env_.utility.asyncAfter(kTickInterval, [weak] {
        if (auto self = weak.lock()) self->tickOnce();
    });
}

void MainThreadStallWatchdog::tickOnce() {
    // Stalls are timed with uptime, so a change of the wall clock cannot fake or hide one.
    const double now = env_.clock.uptime();
    double elapsed = 0;
    bool postPing = false;
    std::string stallLine;
    {
        std::lock_guard guard(lock_);
        if (!pendingSince_) {
            // Set before the ping is posted. If the answer came first, this would mark a ping as
            // open that nobody will answer, and a healthy thread would look stalled.
            pendingSince_ = now;
            postPing = true;
        } else {
            // A ping sent at 100.0 and still open at 102.0 gives 2.0. No second ping is posted
            // meanwhile, so a stalled main queue does not fill up.
            elapsed = now - *pendingSince_;
            // reported_ limits each stall to one line and one stack capture; pingArrived clears
            // it.
            if (!reported_ && elapsed > kStallReport) {
                reported_ = true;
                stallLine = formatted(
                    "主线程：已卡住 %.1fs 仍未恢复（后台线程与网络照常 ⇒ 是主线程被堵，不是进程死了）", elapsed);
            }
        }
    }
    if (!stallLine.empty()) {
        LumaroGestureLog::write(stallLine);
        captureMainThreadSample();
    }
    writeHeartbeatIfNeeded();
    // Reached on every tick past the limit; selfHeal itself decides whether enough time has passed
    // since the last one.
    if (elapsed > kSelfHealAfter) selfHeal(elapsed);
    if (postPing) {
        std::weak_ptr<MainThreadStallWatchdog> weak = weak_from_this();
        env_.main.async([weak] {
            if (auto self = weak.lock()) self->pingArrived();
        });
    }
    scheduleTick();
}

void MainThreadStallWatchdog::pingArrived() {
    const double now = env_.clock.uptime();
    std::optional<double> pending;
    bool wasReported = false;
    {
        std::lock_guard guard(lock_);
        pending = pendingSince_;
        wasReported = reported_;
        pendingSince_.reset();
        reported_ = false;
        // Wall time, because the beat is meant for another process.
        lastMainBeat_ = env_.clock.wallTime();
    }
    if (pending && wasReported) {
        LumaroGestureLog::write(formatted("主线程：已恢复，本次卡顿共 %.2f 秒", now - *pending));
    }
}

void MainThreadStallWatchdog::writeHeartbeatIfNeeded() {
    double beat = 0;
    {
        std::lock_guard guard(lock_);
        // Nothing is written before the first answer or while the beat stands still, so during a
        // stall the value in the file grows old.
        if (!(lastMainBeat_ > 0) || lastMainBeat_ == lastWrittenBeat_) return;
        lastWrittenBeat_ = lastMainBeat_;
        beat = lastMainBeat_;
    }
    // Not flushed to the disk: a tick that waited on a busy disk would age the beat while the main
    // thread is well, and the helper would take a live app for a hung one.
    files::replaceFile(heartbeatFilePath(env_.home), formatted("%.3f", beat));
}

void MainThreadStallWatchdog::captureMainThreadSample() {
    const std::string folder = sampleFolder(env_.home);
    // Named by whole seconds; a second capture within the same second fails on O_EXCL and is
    // logged.
    const std::string name =
        kSamplePrefix + std::to_string(static_cast<long long>(std::floor(env_.clock.wallTime()))) + ".txt";
    const std::string path = files::joinPath(folder, name);
    auto failed = [](const std::string& why) { LumaroGestureLog::write("主线程看门狗：抓栈没起来 —— " + why); };
    const int dir = openSampleFolder(folder);
    if (dir < 0) return failed(std::strerror(errno));
    // A new file of our own: an existing name or a planted link is never written through.
    const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved because the close below may overwrite errno.
    const int openError = errno;
    ::close(dir);
    if (out < 0) return failed(std::strerror(openError));

    platform::SpawnRequest request;
    const std::string pid = std::to_string(env_.pid);
    if (isExecutable(env_.tools.resolve(kStackTool))) {
        request.arguments = {kStackTool, "-p", pid};
    } else {
        request.arguments = {kDebugger, "-batch", "-p", pid, "-ex", "thread apply all bt"};
    }
    request.standardOutput = out;
    request.standardError = out;
    // Here the child inspects its own parent, which systems that limit tracing to descendants
    // refuse unless the parent allows it.
    request.mayTraceParent = true;
    std::string error;
    auto child = env_.spawner.spawn(request, &error);
    ::close(out);
    if (!child) return failed(error);
    LumaroGestureLog::write("主线程看门狗：已抓主线程调用栈 → " + path);

    std::weak_ptr<MainThreadStallWatchdog> weak = weak_from_this();
    // The callback holds the child strongly but the watchdog weakly, so the child can be reaped
    // even if the watchdog is gone.
    env_.utility.asyncAfter(kSampleCleanupDelay, [weak, child] {
        // Reaped here so the finished sampler leaves no zombie behind.
        child->isRunning();
        if (auto self = weak.lock()) self->cleanUpSamples();
    });
}

void MainThreadStallWatchdog::cleanUpSamples() {
    const int dir = openSampleFolder(sampleFolder(env_.home));
    if (dir < 0) return;
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and dir
    // stays open for unlinkat.
    const int listing = ::dup(dir);
    DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!stream) {
        if (listing >= 0) ::close(listing);
        ::close(dir);
        return;
    }
    std::vector<std::string> names;
    const std::string prefix = kSamplePrefix;
    while (const dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0) names.push_back(std::move(name));
    }
    ::closedir(stream);
    // Names differ only in their seconds, which have the same number of digits, so descending text
    // order puts the newest first.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (size_t i = kSamplesKept; i < names.size(); ++i) ::unlinkat(dir, names[i].c_str(), 0);
    ::close(dir);
}

void MainThreadStallWatchdog::selfHeal(double stalledSeconds) {
    const double now = env_.clock.wallTime();
    {
        std::lock_guard guard(lock_);
        if (!(now - lastSelfHealAt_ > kSelfHealSpacing)) return;
        // Checked and set under one lock, before the slow work, so later ticks see the attempt.
        lastSelfHealAt_ = now;
    }
    // Must be on disk before the process ends, since the next launch reads it in start.
    files::atomicWrite(selfHealStampPath(env_.home), formatted("%.0f", now));
    LumaroGestureLog::write(
        formatted("主线程看门狗：连续卡死 %.0f 秒仍不恢复 ⇒ 判定僵死，自动重启主程序（自愈）", stalledSeconds), true);
    if (!(env_.relauncherRunning && env_.relauncherRunning())) {
        // No relauncher to reopen us: a shell child that outlives this process does it. The
        // app's path reaches it as an argument, never as part of the command.
        platform::SpawnRequest request;
        // The word after the script becomes $0, so the launcher is $1 and the app path $2. The
        // sleep gives this process time to end before the app is opened again.
        request.arguments = {kShell,
                             "-c",
                             "sleep 1; \"$1\" -f -- \"$2\" >/dev/null 2>&1",
                             "lumaro-self-heal",
                             env_.tools.resolve(kLauncher),
                             env_.appPath};
        std::string ignored;
        env_.spawner.spawn(request, &ignored);
    }
    // Gone before anything else runs; the log line above must be out first.
    LumaroGestureLog::flush();
    // With no killSelf set, control returns to the tick and the spacing holds off another attempt.
    if (env_.killSelf) env_.killSelf();
}
