/*
 * Motion passes through two calls that must share one clock in seconds. `feed` filters each
 * incoming delta and hands back the move the caller adds to its target, while `step` draws the
 * rendered point towards that target on each tick. Both read `lastInputTime`: `feed` uses it to
 * notice a pause, `step` to decide that input has gone idle. The speed averaged in `feed` is what
 * `step` may launch as a glide, and the next move that `feed` emits ends that glide.
 */
#include "input/pointer/PointerMotionModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Unity-style smooth damp without a speed limit: critically damped, never overshoots.
double smoothDamp(double current, double goal, double& velocity, double dt) {
    const double omega = 2.0 / PointerMotionModel::smoothTime;
    const double k = omega * dt;
    const double e = 1.0 / (1.0 + k + 0.48 * k * k + 0.235 * k * k * k);
    const double change = current - goal;
    const double temp = (velocity + omega * change) * dt;
    double newVelocity = (velocity - omega * temp) * e;
    double output = goal + (change + temp) * e;
    // True when the output has passed the goal from the side it started on; landing on the goal
    // with zero velocity prevents ringing.
    if ((goal < output) == (current < goal)) {
        output = goal;
        newVelocity = 0;
    }
    velocity = newVelocity;
    return output;
}

}  // namespace

double PointerMotionModel::OneEuroFilter::filter(double x, double t, double smoothing) {
    const double s = std::clamp(smoothing, 0.0, 1.0);
    // The tuning members are overwritten on each call, so their defaults have no effect. Smoothing
    // 0 gives a cutoff of 18 Hz and 1 gives 2 Hz with no speed adaptation.
    minCutoff = 18.0 * std::pow(1.0 / 9.0, s);
    beta = 0.25 * (1.0 - s);
    dCutoff = 1.0;
    if (!xPrev || !tPrev) {
        xPrev = x;
        tPrev = t;
        dxPrev = 0;
        return x;
    }
    double dt = t - *tPrev;
    // Repeated or backward timestamps count as 1/120 s, which also keeps the divisions by dt
    // valid.
    dt = (std::isfinite(dt) && dt > 0) ? std::min(dt, 0.05) : 1.0 / 120.0;
    const double twoPi = 2.0 * std::numbers::pi;
    const double ad = 1.0 / (1.0 + (1.0 / (twoPi * dCutoff)) / dt);
    const double dxHat = ad * (x - *xPrev) / dt + (1.0 - ad) * dxPrev;
    const double cutoff = minCutoff + beta * std::abs(dxHat);
    const double a = 1.0 / (1.0 + (1.0 / (twoPi * std::max(cutoff, 0.0001))) / dt);
    const double xHat = a * x + (1.0 - a) * *xPrev;
    xPrev = xHat;
    dxPrev = dxHat;
    tPrev = t;
    return xHat;
}

void PointerMotionModel::OneEuroFilter::reset() {
    xPrev.reset();
    dxPrev = 0;
    tPrev.reset();
}

std::optional<std::pair<double, double>> PointerMotionModel::feed(double dx, double dy, double t) {
    // After a pause the old history would drag the first move of a new stroke.
    if (hasFed && t - lastInputTime > 0.12) {
        filterX.reset();
        filterY.reset();
        residualX = 0;
        residualY = 0;
    }
    residualX += filterX.filter(dx, t, smoothing);
    residualY += filterY.filter(dy, t, smoothing);
    double rx = residualX;
    double ry = residualY;
    const double m = std::hypot(rx, ry);
    // Small moves accumulate: 0.2 px and then 0.2 px along one axis emits 0.4 px on the second
    // call. Only `lastInputTime` advances here, so the later speed covers the time since the last
    // emitted move, within the clamp below.
    if (!(m >= minStep)) {
        lastInputTime = t;
        return std::nullopt;
    }
    residualX = 0;
    residualY = 0;
    double f = hasFed ? t - lastFeedTime : 1.0 / 60.0;
    f = clampFrame(f, 1.0 / 120.0, 1.0 / 60.0);
    if (accelerationEnabled && m > 0.01) {
        const double g = gain(m, f);
        rx *= g;
        ry *= g;
    }
    speedX = speedEwma * (rx / f) + (1.0 - speedEwma) * speedX;
    speedY = speedEwma * (ry / f) + (1.0 - speedEwma) * speedY;
    hasFed = true;
    lastInputTime = t;
    lastFeedTime = t;
    // An emitted move ends any running glide and arms the next one.
    glideX = 0;
    glideY = 0;
    glideArmed = true;
    return std::pair{rx, ry};
}

bool PointerMotionModel::step(Point& target, Point& rendered, double dt, double now) {
    const bool idle = now - lastInputTime > inputIdleWindow;
    if (idle) {
        // Disarming at launch allows one glide per stroke; otherwise the unchanged average speed
        // would relaunch it as soon as it died out.
        if (glideX == 0 && glideY == 0 && glideArmed) {
            if (std::hypot(speedX, speedY) > inertiaMinSpeed && inertiaStrength > 0) {
                glideX = speedX * inertiaStrength;
                glideY = speedY * inertiaStrength;
                glideArmed = false;
            }
        }
        if (glideX != 0 || glideY != 0) {
            target.x += dt * glideX;
            target.y += dt * glideY;
            // Decay depends on elapsed time, not tick count: a 1000 px/s glide falls below 120
            // px/s after about 0.38 s.
            const double decay = std::exp(-dt / frictionTau);
            glideX *= decay;
            glideY *= decay;
            if (std::hypot(glideX, glideY) < inertiaMinSpeed) {
                glideX = 0;
                glideY = 0;
            }
        }
    }
    rendered.x = smoothDamp(rendered.x, target.x, velX, dt);
    rendered.y = smoothDamp(rendered.y, target.y, velY, dt);
    // `rendered` is not snapped to `target` at rest, so up to 0.05 px per axis can remain.
    return glideX == 0 && glideY == 0 && std::abs(target.x - rendered.x) < 0.05 &&
           std::abs(target.y - rendered.y) < 0.05 && std::hypot(velX, velY) < 1 &&
           now - lastInputTime > inputIdleWindow;
}

// Clears motion state but keeps the settings such as `smoothing` and `minStep`.
void PointerMotionModel::reset() {
    filterX.reset();
    filterY.reset();
    speedX = speedY = 0;
    glideX = glideY = 0;
    residualX = residualY = 0;
    velX = velY = 0;
    lastInputTime = 0;
    lastFeedTime = 0;
    hasFed = false;
    glideArmed = true;
}

// A glide that has already launched stays disarmed, so it does not restart until `feed` emits a
// move or `reset` runs.
void PointerMotionModel::cancelGlide() {
    glideX = 0;
    glideY = 0;
}

double PointerMotionModel::clampFrame(double v, double min, double max) {
    if (!(std::isfinite(v) && v > 0)) return min;
    return std::min(std::max(v, min), max);
}

// Speed relative to 480 px/s, raised to 0.35: 4 px in 1/120 s gives gain 1, and 1920 px/s gives
// about 1.62.
double PointerMotionModel::gain(double m, double dt) {
    return std::clamp(std::pow(m / std::max(dt, 0.0001) / accelRateReference, 0.35), 0.85, 3.0);
}

std::pair<double, double> PointerMotionModel::accelerate(double dx, double dy, double dt, bool enabled) {
    const double m = std::hypot(dx, dy);
    if (!enabled || !(m > 0.01)) return {dx, dy};
    const double g = gain(m, dt);
    return {dx * g, dy * g};
}
