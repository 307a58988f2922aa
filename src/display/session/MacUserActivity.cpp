/*
 * Keeps two timestamps and a travel sum behind one mutex, where a timestamp of zero means nothing
 * has been noted yet. A click or scroll moves both clocks and other input only the first, so every
 * stimulus noted here also counts as input. Readers turn the clocks into ages, clamped at zero.
 */
#include "display/session/MacUserActivity.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace MacUserActivity {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
double lastInputAt = 0;
double lastStimulusAt = 0;
float scrollTravel = 0;
std::function<std::optional<double>()> systemIdle;

}  // namespace

void noteInput(double now) {
    std::lock_guard l(lock());
    lastInputAt = now;
}

void noteClick(double now) {
    std::lock_guard l(lock());
    lastInputAt = now;
    lastStimulusAt = now;
}

void noteScroll(float dx, float dy, double now) {
    std::lock_guard l(lock());
    lastInputAt = now;
    lastStimulusAt = now;
    // One NaN or infinite delta would spoil the sum until its next reset. Absolute values keep
    // opposite moves from cancelling: 30 down and 30 up add 60.
    if (std::isfinite(dx) && std::isfinite(dy)) scrollTravel += std::fabs(dx) + std::fabs(dy);
}

std::optional<double> secondsSinceLastInput(double now) {
    std::optional<double> best;
    std::function<std::optional<double>()> source;
    {
        std::lock_guard l(lock());
        if (lastInputAt > 0) best = std::max(0.0, now - lastInputAt);
        source = systemIdle;
    }
    // Runs on a copy after the lock is released, since a source calling back into these functions
    // would deadlock on the non-recursive mutex.
    if (source) {
        // Ages outside a day are not readings.
        if (const auto idle = source(); idle && *idle >= 0 && *idle < 86'400) {
            best = best ? std::min(*best, *idle) : *idle;
        }
    }
    return best;
}

std::optional<double> secondsSinceLastStimulus(double now) {
    std::lock_guard l(lock());
    if (lastStimulusAt <= 0) return std::nullopt;
    return std::max(0.0, now - lastStimulusAt);
}

float consumeScrollTravel() {
    std::lock_guard l(lock());
    return std::exchange(scrollTravel, 0.0f);
}

void resetStimulusClock(double now) {
    std::lock_guard l(lock());
    lastStimulusAt = now;
    scrollTravel = 0;
}

void setSystemIdleSource(std::function<std::optional<double>()> source) {
    std::lock_guard l(lock());
    systemIdle = std::move(source);
}

void resetForTesting() {
    std::lock_guard l(lock());
    lastInputAt = lastStimulusAt = 0;
    scrollTravel = 0;
    systemIdle = nullptr;
}

}  // namespace MacUserActivity
