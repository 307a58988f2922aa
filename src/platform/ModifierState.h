#pragma once

#include <cstdint>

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

}  // namespace platform
