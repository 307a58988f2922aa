/*
 * Numbers outgoing pings, keeps their send times and turns matching pongs into round trips in
 * milliseconds until a caller takes them. Timed pings and key probes share one counter and one
 * table under one lock.
 */
#include "net/PingRoundTrips.h"

#include "platform/Clock.h"

uint32_t PingRoundTrips::nextTimedPing() {
    std::lock_guard lock(lock_);
    const double now = clock_.uptime();
    const uint32_t seq = ++sequence_;  // wraps from 4294967295 to 0
    sentAt_[seq] = now;
    // Only entries past the prune age go, so a burst of recent pings can hold the table above the
    // limit.
    if (sentAt_.size() > kMaxInFlight) {
        for (auto it = sentAt_.begin(); it != sentAt_.end();) {
            it = it->second < now - kPruneAge ? sentAt_.erase(it) : std::next(it);
        }
    }
    return seq;
}

std::optional<uint32_t> PingRoundTrips::nextKeyProbe() {
    std::lock_guard lock(lock_);
    const double now = clock_.uptime();
    if (keyProbePending_) {
        const auto it = sentAt_.find(*keyProbePending_);
        // An unanswered probe blocks the next one until its wait is over or its entry is gone.
        if (it != sentAt_.end() && now - it->second < kKeyProbeWait) return std::nullopt;
    }
    if (now - lastKeyProbeAt_ < kKeyProbeSpacing) return std::nullopt;
    lastKeyProbeAt_ = now;
    const uint32_t seq = ++sequence_;
    sentAt_[seq] = now;
    keyProbePending_ = seq;
    return seq;
}

void PingRoundTrips::notePong(uint32_t sequence) {
    std::lock_guard lock(lock_);
    const auto it = sentAt_.find(sequence);
    // Cleared before the lookup can return, so a pong whose entry was pruned still ends the
    // pending probe.
    if (keyProbePending_ == sequence) keyProbePending_.reset();
    if (it == sentAt_.end()) return;
    const double rtt = (clock_.uptime() - it->second) * 1000.0;
    sentAt_.erase(it);
    if (rtt < 0 || rtt >= kLateMillis) return;
    // A full list keeps its earliest samples and drops new ones.
    if (millis_.size() < kMaxSamples) millis_.push_back(rtt);
}

std::vector<double> PingRoundTrips::takeMillis() {
    std::lock_guard lock(lock_);
    std::vector<double> out;
    out.swap(millis_);
    return out;
}

size_t PingRoundTrips::inFlight() const {
    std::lock_guard lock(lock_);
    return sentAt_.size();
}
