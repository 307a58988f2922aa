/*
 * Estimates a launch velocity by summing the dy of samples inside the time window before now,
 * dividing by the time they span, then boosting and limiting the result.
 */
#include "input/pointer/policies/TransferTranscriptScrollMath.h"

#include <algorithm>
#include <cmath>

double TransferTranscriptScrollMath::launchVelocity(const std::vector<Sample>& samples, double now) {
    const double since = now - velocityWindow;
    double sum = 0;
    bool any = false;
    double first = 0;
    double last = 0;
    for (const auto& s : samples) {
        if (!(s.t >= since)) continue;
        if (!any) first = s.t;
        any = true;
        last = s.t;
        sum += s.dy;
    }
    if (!any || !(std::abs(sum) >= 0.5)) return 0;
    // Measuring up to now lets a rest before release lower the velocity, and minSpan bounds the
    // divisor from below.
    const double span = std::max({last - first, now - first, minSpan});
    const double v = std::clamp(sum / span * launchBoost, -maxLaunchVelocity, maxLaunchVelocity);
    return std::abs(v) < minLaunchVelocity ? 0 : v;
}
