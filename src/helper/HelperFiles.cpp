/*
 * Reads small files under a type and size check and renames unusable ones out of the way.
 * readFileChecked does the work and tells a missing file from an unreadable one; readWholeFile
 * folds both into nothing for callers that need only the text.
 */
#include "helper/HelperFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvix {

FileRead readFileChecked(const std::string& path, size_t maxBytes) {
    FileRead out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a path that does not exist counts as missing; a refused permission, for one, is
        // unreadable and carries its reason.
        if (errno == ENOENT) return out;
        out.state = FileRead::State::unreadable;
        out.reason = std::strerror(errno);
        return out;
    }
    // Assumed failed from here on, so the branches below only fill in the reason; reaching the end
    // of the file is what turns it into read.
    out.state = FileRead::State::unreadable;
    struct stat st {};
    // Checking the open descriptor rather than the path makes sure the file examined is the one
    // that is read.
    if (::fstat(fd, &st) != 0) {
        out.reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        out.reason = "a folder, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        out.reason = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        out.reason = "over the read limit of " + std::to_string(maxBytes) + " bytes";
    } else {
        // /proc entries say size 0 and still hold text: read to the end, within the limit.
        std::string bytes;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                out.reason = std::strerror(errno);
                break;
            }
            if (n == 0) {
                out.state = FileRead::State::read;
                out.bytes = std::move(bytes);
                break;
            }
            // Checked again while reading, since the size seen above may be 0 or the file may have
            // grown. Exactly maxBytes is still accepted.
            if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
                out.reason = "over the read limit of " + std::to_string(maxBytes) + " bytes";
                break;
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
    auto read = readFileChecked(path, maxBytes);
    if (read.state != FileRead::State::read) return std::nullopt;
    // A member is not moved out implicitly on return, so without the move the bytes would be
    // copied.
    return std::move(read.bytes);
}

std::optional<std::string> moveAsideUnreadable(const std::string& path, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".unreadable-" + stamp;
    for (int n = 1; n <= 100; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // The kernel refuses an existing target in the same step as the rename, so no separate
        // check can go stale. A taken name leads to the next suffix, "-2" up to "-100"; other
        // errors end the attempt.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace corvix
