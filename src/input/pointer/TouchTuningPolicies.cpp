/*
 * Supplies the formulas that turn touch samples into scroll output and shape the momentum
 * afterwards. In TouchScrollAxis they form a chain: a velocity is estimated from samples, checked
 * against the finger's direction, smoothed, multiplied by the tick span and limited by its lead
 * over the finger. Nothing is kept between calls, so callers pass in the previous speed, output or
 * position. Several comparisons are written in negated form so that NaN takes the fallback path.
 */
#include "input/pointer/TouchTuningPolicies.h"

#include <algorithm>
#include <cmath>

namespace {

bool usable(double v) { return std::isfinite(v) && v > 0; }

// NaN passes through, which is why TouchPumpDelay::estimate checks its result. If `lo` exceeds
// `hi`, the result is `hi`.
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

double TouchSampleVelocity::estimate(const std::vector<std::pair<double, double>>& samples, double minSpan) {
    double sum = 0;
    double span = 0;
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        const auto [dt, step] = *it;
        // The session anchor (dt −1) and heartbeats (step 0) carry no motion.
        if (!(dt > 0) || step == 0) continue;
        // Divides total travel by total time, so uneven samples are weighted by duration: three 10
        // px steps of 8 ms give 1250 px/s. The sample that crosses the window is counted whole.
        sum += step;
        span += dt;
        if (span >= window) break;
    }
    return span >= minSpan && span > 0 ? sum / span : 0;
}

// With factors 0.32 and 0.58 and a current speed of 1000, a measured 1500 gives 1160 and 800 gives
// 884, so slowing is followed faster than speeding up. A drop to 400 is below 45% and is taken at
// once. Readings under the stop threshold, or NaN, fade the current speed by 8% per call.
double TouchVelocitySmoother::next(double current, double measured, double alpha, double slowAlpha) {
    if (!(std::fabs(measured) >= stopThreshold)) return current * holdDecay;
    if (std::fabs(current) < stopThreshold) return measured;
    if (std::fabs(measured) < 0.45 * std::fabs(current)) return measured;
    const bool reversed = (measured > 0) != (current > 0);
    const double k = (reversed || std::fabs(measured) < std::fabs(current)) ? slowAlpha : alpha;
    return current + (measured - current) * k;
}

double TouchLeadClamp::limit(double out, double sent, double cum, double cap) {
    if (out == 0 || std::isnan(out)) return 0;
    const double s = out > 0 ? 1.0 : -1.0;
    // Lead is measured in the direction of travel. For out 10, sent 150, cum 50 and cap 60 it is
    // 110, so the output shrinks to about 5.5. The 15% floor keeps output moving, so the lead can
    // still grow past the cap.
    const double lead = (out + sent - cum) * s;
    if (cap >= lead) return out;
    return out * std::max(cap / std::max(lead, 0.0001), floorRatio);
}

double TouchSilenceLegacy::grace(double sampleDt) {
    if (!usable(sampleDt)) return 0.028;
    return clampTo(2.5 * sampleDt, 0.028, 0.14);
}

// A 20 ms interval gives 40 ms of grace; intervals under 16 ms get the 32 ms floor.
double TouchStillGrace::limit(double sampleDt) {
    if (!usable(sampleDt)) return floor;
    return clampTo(factor * sampleDt, floor, ceiling);
}

// The first tick counts as 1/120 s. A stalled pump is credited with at most 25 ms, so it does not
// post the whole stall in one jump, and a clock that stands still or runs back yields 3 ms.
double TouchPumpTiming::span(double now, double last) {
    if (!(last > 0)) return nominal;
    const double d = now - last;
    if (!usable(d)) return minSpan;
    return clampTo(d, minSpan, maxSpan);
}

// Only the sign of `lastStepSign` matters; zero means no direction is known yet and accepts
// either.
bool TouchDirectionGuard::ready(double velocity, double lastStepSign) {
    if (!(std::fabs(velocity) > TouchVelocitySmoother::stopThreshold)) return false;
    if (lastStepSign == 0) return true;
    return (velocity > 0 && lastStepSign > 0) || (velocity <= 0 && lastStepSign <= 0);
}

TouchPumpTickPolicy::Action TouchPumpTickPolicy::decide(bool sessionActive, bool endPending) {
    // Tested first, so a pending end drains even while the session is still active.
    if (endPending) return Action::drain;
    if (sessionActive) return Action::step;
    return Action::stopIdle;
}

double TouchPumpDelay::estimate(std::vector<double> gaps, double medianFactor, double pad, double minDelay,
                                double maxDelay) {
    if (gaps.size() < 3) return minDelay;
    std::sort(gaps.begin(), gaps.end());
    // One very short gap is a burst artefact, not the rhythm.
    if (gaps.size() >= 4) gaps.erase(gaps.begin());
    // For an even count this is the upper middle value. Gaps of 2, 16, 17 and 40 ms lose the 2 and
    // give 17 ms.
    const double m = gaps[gaps.size() / 2];
    const double d = clampTo(pad + medianFactor * m, minDelay, maxDelay);
    return std::isfinite(d) ? d : minDelay;
}

