#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class Clock;
}

// The hub's ping bookkeeping: sequence numbers shared by the liveness probes and the
// key-latency probes, the pings in flight and the measured round trips. Safe from any
// thread; its lock is never held while a ping goes out.
class PingRoundTrips {
public:
    explicit PingRoundTrips(const platform::Clock& clock) : clock_(clock) {}

    // Records a liveness ping and gives its number; past 40 pings in flight, those older than
    // 5 s are forgotten.
    uint32_t nextTimedPing();
    // A key-latency probe, at most one in flight (for up to 2 s) and one per 0.12 s; nothing
    // when it is not time for one.
    std::optional<uint32_t> nextKeyProbe();
    // A pong for `sequence`: adds its round trip when the ping is known and the answer came
    // within 2 s.
    void notePong(uint32_t sequence);
    // The collected round trips in milliseconds; the list starts empty again.
    std::vector<double> takeMillis();

    size_t inFlight() const;

    static constexpr size_t kMaxInFlight = 40;
    static constexpr double kPruneAge = 5.0;
    static constexpr size_t kMaxSamples = 400;
    static constexpr double kKeyProbeSpacing = 0.12;
    static constexpr double kKeyProbeWait = 2.0;
    static constexpr double kLateMillis = 2000.0;

private:
    const platform::Clock& clock_;
    mutable std::mutex lock_;
    std::map<uint32_t, double> sentAt_;
    std::vector<double> millis_;
    uint32_t sequence_ = 0;
    double lastKeyProbeAt_ = 0;
    std::optional<uint32_t> keyProbePending_;
};
