#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ModifierState.h"

namespace platform {

// Held modifiers that a test sets.
class FixedModifierState final : public ModifierState {
public:
    uint64_t currentFlags() override { return flags_; }
    void setFlags(uint64_t flags) { flags_ = flags; }

private:
    std::atomic<uint64_t> flags_{0};
};

}  // namespace platform
