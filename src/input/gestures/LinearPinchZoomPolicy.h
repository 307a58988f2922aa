#pragma once

#include <optional>

// The pinch mathematics shared with the tablet app: a smoothing filter that evens out raw
// pinch deltas, and a pacer that turns the smoothed stream into rate-limited zoom steps which
// change direction only on clear evidence. Plain values; times in seconds, amounts in pinch
// points unless stated.
namespace LinearPinchZoomPolicy {

inline constexpr double referencePoints = 80;
inline constexpr double maxFramePoints = 24;

struct LinearSignalFilter {
    double smoothing = 0.45;
    double gestureGap = 0.4;
    double rawAccum = 0;
    double glideAccum = 0;
    double emitted = 0;
    double lastTime = 0;

    explicit LinearSignalFilter(double smoothing = 0.45, double gestureGap = 0.4);
    // The smoothed share of the motion so far; a delta that is not finite gives 0.
    double process(double delta, double at);
    void reset();
};

struct SteppedZoomPacer {
    double scrollPerPoint = 4;
    double stepThreshold = 52;
    double flipEvidence = 104;
    double minInterval = 0.09;
    int pendingCap = 2;
    double remainder = 0;
    double gestureNet = 0;
    int lastDirection = 0;
    int lastStepDirection = 0;
    int pendingSteps = 0;  // positive zooms in
    double lastStepAt = 0;
    int paidFlipTaxCount = 0;

    explicit SteppedZoomPacer(double scrollPerPoint = 4, double stepThreshold = 52, double minInterval = 0.09,
                              int pendingCap = 2);
    void resetForNewGesture();
    // Signed steps this amount produced (before the pending cap).
    int ingest(double amountPoints);
    // One step (+1 / -1) when one is pending and the interval allows, else 0.
    int popReadyStep(double now);
    // Seconds until the next step may go; empty when nothing is pending.
    std::optional<double> delayUntilNextStep(double now) const;
    void clearPending() { pendingSteps = 0; }
    int consumePaidFlipTaxCount();
};

// A pinch scale change as points: reference × ln(current / last), clamped to ±maxAbs; 0 for
// scales that are not finite or not above 0.02.
double screenPinchDelta(double currentScale, double lastScale, double reference = referencePoints,
                        double maxAbs = maxFramePoints);
// Moves a slider value by a share of its range.
double sliderNextValue(double current, double minValue, double maxValue, double amountPoints,
                       double fullRangePoints = 160);

}  // namespace LinearPinchZoomPolicy

namespace DisplayConnectRetryPolicy {

inline constexpr double duplicateGuardWindowSec = 3;

bool shouldIgnoreDuplicateHandshake(bool sameTarget, bool isStreaming, bool isConnectingOrWaiting,
                                    double elapsedSinceLastAttempt);

}  // namespace DisplayConnectRetryPolicy
