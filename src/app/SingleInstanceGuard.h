#pragma once

#include <optional>
#include <string>
#include <vector>

// One Lumaro per user: an exclusive lock on "com.lumaro.mac.lock" in the app's own 0700 folder,
// held for the life of the process, with the holder's pid written in it for the refusal line.
class SingleInstanceGuard {
public:
    static constexpr const char* kBundleIdentifier = "com.lumaro.mac";

    // `folder` empty: "~/.local/state/lumaro".
    explicit SingleInstanceGuard(std::string folder = {});
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the lock. Empty when this process now holds it (or the lock cannot be had at all,
    // which must not keep the app from starting); otherwise the pids of the running others.
    std::vector<int> acquire();
    std::string lockPath() const;

private:
    std::string folder_;
    int fd_ = -1;
};
