#pragma once

#include <cstddef>
#include <vector>

// One axis of a one-finger touch scroll: the finger's travel as it arrives in uneven bursts,
// and the output the 120 Hz pump has posted. Each pump step plays the estimated finger velocity
// out, never far ahead of the finger, stops when the finger holds still and forgets output that
// ran past the finger instead of scrolling back. Times are seconds, distances pixels.
struct TouchScrollAxis {
    struct Sample {
        double t = 0;     // arrival time
        double p = 0;     // `cum` after it
        double dt = 0;    // sample interval; −1 marks the session anchor
        double step = 0;  // delta; 0 for a heartbeat
    };

    static constexpr std::size_t kSampleHistory = 24;
    static constexpr std::size_t kSpanHistory = 64;
    static constexpr double kOvershootTolerance = 0.02;

    double cum = 0;
    double sent = 0;
    double smoothed = 0;
    std::vector<Sample> samples;
    double lastStepSign = 0;
    double lastOut = 0;
    double vSmooth = 0;
    bool started = false;
    double lastArriveAt = 0;
    double lastMoveAt = 0;
    bool stopped = false;
    double lastRealDt = 0;
    bool sawHeartbeat = false;
    double lastBatchGap = 0;
    double lastStepAt = 0;
    double reverseRun = 0;
    int zeroTicks = 0;
    int clampedTicks = 0;
    std::vector<double> spans;

    void reset();
    void shiftTimestamps(double by);
    // One arrival: a delta (0 for a heartbeat) at a time, with the play-out delay, the tablet's
    // sample interval and batch gap.
    void arrive(double delta, double at, double delay, double dt, double batchGap);
    // The finger's velocity over the last ~48 ms of samples, pixels per second.
    double leadVelocity() const;
    // The pixels to post on this pump tick.
    double step(double now);
    // Output that ran past the finger is dropped: `sent` goes back to `cum`.
    void snapOvershoot();
};
