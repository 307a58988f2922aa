/*
 * Converts bursts of finger deltas into an even output per pump tick. `arrive` adds travel to
 * `cum` and records samples; `step` estimates a velocity from them, smooths it and adds what it
 * posts to `sent`. The gap between `sent` and `cum` is the lead that limits further output.
 * Arrival and pump times must come from the same clock, because `step` compares them to tell a
 * resting finger from a silent connection.
 */
#include "input/pointer/TouchScrollAxis.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "input/pointer/TouchTuningPolicies.h"

namespace {

constexpr double kSilentAfter = 0.036;
constexpr double kHeartbeatHold = 0.12;
constexpr double kHeartbeatTau = 0.045;
constexpr double kRestSpeed = 6;
constexpr double kDefaultInterval = 0.008;

bool inside(double v, double lo, double hi) { return v > lo && v < hi; }

}  // namespace

void TouchScrollAxis::reset() { *this = TouchScrollAxis{}; }

void TouchScrollAxis::shiftTimestamps(double by) {
    for (auto& s : samples) s.t += by;
}

// With `cum` 10 and `sent` 12, `sent` becomes 10 and the extra 2 px stay posted. Output that lags
// behind the finger is left alone.
void TouchScrollAxis::snapOvershoot() {
    if (std::fabs(cum - sent) > kOvershootTolerance && std::fabs(cum) > kOvershootTolerance &&
        ((cum > 0 && sent > cum) || (cum <= 0 && sent < cum))) {
        sent = cum;
        smoothed = cum;
    }
}

void TouchScrollAxis::arrive(double delta, double at, double delay, double dt, double batchGap) {
    if (inside(batchGap, 0.0005, 0.6)) lastBatchGap = batchGap;
    if (delta == 0) {
        sawHeartbeat = true;
    } else {
        if (lastStepSign == 0) {
            lastStepSign = delta;
            reverseRun = 0;
        } else if ((delta > 0) == (lastStepSign > 0)) {
            reverseRun = 0;
            lastStepSign = delta;
        } else {
            // Opposite travel must reach 3 px or 1% of the velocity, so 10 px at 1000 px/s. A step
            // in the old direction clears the run.
            reverseRun += std::fabs(delta);
            // One jittery opposite sample is noise; only a sustained one turns the direction.
            if (reverseRun >= std::max(3.0, std::fabs(leadVelocity()) * 0.01)) {
                // Must run before `cum` takes this delta, so that the overshoot is measured before
                // the turning step is counted.
                snapOvershoot();
                lastStepSign = delta;
                reverseRun = 0;
            }
        }
        cum += delta;
        lastMoveAt = at;
    }
    // The anchor holds the position before the first delta; its interval of −1 keeps it out of the
    // velocity estimate.
    if (samples.empty()) samples.push_back({at - delay, cum - delta, -1, 0});
    // The reported interval is preferred, then the local arrival gap, then 8 ms. Implausible
    // values would distort the velocity, which divides by these intervals.
    double interval = kDefaultInterval;
    if (inside(dt, 0.0005, TouchSampleVelocity::maxSampleDt)) {
        interval = dt;
    } else if (lastArriveAt > 0 && inside(at - lastArriveAt, 0.0005, TouchSampleVelocity::maxSampleDt)) {
        interval = at - lastArriveAt;
    }
    samples.push_back({at, cum, interval, delta});
    if (delta != 0) lastRealDt = interval;
    lastArriveAt = at;
    if (samples.size() > kSampleHistory) {
        samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(kSampleHistory));
    }
}

double TouchScrollAxis::leadVelocity() const {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(samples.size());
    for (const auto& s : samples) pairs.emplace_back(s.dt, s.step);
    // Before the start, 4 ms of motion is enough, so a single 8 ms sample yields a speed;
    // afterwards 12 ms is required.
    return TouchSampleVelocity::estimate(pairs,
                                         started ? TouchSampleVelocity::minSpan : TouchSampleVelocity::bootstrapSpan);
}

double TouchScrollAxis::step(double now) {
    const double span = TouchPumpTiming::span(now, lastStepAt);
    lastStepAt = now;
    spans.push_back(span);
    if (spans.size() > kSpanHistory) spans.erase(spans.begin());

    const bool silent = lastArriveAt > 0 && now - lastArriveAt > kSilentAfter;
    // Something arrived within the last 36 ms but the finger has not moved for the grace time, so
    // it is holding still. Longer silence goes to the decay branch below instead.
    if (lastMoveAt > 0 && !silent && now - lastMoveAt > TouchStillGrace::limit(lastRealDt)) {
        vSmooth = 0;
        stopped = true;
        lastOut = 0;
        return 0;
    }
    const double v = leadVelocity();
    if (stopped) {
        if (std::fabs(v) < TouchVelocitySmoother::stopThreshold) return 0;
        // Drops old overshoot first, or it would count as lead and throttle the new motion.
        snapOvershoot();
        lastOut = 0;
        stopped = false;
    }

    double w = 0;
    if (!started) {
        if (!TouchDirectionGuard::ready(v, lastStepSign)) return 0;
        vSmooth = v;
        started = true;
        w = v;
    } else if (!silent) {
        w = TouchVelocitySmoother::next(vSmooth, v, 0.32, 0.58);
        vSmooth = w;
    } else {
        // Without arrivals the last speed is held for a while and then fades. Once a heartbeat has
        // been seen the hold is 120 ms; otherwise it follows the sample interval.
        const bool decaying = sawHeartbeat ? now - lastArriveAt > kHeartbeatHold
                                           : now - lastArriveAt > TouchSilenceLegacy::grace(lastRealDt);
        if (decaying) {
            const double tau = sawHeartbeat ? kHeartbeatTau : TouchSilenceLegacy::tau;
            w = vSmooth * std::exp(-span / tau);
            if (std::fabs(w) < kRestSpeed) w = 0;
            vSmooth = w;
        } else {
            w = vSmooth;
        }
    }

    const double wanted = span * w;
    // The permitted lead grows with speed and batch gap: 2000 px/s with a 50 ms gap allows 200 px,
    // while slow motion still gets 60 px.
    const double cap = std::max(60.0, std::fabs(w) * std::clamp(2 * lastBatchGap, 0.05, 0.25));
    const double out = TouchLeadClamp::limit(wanted, sent, cum, cap);
    if (std::fabs(out - wanted) > std::max(0.5, 0.02 * std::fabs(wanted))) ++clampedTicks;
    if (out == 0 && std::fabs(w) >= TouchVelocitySmoother::stopThreshold) ++zeroTicks;
    sent += out;
    smoothed = sent;
    lastOut = out;
    return out;
}
