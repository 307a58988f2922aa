#pragma once

#include <optional>
#include <utility>

// Turns the tablet's raw touch-pad deltas into pointer motion: a One-Euro low-pass per axis, a
// minimum step that keeps sub-pixel jitter back in a residual, a speed-dependent gain, and the
// critically damped spring the play-out follows. Used only under its owner's lock.
class PointerMotionModel {
public:
    struct Point {
        double x = 0;
        double y = 0;
    };

    // Adaptive low-pass: little smoothing when the finger is fast, more when it creeps.
    class OneEuroFilter {
    public:
        double filter(double x, double t, double smoothing);
        void reset();

        double minCutoff = 1.0;
        double beta = 0.02;
        double dCutoff = 1.0;
        std::optional<double> xPrev;
        double dxPrev = 0;
        std::optional<double> tPrev;
    };

    static constexpr double smoothTime = 0.015;
    static constexpr double frictionTau = 0.18;
    static constexpr double inertiaMinSpeed = 120;
    static constexpr double inputIdleWindow = 0.05;
    static constexpr double speedEwma = 0.4;
    static constexpr double accelRateReference = 480;

    // The delta to add to the target, or nothing while the motion stays below `minStep`.
    std::optional<std::pair<double, double>> feed(double dx, double dy, double t);
    // Moves `rendered` towards `target` for one tick; true once the pointer rests.
    bool step(Point& target, Point& rendered, double dt, double now);
    void reset();
    void cancelGlide();

    static double clampFrame(double v, double min, double max);
    static std::pair<double, double> accelerate(double dx, double dy, double dt = 1.0 / 60.0, bool enabled = true);
    // The gain alone, for a move of length `m` over `dt` seconds.
    static double gain(double m, double dt);

    double smoothing = 0.15;
    double inertiaStrength = 0;
    double minStep = 0.35;
    bool accelerationEnabled = true;
    OneEuroFilter filterX;
    OneEuroFilter filterY;
    double speedX = 0;
    double speedY = 0;
    double lastInputTime = 0;
    double lastFeedTime = 0;
    bool hasFed = false;
    double glideX = 0;
    double glideY = 0;
    double residualX = 0;
    double residualY = 0;
    double velX = 0;
    double velY = 0;
    bool glideArmed = true;
};
