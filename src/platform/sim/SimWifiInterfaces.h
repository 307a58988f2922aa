/*
 * Holds a set of names that a test replaces as a whole; readers get a copy, so a later change does
 * not alter a set already handed out.
 */
#pragma once

#include <mutex>

#include "platform/WifiInterfaces.h"

namespace platform {

// Wi-Fi names a test sets.
class SimWifiInterfaces final : public WifiInterfaces {
public:
    void set(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        names_ = std::move(names);
    }
    std::set<std::string> names() const override {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> names_;
};

}  // namespace platform
