#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/Executor.h"

namespace usbmux {

// Runs one step of a dialer's loop as a task of `loop` (after `delay` seconds when given). The
// task holds the dialer weakly: once it is gone, the step does not run.
template <class Dialer>
void runOnLoop(platform::Queue& loop, std::weak_ptr<Dialer> dialer, std::function<void(Dialer&)> step,
               double delay = 0) {
    auto task = [dialer = std::move(dialer), step = std::move(step)] {
        if (auto self = dialer.lock()) step(*self);
    };
    if (delay > 0) {
        loop.asyncAfter(delay, std::move(task));
    } else {
        loop.async(std::move(task));
    }
}

// A completion for an exchange that continues the loop with its result, on `loop`. A result
// that finds the dialer gone is dropped (a connection in it closes itself).
template <class Dialer, class Result>
auto continueOnLoop(platform::Queue& loop, std::weak_ptr<Dialer> dialer, std::function<void(Dialer&, Result)> step) {
    return [&loop, dialer = std::move(dialer), step = std::move(step)](Result result) {
        runOnLoop<Dialer>(loop, dialer, [step, result = std::move(result)](Dialer& self) { step(self, result); });
    };
}

}  // namespace usbmux
