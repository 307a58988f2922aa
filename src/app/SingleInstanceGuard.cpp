/*
 * Lets one process per user through with a non-blocking `flock` that lasts as long as the guard
 * object. `acquire` first checks that the folder belongs to this user, then locks the file and
 * either records its own pid or reads the holder's. The kernel releases the lock when the process
 * dies, so a leftover file blocks nobody.
 */
#include "app/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"

namespace fs = platform::files;

SingleInstanceGuard::SingleInstanceGuard(std::string folder)
    : folder_(folder.empty() ? fs::inHome(".local/state/lumaro") : std::move(folder)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SingleInstanceGuard::lockPath() const {
    return fs::joinPath(folder_, std::string(kBundleIdentifier) + ".lock");
}

std::vector<int> SingleInstanceGuard::acquire() {
    // Opening the file again would conflict with this object's own lock.
    if (fd_ >= 0) return {};
    fs::createDirectories(fs::parentPath(folder_));
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    // A folder that is not ours (or a link planted in its place) is not trusted to hold the lock.
    if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return {};
    // `mkdir` leaves an existing folder's mode alone, so 0755 is narrowed here.
    if ((info.st_mode & 077) != 0) ::chmod(folder_.c_str(), 0700);
    const std::string path = lockPath();
    // Close-on-exec: a child (a helper run, a script) must never keep the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        std::vector<int> others;
        if (error == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            const int pid = n > 0 ? std::atoi(buffer) : 0;
            // An unreadable pid is reported as 0, keeping the list non-empty so that the caller
            // still sees another holder.
            others.push_back(pid > 0 ? pid : 0);
        }
        ::close(fd);
        return others;
    }
    fd_ = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied only under the lock, so a refused start leaves the holder's pid intact.
    if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
    return {};
}
