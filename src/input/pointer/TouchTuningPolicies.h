#pragma once

#include <utility>
#include <vector>

// The numbers and small decisions of the one-finger touch pump and of the scroll momentum,
// each a pure function of its inputs. Times are seconds, distances pixels, speeds pixels per
// second; a rate per tick is pixels per 1/120 s pump tick.

namespace TouchSampleVelocity {
inline constexpr double window = 0.048;
inline constexpr double minSpan = 0.012;
inline constexpr double bootstrapSpan = 0.004;
inline constexpr double maxSampleDt = 0.06;
// (dt, step) pairs oldest first; summed from the newest back until `window` is covered.
double estimate(const std::vector<std::pair<double, double>>& samples, double minSpan);
}  // namespace TouchSampleVelocity

namespace TouchVelocitySmoother {
inline constexpr double stopThreshold = 60;
inline constexpr double holdDecay = 0.92;
inline constexpr double launchShare = 1.0;
double next(double current, double measured, double alpha, double slowAlpha);
}  // namespace TouchVelocitySmoother

namespace TouchLeadClamp {
inline constexpr double floorRatio = 0.15;
double limit(double out, double sent, double cum, double cap);
}  // namespace TouchLeadClamp

namespace TouchSilenceLegacy {
inline constexpr double tau = 0.03;
double grace(double sampleDt);
}  // namespace TouchSilenceLegacy

namespace TouchStillGrace {
inline constexpr double floor = 0.032;
inline constexpr double ceiling = 0.095;
inline constexpr double factor = 2;
double limit(double sampleDt);
}  // namespace TouchStillGrace

namespace TouchPumpTiming {
inline constexpr double nominal = 1.0 / 120.0;
inline constexpr double minSpan = 0.003;
inline constexpr double maxSpan = 0.025;
double span(double now, double last);
}  // namespace TouchPumpTiming

namespace TouchDirectionGuard {
bool ready(double velocity, double lastStepSign);
}  // namespace TouchDirectionGuard

namespace TouchPumpTickPolicy {
enum class Action { drain, step, stopIdle };
Action decide(bool sessionActive, bool endPending);
}  // namespace TouchPumpTickPolicy

namespace TouchPumpDelay {
double estimate(std::vector<double> gaps, double medianFactor, double pad, double minDelay, double maxDelay);
}  // namespace TouchPumpDelay

namespace TouchDrainCapPolicy {
inline constexpr double pumpHz = 120;
inline constexpr double burstMaxPerTick = 42;
inline constexpr double burstMinPerTick = 8;
double maxStepPerTick(double pending, double smoothedRate, double leadVelocityPxPerSec, double drainSpeedFactor);
}  // namespace TouchDrainCapPolicy

namespace TouchTailRate {
inline constexpr int window = 4;
double mean(const std::vector<double>& values, double fallback);
}  // namespace TouchTailRate

namespace TouchScreenMomentumEnvelope {
inline constexpr double pumpHz = 120;
inline constexpr double softKneePxPerSec = 2800;
inline constexpr double ceilingPxPerSec = 5200;
double clampSpeedPxPerSec(double speed, double knee, double ceiling);
double clampRatePerPumpTick(double rate, double knee, double ceiling);
}  // namespace TouchScreenMomentumEnvelope

namespace SingleFingerMomentumVelocity {
double make(double ratePerPumpTick, double lastOutput, double fallbackVelocity, double boost);
}  // namespace SingleFingerMomentumVelocity

// The rules below belong to the set that the tablet app shares; nothing on this side calls them.

namespace TouchScrollDirectionGate {
double bounded(double value, double sent, double cum, double direction, double maxLead);
}  // namespace TouchScrollDirectionGate

namespace TouchStepLimiter {
double limit(double wanted, double lastOut, double growth, double floor);
}  // namespace TouchStepLimiter

namespace TouchExtrapolateCap {
double limit(double rawVelocity, double tau, double soft, double hard, double growth);
}  // namespace TouchExtrapolateCap

namespace TouchMomentumGlide {
inline constexpr double hz = 60;
double travel(double velocity, double decay);
double decay(double launch, double travelling);
}  // namespace TouchMomentumGlide

namespace TouchFamilyRecovery {
enum class Action { none, resume, rebind };
enum class ResumedPhase { moving, dragging };
Action action(int familyCount, int matchedCount, int activeCount);
bool shouldResume(int familyCount, int matchedCount, int activeCount);
ResumedPhase resumedPhase(bool wasDragging, bool isIndirect);
}  // namespace TouchFamilyRecovery
