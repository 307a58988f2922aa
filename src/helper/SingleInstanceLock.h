#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace corvix {

// One helper per user: an exclusive, non-blocking flock on a file in a folder only the user can
// write, so that no other account can plant a link or hold the lock.
class SingleInstanceLock {
public:
    enum class Result { acquired, heldElsewhere, unavailable };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The folder for the lock file: the helper's own folder under the home, created with mode
    // 0700 (and closed again when its mode was widened). Always this one, whatever the
    // environment says, so that a helper started by the desktop and one started from cron or
    // ssh lock the same file. Nothing when it is not a real folder of `uid`.
    static std::optional<std::string> lockFolder(const std::string& folder, uid_t uid);

    // Creates the file when missing and takes the lock; while acquired it is held until this
    // object goes away. The descriptor is close-on-exec so a started app never inherits it.
    Result acquire(const std::string& path);

private:
    int fd_ = -1;
};

}  // namespace corvix
