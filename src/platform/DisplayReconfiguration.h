#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Notifications.h"

namespace platform {

// The window system's one display reconfiguration callback of the process: installed without
// user data, so every owner shares it. It is told the display concerned (0 when the change is
// the whole desktop's) and what changed, in the flag bits below.
class DisplayReconfiguration {
public:
    // Posted on the default centre on every reconfiguration while the callback is installed,
    // with {"display": id, "flags": bits}.
    static constexpr const char* notificationName = "com.lumaro.mac.displayReconfig";
    using Callback = std::function<void(uint32_t display, uint32_t flags)>;
    // What changed.
    static constexpr uint32_t setModeFlag = 1u << 3;
    static constexpr uint32_t addFlag = 1u << 4;
    static constexpr uint32_t removeFlag = 1u << 5;
    static constexpr uint32_t enabledFlag = 1u << 8;
    static constexpr uint32_t disabledFlag = 1u << 9;
    static constexpr uint32_t desktopShapeChangedFlag = 1u << 12;

    virtual ~DisplayReconfiguration() = default;
    virtual void install(Callback callback) = 0;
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
            backend_.install([center](uint32_t display, uint32_t flags) {
                center->post(DisplayReconfiguration::notificationName, {{"display", display}, {"flags", flags}});
            });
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
    void install(Callback) override {}
    void remove() override {}
};

}  // namespace platform
