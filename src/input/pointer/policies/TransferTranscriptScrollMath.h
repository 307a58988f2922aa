#pragma once

#include <utility>
#include <vector>

// The momentum of a finger scroll of the app's own panel and of the transfer window's
// transcript: one launch-velocity rule and one set of constants, so both coast alike.
struct TransferTranscriptScrollMath {
    static constexpr double velocityWindow = 0.085;  // s: only samples this recent count
    static constexpr double minSpan = 0.016;         // s: the smallest span divided by
    static constexpr double launchBoost = 1.25;
    static constexpr double minLaunchVelocity = 25;    // points/s
    static constexpr double maxLaunchVelocity = 4200;  // points/s, either way
    static constexpr double decay60Hz = 0.962;         // per 1/60 s
    static constexpr double stopVelocity = 12;         // points/s

    struct Sample {
        double t = 0;
        double dy = 0;
    };
    // Points per second; 0 when too little or too slow.
    static double launchVelocity(const std::vector<Sample>& samples, double now);
};
