#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/Notifications.h"

namespace platform {

// The window system's one display reconfiguration callback of the process: installed without
// user data, so every owner shares it.
class DisplayReconfiguration {
public:
    // Posted on the default centre on every reconfiguration while the callback is installed.
    static constexpr const char* notificationName = "com.lumaro.mac.displayReconfig";

    virtual ~DisplayReconfiguration() = default;
    virtual void install(std::function<void()> callback) = 0;
    virtual void remove() = 0;
};

// Counts the owners of the shared callback: it is installed by the first and removed by the
// last, so the end of one display session never silences the other slot's.
class DisplayReconfigurationRegistry {
public:
    DisplayReconfigurationRegistry(DisplayReconfiguration& backend, NotificationCenter& center)
        : backend_(backend), center_(center) {}

    void add() {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) {
            NotificationCenter* center = &center_;
            backend_.install([center] { center->post(DisplayReconfiguration::notificationName); });
        }
    }
    void remove() {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return;
        if (--count_ == 0) backend_.remove();
    }
    size_t registrants() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    DisplayReconfiguration& backend_;
    NotificationCenter& center_;
    mutable std::mutex mutex_;
    size_t count_ = 0;
};

// No window system to ask: the callback is kept and never called.
class NoDisplayReconfiguration final : public DisplayReconfiguration {
public:
    void install(std::function<void()>) override {}
    void remove() override {}
};

}  // namespace platform
