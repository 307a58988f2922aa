#pragma once

#include <mutex>

#include "platform/DisplayReconfiguration.h"

namespace platform {

// A reconfiguration source that tests fire by hand.
class SimDisplayReconfiguration final : public DisplayReconfiguration {
public:
    void install(Callback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
        ++installs_;
    }
    void remove() override {
        std::lock_guard lock(mutex_);
        callback_ = nullptr;
        ++removals_;
    }
    // What the window system does after a display change; nothing while none is installed.
    void reconfigure(uint32_t display = 0, uint32_t flags = 0) {
        Callback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) callback(display, flags);
    }
    bool installed() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(callback_);
    }
    int installs() const {
        std::lock_guard lock(mutex_);
        return installs_;
    }
    int removals() const {
        std::lock_guard lock(mutex_);
        return removals_;
    }

private:
    mutable std::mutex mutex_;
    Callback callback_;
    int installs_ = 0;
    int removals_ = 0;
};

}  // namespace platform
