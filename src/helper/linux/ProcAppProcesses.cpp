#include "helper/linux/ProcAppProcesses.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "helper/HelperFiles.h"

namespace corvix {

namespace {

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double clockSeconds(clockid_t id) {
    struct timespec now {};
    clock_gettime(id, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

ProcAppProcesses::ProcAppProcesses(std::string appPath)
    : appPath_(std::move(appPath)), appCanonical_(canonical(appPath_)) {}

std::optional<ProcAppProcesses::Stat> ProcAppProcesses::parseStat(const std::string& text) {
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it ends at the
    // last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    Stat stat;
    stat.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // Field 3 is the state, field 22 the start time in clock ticks after boot.
    for (int index = 3; index <= 22; ++index) {
        if (!(rest >> field)) return std::nullopt;
        if (index == 3) {
            if (field.size() != 1) return std::nullopt;
            stat.state = field[0];
        }
    }
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), stat.startTicks);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return stat;
}

bool ProcAppProcesses::isApp(pid_t pid, const std::string& comm) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string exe(target, static_cast<std::size_t>(length));
        // A binary replaced by an update keeps running under its old name.
        constexpr std::string_view deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.ends_with(deleted)) {
            exe.resize(exe.size() - deleted.size());
        }
        if (exe == appCanonical_ || exe == appPath_) return true;
    }
    const auto cmdline = readWholeFile(base + "/cmdline");
    if (!cmdline) return false;
    const auto firstEnd = cmdline->find('\0');
    if (firstEnd == std::string::npos) return false;
    const auto secondEnd = cmdline->find('\0', firstEnd + 1);
    const std::string argument =
        cmdline->substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos : secondEnd - firstEnd - 1);
    if (argument != appPath_ && argument != appCanonical_) return false;
    // The kernel names a process it started from a script after the script (15 bytes at most);
    // an interpreter given the path by hand keeps its own name.
    const std::string expected = baseName(appCanonical_).substr(0, 15);
    return comm == expected || comm == baseName(appPath_).substr(0, 15);
}

std::optional<ProcAppProcesses::Stat> ProcAppProcesses::liveStat(pid_t pid) {
    const auto text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto stat = parseStat(*text);
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') {
        return std::nullopt;
    }
    return stat;
}

std::optional<AppProcess> ProcAppProcesses::inspect(pid_t pid, double now, double bootNow) {
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(base.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
    const auto stat = liveStat(pid);
    if (!stat || !isApp(pid, stat->comm)) return std::nullopt;
    AppProcess app;
    app.pid = pid;
    app.startTicks = stat->startTicks;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond > 0) {
        const double startedAfterBoot = static_cast<double>(stat->startTicks) / static_cast<double>(ticksPerSecond);
        app.launchDate = now - std::max(0.0, bootNow - startedAfterBoot);
    }
    return app;
}

std::vector<AppProcess> ProcAppProcesses::runningApps() {
    std::vector<AppProcess> apps;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return apps;
    const double now = clockSeconds(CLOCK_REALTIME);
    // Start times count from boot including suspend, as CLOCK_BOOTTIME does.
    const double bootNow = clockSeconds(CLOCK_BOOTTIME);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) {
            continue;
        }
        if (auto app = inspect(pid, now, bootNow)) apps.push_back(*app);
    }
    ::closedir(dir);
    std::sort(apps.begin(), apps.end(), [](const AppProcess& a, const AppProcess& b) {
        return a.startTicks != b.startTicks ? a.startTicks < b.startTicks : a.pid < b.pid;
    });
    return apps;
}

bool ProcAppProcesses::exists(const AppProcess& app) {
    if (app.pid <= 0) return false;
    const auto stat = liveStat(app.pid);
    return stat && stat->startTicks == app.startTicks;
}

bool ProcAppProcesses::signal(const AppProcess& app, int signalNumber) {
    if (app.pid <= 0) return false;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // The descriptor names one process for as long as it is open, even once its pid is given to
    // another: the start checked through it is the start of the process the signal reaches.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, app.pid, 0));
    if (pidfd >= 0) {
        const bool sent = exists(app) && ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0) == 0;
        ::close(pidfd);
        return sent;
    }
    if (errno == ESRCH) return false;
#endif
    // A kernel without descriptors for processes: checked first so that a pid the system has
    // given to another process is left alone.
    if (!exists(app)) return false;
    return ::kill(app.pid, signalNumber) == 0;
}

bool ProcAppProcesses::requestQuit(const AppProcess& app) { return signal(app, SIGTERM); }

bool ProcAppProcesses::forceQuit(const AppProcess& app) { return signal(app, SIGKILL); }

}  // namespace corvix
