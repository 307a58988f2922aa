/*
 * Plays modifier events into the one installed handler; a second install replaces the first.
 */
#pragma once

#include <memory>
#include <mutex>

#include "platform/ModifierState.h"

namespace platform {

// Keyboard events that a test plays in, on the test's thread.
class SimModifierEventMonitor final : public ModifierEventMonitor {
public:
    Subscription install(Handler handler) override {
        std::lock_guard lock(state_->mutex);
        ++state_->installs;
        state_->handler = std::move(handler);
        // Captures the state, not `this`, so the subscription can still clear the handler after
        // the monitor is destroyed.
        return Subscription([state = state_] {
            std::lock_guard lock(state->mutex);
            state->handler = nullptr;
        });
    }
    void emit(const ModifierEvent& event) {
        Handler handler;
        {
            std::lock_guard lock(state_->mutex);
            handler = state_->handler;
        }
        // Called on a copy outside the lock, so the handler may itself install or drop a
        // subscription without deadlocking.
        if (handler) handler(event);
    }
    int installs() const {
        std::lock_guard lock(state_->mutex);
        return state_->installs;
    }

private:
    struct State {
        std::mutex mutex;
        Handler handler;
        int installs = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
