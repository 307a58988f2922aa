/*
 * Answers questions about the host and the running process from system calls, /proc and a
 * build-time macro.
 */
#include "platform/HostInfo.h"

#include <limits.h>
#include <unistd.h>

namespace platform::host {

std::optional<std::string> localizedName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

int processIdentifier() { return static_cast<int>(::getpid()); }

std::string applicationPath() {
    char path[PATH_MAX] = {};
    // readlink writes no terminator, so the returned length marks the end of the text.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> shortVersion() {
#ifdef LUMARO_SHORT_VERSION
    // sizeof counts the terminator, so an empty version has size 1 and yields none.
    if (sizeof(LUMARO_SHORT_VERSION) > 1) return std::string(LUMARO_SHORT_VERSION);
#endif
    return std::nullopt;
}

}  // namespace platform::host
