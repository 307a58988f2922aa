#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "trust/PairingValues.h"

// The one deadline a tablet's session gives its tablet to greet and prove itself, on the main
// queue: `kHelloDeadline` from when its link came. `passed` runs once it passes, unless the
// deadline was armed again or cleared first; what it means is the session's owner's call. A
// timer left over from an owner that is gone does nothing. Main queue only.
class HelloDeadline {
public:
    HelloDeadline(platform::Clock& clock, platform::Queue& main) : clock_(clock), main_(main) {}

    void arm(std::function<void()> passed) { after(clock_.uptime() + kHelloDeadline, std::move(passed)); }
    // The same mechanism for another span of the session's: `seconds` from now.
    void armIn(double seconds, std::function<void()> passed) { after(clock_.uptime() + seconds, std::move(passed)); }
    void clear() {
        ++state_->token;
        state_->armed = false;
    }
    bool armed() const { return state_->armed; }

private:
    struct State {
        uint64_t token = 0;
        bool armed = false;
    };

    void after(double at, std::function<void()> passed) {
        const uint64_t token = ++state_->token;
        state_->armed = true;
        main_.asyncAfter(std::max(0.0, at - clock_.uptime()),
                         [weak = std::weak_ptr<State>(state_), token, passed = std::move(passed)] {
                             auto state = weak.lock();
                             if (!state || state->token != token) return;
                             state->armed = false;
                             passed();
                         });
    }

    platform::Clock& clock_;
    platform::Queue& main_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
