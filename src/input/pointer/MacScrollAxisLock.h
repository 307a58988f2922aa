#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Clock.h"

// Locks a two-finger scroll to the axis the fingers mostly travel on, as a trackpad does: the
// other axis is damped to 30 %, never zeroed, so a slightly slanted scroll stays straight and a
// deliberate sideways move still gets through. One instance is shared by every two-finger
// scroll path of the process, since they feed one gesture.
class MacScrollAxisLock {
public:
    enum class Axis { vertical, horizontal };
    static std::string_view rawValue(Axis axis) { return axis == Axis::vertical ? "上下" : "左右"; }

    // Reads the media clock.
    explicit MacScrollAxisLock(const platform::Clock& clock) : clock_(clock) {}

    std::pair<float, float> filter(float dx, float dy);
    // Forgets the gesture.
    void reset();

    std::optional<Axis> axis() const;

private:
    const platform::Clock& clock_;
    mutable std::mutex lock_;
    double lastInputAt_ = 0;
    float accumX_ = 0;
    float accumY_ = 0;
    std::optional<Axis> axis_;
    std::optional<Axis> loggedAxis_;
};
