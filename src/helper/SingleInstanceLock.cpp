/*
 * Prepares a private folder and holds an flock on a file in it, so that a second helper can tell
 * it is not the first. The open descriptor is the lock: closing it lets go, and the file itself
 * stays behind.
 */
#include "helper/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace corvix {

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> SingleInstanceLock::lockFolder(const std::string& folder, uid_t uid) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    // A failure to create the parents shows up here, as mkdir then fails too.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::string& path) {
    if (fd_ >= 0) return Result::acquired;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Result::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::heldElsewhere : Result::unavailable;
    }
    fd_ = fd;
    return Result::acquired;
}

}  // namespace corvix
