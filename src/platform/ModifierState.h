#pragma once

#include <cstdint>
#include <functional>

#include "platform/Subscription.h"

namespace platform {

// What the system believes the keyboard holds now, as `ModifierFlag` bits (shift, control,
// option, command; Caps Lock when it is on). Safe from any thread.
class ModifierState {
public:
    virtual ~ModifierState() = default;
    virtual uint64_t currentFlags() = 0;
};

// For a system that cannot be asked: nothing held.
class NoModifierState final : public ModifierState {
public:
    uint64_t currentFlags() override { return 0; }
};

// One system-wide keyboard event as a modifier watcher sees it.
struct ModifierEvent {
    enum class Type { flagsChanged, keyDown, keyUp };
    Type type = Type::flagsChanged;
    uint64_t flags = 0;    // `ModifierFlag` bits held after the event
    uint16_t keyCode = 0;  // for key down and up; 255 is the globe key
};

// Watches the keyboard of the whole session. The handler runs on the monitor's own thread.
class ModifierEventMonitor {
public:
    using Handler = std::function<void(const ModifierEvent&)>;
    virtual ~ModifierEventMonitor() = default;
    // Empty when the system cannot be watched.
    virtual Subscription install(Handler handler) = 0;
};

}  // namespace platform
