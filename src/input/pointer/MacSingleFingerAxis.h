#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Clock.h"

// Locks a one-finger scroll of the streamed display to one axis: a diagonal wobble scrolls
// only one way, and a real change of direction needs three consistent frames. The
// interpreter resets it when a finger enters scroll mode and when it lifts.
class MacSingleFingerAxis {
public:
    enum class Axis { vertical, horizontal };
    static std::string_view rawValue(Axis axis) { return axis == Axis::vertical ? "上下" : "左右"; }

    // Reads the media clock.
    explicit MacSingleFingerAxis(const platform::Clock& clock) : clock_(clock) {}

    void begin() { reset(); }
    void end() { reset(); }
    // One frame in, the frame to scroll by out.
    std::pair<float, float> filter(float dx, float dy);

    std::optional<Axis> axis() const;

private:
    void reset();
    void forgetLocked();

    const platform::Clock& clock_;
    mutable std::mutex lock_;
    float accumX_ = 0;
    float accumY_ = 0;
    std::optional<Axis> axis_;
    double lastAt_ = 0;
    std::optional<Axis> pendingAxis_;
    int pendingFrames_ = 0;
    std::optional<Axis> logged_;
};
