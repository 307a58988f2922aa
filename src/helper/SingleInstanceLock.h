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

    // The folder for the lock file: the runtime folder when it is set, a directory owned by
    // `uid` and closed to others; else `fallback`, created with mode 0700 (and closed again
    // when its mode was widened). Nothing when neither can be trusted.
    static std::optional<std::string> lockFolder(const char* runtimeDir,
                                                 const std::string& fallback, uid_t uid);

    // Creates the file when missing and takes the lock; while acquired it is held until this
    // object goes away. The descriptor is close-on-exec so a started app never inherits it.
    Result acquire(const std::string& path);

  private:
    int fd_ = -1;
};

}  // namespace corvix
