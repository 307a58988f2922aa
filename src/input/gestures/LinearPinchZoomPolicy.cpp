/*
 * Smooths pinch deltas, paces them into single zoom steps, and turns scale changes and slider
 * drags into values. Motion enters the filter through process() and the pacer through ingest(),
 * which banks whole steps in pendingSteps; popReadyStep() then hands them out one at a time. Both
 * structs keep unlocked state between calls, so an instance must not be used from two threads at
 * once.
 */
#include "input/gestures/LinearPinchZoomPolicy.h"

#include <algorithm>
#include <cmath>

namespace LinearPinchZoomPolicy {

LinearSignalFilter::LinearSignalFilter(double smoothingValue, double gap)
    : smoothing(std::clamp(smoothingValue, 0.05, 1.0)), gestureGap(std::max(gap, 0.05)) {}

// The output is how far glideAccum moved towards rawAccum: with smoothing 0.45, two deltas of 10
// give 4.5 and then 6.975. A pause longer than gestureGap drops the part not yet paid out.
double LinearSignalFilter::process(double delta, double at) {
    if (!std::isfinite(delta)) return 0;
    if (lastTime != 0 && at - lastTime > gestureGap) {
        rawAccum = 0;
        glideAccum = 0;
        emitted = 0;
    }
    rawAccum += delta;
    glideAccum += (rawAccum - glideAccum) * smoothing;
    const double output = glideAccum - emitted;
    emitted = glideAccum;
    lastTime = at;
    return output;
}

void LinearSignalFilter::reset() {
    rawAccum = 0;
    glideAccum = 0;
    emitted = 0;
    lastTime = 0;
}

SteppedZoomPacer::SteppedZoomPacer(double perPoint, double threshold, double interval, int cap)
    : scrollPerPoint(perPoint),
      stepThreshold(std::max(threshold, 1.0)),
      flipEvidence(std::max(2 * threshold, 2.0)),
      minInterval(std::max(interval, 0.02)),
      pendingCap(cap >= 2 ? cap : 1) {}

// lastStepDirection and lastStepAt stay, so the flip evidence and the step interval also hold
// across gestures.
void SteppedZoomPacer::resetForNewGesture() {
    pendingSteps = 0;
    paidFlipTaxCount = 0;
    gestureNet = 0;
    lastDirection = 0;
    remainder = 0;
}

int SteppedZoomPacer::ingest(double amountPoints) {
    if (amountPoints == 0 || !std::isfinite(amountPoints)) return 0;
    const double v = amountPoints * scrollPerPoint;
    if (!std::isfinite(v)) return 0;
    gestureNet += v;
    const int direction = v > 0 ? 1 : -1;
    if (lastDirection != 0 && lastDirection != direction) {
        remainder = 0;
        if (pendingSteps * direction < 0) pendingSteps = 0;
    }
    lastDirection = direction;
    remainder += v;
    const int s = remainder > 0 ? 1 : (remainder < 0 ? -1 : 0);
    if (s == 0) return 0;
    // A reversal needs net motion of flipEvidence since the last step. With the defaults 13 points
    // make 52 and one step; turning back, 13 points reach only 52 of 104 and give nothing, and 13
    // more release two steps at once.
    if (lastStepDirection != 0 && s != lastStepDirection && gestureNet * s < flipEvidence) return 0;
    int produced = 0;
    while (std::fabs(remainder) >= stepThreshold) {
        remainder -= stepThreshold * s;
        if (lastStepDirection != 0 && lastStepDirection != s) ++paidFlipTaxCount;
        lastStepDirection = s;
        gestureNet = 0;
        produced += s;
    }
    if (produced == 0) return 0;
    if (pendingSteps * produced < 0) pendingSteps = 0;
    // Sum in a wider type so a huge burst cannot overflow before the clamp.
    const long long sum = static_cast<long long>(pendingSteps) + produced;
    // Steps above the cap are lost, not deferred: with a cap of 2, five at once leave two.
    pendingSteps = static_cast<int>(std::clamp<long long>(sum, -pendingCap, pendingCap));
    return produced;
}

int SteppedZoomPacer::popReadyStep(double now) {
    if (pendingSteps == 0) return 0;
    if (lastStepAt > 0 && now - lastStepAt < minInterval) return 0;
    const int step = pendingSteps > 0 ? 1 : -1;
    pendingSteps -= step;
    lastStepAt = now;
    return step;
}

std::optional<double> SteppedZoomPacer::delayUntilNextStep(double now) const {
    if (pendingSteps == 0) return std::nullopt;
    // Same rule as popReadyStep(): 0.03 s after a step, an interval of 0.09 s leaves 0.06 s.
    if (lastStepAt > 0) return std::max(minInterval - (now - lastStepAt), 0.0);
    return 0.0;
}

int SteppedZoomPacer::consumePaidFlipTaxCount() {
    const int count = paidFlipTaxCount;
    paidFlipTaxCount = 0;
    return count;
}

double screenPinchDelta(double currentScale, double lastScale, double reference, double maxAbs) {
    if (!std::isfinite(currentScale) || !std::isfinite(lastScale) || currentScale <= 0.02 || lastScale <= 0.02) {
        return 0;
    }
    // The logarithm makes opposite changes cancel: 1.0 to 1.1 gives about 7.6 points and the way
    // back -7.6. 1.0 to 1.5 would give 32.4 and is held to 24.
    return std::clamp(reference * std::log(currentScale / lastScale), -maxAbs, maxAbs);
}

double sliderNextValue(double current, double minValue, double maxValue, double amountPoints, double fullRangePoints) {
    const double lo = std::min(minValue, maxValue);
    const double hi = std::max(minValue, maxValue);
    if (lo < hi && fullRangePoints > 1 && std::isfinite(amountPoints)) {
        // With a range of 0 to 2, 40 points of 160 add 0.5.
        current += amountPoints / fullRangePoints * (hi - lo);
    }
    return std::clamp(current, lo, hi);
}

}  // namespace LinearPinchZoomPolicy

namespace DisplayConnectRetryPolicy {

bool shouldIgnoreDuplicateHandshake(bool sameTarget, bool isStreaming, bool isConnectingOrWaiting,
                                    double elapsedSinceLastAttempt) {
    if (!sameTarget) return false;
    if (isStreaming) return true;
    // While connecting, a repeat is dropped only within the window; after it a new attempt may go
    // through.
    return isConnectingOrWaiting && elapsedSinceLastAttempt < duplicateGuardWindowSec;
}

}  // namespace DisplayConnectRetryPolicy