// Returns an unsigned ceiling that can exceed the pending distance. With factor 1, rate 10 and 600
// px pending it is 42; with 30 px pending it is 10. Below rate 4 the finger's velocity can raise
// it instead: 1200 px/s gives 12.5 at rate 2 with 30 px pending.
double TouchDrainCapPolicy::maxStepPerTick(double pending, double smoothedRate, double leadVelocityPxPerSec,
                                           double drainSpeedFactor) {
    if (pending == 0 || std::isnan(pending)) return 0;
    const double q = std::fabs(pending) / 6;
    const double b = std::max(smoothedRate, 1.0) * drainSpeedFactor;
    if (smoothedRate >= 4) return std::max(b, std::min(std::max(1.5 * b, burstMaxPerTick), q));
    const double b2 = std::max(b, 1.25 * std::fabs(leadVelocityPxPerSec) / pumpHz);
    return std::min(burstMaxPerTick, std::max({q, burstMinPerTick, b2}));
}

// Averages the whole vector; `window` is not applied here.
double TouchTailRate::mean(const std::vector<double>& values, double fallback) {
    if (values.empty()) return fallback;
    double sum = 0;
    for (const double v : values) sum += v;
    if (!std::isfinite(sum)) return fallback;
    return sum / static_cast<double>(values.size());
}

double TouchScreenMomentumEnvelope::clampSpeedPxPerSec(double speed, double knee, double ceiling) {
    if (speed == 0 || !std::isfinite(speed)) return 0;
    const double a = std::fabs(speed);
    const double s = speed > 0 ? 1.0 : -1.0;
    if (knee < ceiling && a > knee) {
        // Speeds above the knee bend smoothly towards the ceiling without reaching it: with knee
        // 2800 and ceiling 5200, an input of 5200 gives 4000.
        return s * (knee + (ceiling - knee) * (a - knee) / ((ceiling - knee) + (a - knee)));
    }
    return s * std::min(a, std::max(knee, ceiling));
}

double TouchScreenMomentumEnvelope::clampRatePerPumpTick(double rate, double knee, double ceiling) {
    return clampSpeedPxPerSec(rate * pumpHz, knee, ceiling) / pumpHz;
}

// The direction comes from the last output, and from the fallback velocity only if that output was
// zero. The rate is expected as a magnitude, since a negative one would flip the result.
double SingleFingerMomentumVelocity::make(double ratePerPumpTick, double lastOutput, double fallbackVelocity,
                                          double boost) {
    double sign = 1;
    if (lastOutput < 0) {
        sign = -1;
    } else if (lastOutput == 0 && fallbackVelocity < 0) {
        sign = -1;
    }
    return 2 * ratePerPumpTick * boost * sign;
}

double TouchScrollDirectionGate::bounded(double value, double sent, double cum, double direction, double maxLead) {
    const double m = std::fabs(maxLead);
    bool positive = true;
    if (direction > 0) {
        positive = true;
    } else if (direction < 0) {
        positive = false;
    } else if (value > sent) {
        positive = true;
    } else if (value < sent) {
        positive = false;
    } else {
        positive = sent <= cum;
    }
    // Never moves back behind `sent`, and leads it by at most `m` unless the finger is further
    // ahead. With sent 100, cum 110 and lead 20, a value of 130 becomes 120 and 90 becomes 100.
    if (positive) return std::min(std::max(value, sent), std::max(sent + m, cum));
    return std::max(std::min(value, sent), std::min(sent - m, cum));
}

double TouchStepLimiter::limit(double wanted, double lastOut, double growth, double floor) {
    if (wanted == 0) return 0;
    const bool same = (lastOut > 0 && wanted > 0) || (lastOut < 0 && wanted < 0);
    // Growth applies only while the direction holds: after 4, growth 1.5 and floor 2 allow 6, but
    // a reversal allows just 2.
    const double cap = same ? std::max(floor, std::fabs(lastOut) * growth) : floor;
    return (wanted > 0 ? 1.0 : -1.0) * std::min(cap, std::fabs(wanted));
}

double TouchExtrapolateCap::limit(double rawVelocity, double tau, double soft, double hard, double growth) {
    const double x = rawVelocity * tau;
    // `hard` wins over both `soft` and the growing share of the travel.
    const double c = std::min(std::max(soft, std::fabs(x) * growth), hard);
    return std::min(std::max(x, -c), c);
}

double TouchMomentumGlide::travel(double velocity, double decay) {
    if (!(decay > 0 && decay < 1)) return 0;
    // Sum of a geometric series of frames at 60 Hz, each `decay` times the last: 600 px/s at 0.9
    // travels 90 px.
    return velocity * decay / ((1 - decay) * hz);
}

double TouchMomentumGlide::decay(double launch, double travelling) {
    if (!(launch > 0 && travelling > 0)) return 0;
    // Solves `travel` for the decay: 90 px from 600 px/s gives x = 9 and 9/10 = 0.9.
    const double x = travelling * hz / launch;
    return x / (x + 1);
}

// Both recoveries require exactly one active entry; a single family entry is rebound only if
// nothing matched it.
TouchFamilyRecovery::Action TouchFamilyRecovery::action(int familyCount, int matchedCount, int activeCount) {
    if (activeCount == 1 && familyCount == 0) return Action::resume;
    if (activeCount == 1 && familyCount == 1 && matchedCount == 0) return Action::rebind;
    return Action::none;
}

bool TouchFamilyRecovery::shouldResume(int familyCount, int matchedCount, int activeCount) {
    return action(familyCount, matchedCount, activeCount) != Action::none;
}

TouchFamilyRecovery::ResumedPhase TouchFamilyRecovery::resumedPhase(bool wasDragging, bool isIndirect) {
    return (wasDragging || isIndirect) ? ResumedPhase::dragging : ResumedPhase::moving;
}
