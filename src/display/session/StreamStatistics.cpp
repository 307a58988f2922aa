/*
 * Counts what a stream's frames do, closes the counts into windows and judges link health from
 * them. The note methods add to counters and samples under lock_; closeWindowIfDue copies these
 * into a FrameStatsWindow and starts the next window, and report turns that copy into log lines
 * and passes it to noteExtremeLinkHealth. The closing step and the reporting step take the lock
 * separately, so formatting and logging work on the copy while new frames are counted. The count
 * of bad windows and the previous window's sent count outlive each window, so windows should be
 * reported in the order they were closed.
 */
#include "display/session/StreamStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"

namespace {

constexpr double statsWindowMinimum = 1.5;
constexpr double statsWindowMaximum = 10;
constexpr size_t statsSamplesMax = 600;
// The streak of bad windows at which noteExtremeLinkHealth gives its reasons; as a window spans at
// least 1.5 s, that is 7.5 s of measured time or more.
constexpr int badWindowsForFallback = 5;

// The interval since `last` into the samples (ms, at most 600 kept); `last` becomes now.
void noteGap(std::optional<double>& last, std::vector<double>& samples, double now) {
    // The first event has no predecessor and gives no sample. With `last` at 10.000 and now at
    // 10.016, the sample is 16 ms. Once the list is full, further gaps are left out but `last`
    // still moves, so the first sample after a reset is one gap, not the sum of those left out.
    if (last && samples.size() < statsSamplesMax) samples.push_back((now - *last) * 1000);
    last = now;
}

}  // namespace

void StreamStatistics::noteCaptured() {
    // Read before the lock is taken, so a wait for the lock does not lengthen the measured gap.
    const double now = clock_.uptime();
    std::lock_guard lock(lock_);
    capturedSinceReport_ += 1;
    noteGap(lastCaptureAt_, captureGapSamples_, now);
}

void StreamStatistics::noteEncoded() {
    std::lock_guard lock(lock_);
    encodedSinceReport_ += 1;
    noteGap(lastEncodeAt_, encodeGapSamples_, clock_.uptime());
}

void StreamStatistics::noteSkippedAtSource() {
    std::lock_guard lock(lock_);
    skippedAtSourceSinceReport_ += 1;
}

void StreamStatistics::noteSent(int64_t bytes) {
    std::lock_guard lock(lock_);
    sentSinceReport_ += 1;
    sentBytesSinceReport_ += bytes;
    maxFrameBytesSinceReport_ = std::max(maxFrameBytesSinceReport_, bytes);
}

void StreamStatistics::noteDropped(bool keyFrameRequested) {
    std::lock_guard lock(lock_);
    droppedSinceReport_ += 1;
    // Counted only along with a drop, so the key frame requests of a window cannot exceed its
    // drops.
    if (keyFrameRequested) keyFrameReqSinceReport_ += 1;
}

void StreamStatistics::noteSendAcknowledged(double handedOverAt) {
    std::lock_guard lock(lock_);
    if (sendAckLatencySamples_.size() < statsSamplesMax) {
        sendAckLatencySamples_.push_back((clock_.uptime() - handedOverAt) * 1000);
    }
}

// The sum and sample count give closeWindowIfDue a mean over the noted changes, not over time:
// depths 1, 3 and 2 give a maximum of 3 and an average of 2, however long each lasted.
void StreamStatistics::notePendingDepth(size_t depth) {
    const auto n = static_cast<int64_t>(depth);
    std::lock_guard lock(lock_);
    pendingDepthMax_ = std::max(pendingDepthMax_, n);
    pendingDepthSum_ += n;
    pendingDepthSamples_ += 1;
}

StreamStatistics::RenderStatsArrival StreamStatistics::noteRenderStats(const DisplayControl::RenderStats& stats,
                                                                       uint64_t nowMs) {
    std::lock_guard lock(lock_);
    // Copied before the fields are overwritten, as the caller needs the arrival before this one;
    // after the next line it would get `nowMs` back.
    RenderStatsArrival arrival{lastIPadStatsAtMs_, lastCaptureAt_};
    lastIPadStatsAtMs_ = nowMs;
    latestIPadStats_ = stats;
    latestIPadStatsRecvAtMs_ = nowMs;
    ipadStatsFresh_ = true;
    return arrival;
}

void StreamStatistics::forgetLastCapture() {
    std::lock_guard lock(lock_);
    lastCaptureAt_.reset();
}

// Leaves the current window's counters and samples alone. The zeroed sent count keeps the new
// stream's first report from being compared with frames of the stream before.
void StreamStatistics::noteStreamBegan(double calmUntil) {
    std::lock_guard lock(lock_);
    prevWindowSent_ = 0;
    lastIPadStatsAtMs_ = 0;
    extremeBadWindows_ = 0;
    extremeCalmUntil_ = calmUntil;
}

void StreamStatistics::calmExtremeCheck(double calmUntil) {
    std::lock_guard lock(lock_);
    extremeCalmUntil_ = calmUntil;
    extremeBadWindows_ = 0;
}

// The caller holds lock_, which is not recursive. The times of the last capture and encode stay,
// so the next window's first gap reaches back across the boundary, and ipadStatsFresh_ stays too:
// statistics that arrive in a discarded window still count as fresh for the next one closed.
void StreamStatistics::resetWindowLocked(double now) {
    capturedSinceReport_ = encodedSinceReport_ = sentSinceReport_ = sentBytesSinceReport_ = 0;
    droppedSinceReport_ = keyFrameReqSinceReport_ = 0;
    maxFrameBytesSinceReport_ = skippedAtSourceSinceReport_ = 0;
    pendingDepthMax_ = pendingDepthSum_ = pendingDepthSamples_ = 0;
    captureGapSamples_.clear();
    encodeGapSamples_.clear();
    sendAckLatencySamples_.clear();
    lastStatsReport_ = now;
}

std::optional<FrameStatsWindow> StreamStatistics::closeWindowIfDue(double now) {
    std::lock_guard lock(lock_);
    // Before the first report there is no start time; 11 s is over the maximum, so the first call
    // takes the discard branch and opens a window. With a window opened at 100, a call at 101.4
    // gives nothing, one at 101.5 closes it, and one at 110.5 discards it.
    const double since = lastStatsReport_ ? now - *lastStatsReport_ : statsWindowMaximum + 1;
    if (since > statsWindowMaximum) {
        resetWindowLocked(now);
        return std::nullopt;
    }
    if (since < statsWindowMinimum) return std::nullopt;
    FrameStatsWindow w;
    w.elapsed = since;
    w.captured = capturedSinceReport_;
    w.encoded = encodedSinceReport_;
    w.sent = sentSinceReport_;
    w.sentBytes = sentBytesSinceReport_;
    w.dropped = droppedSinceReport_;
    w.keyFrames = keyFrameReqSinceReport_;
    w.maxFrameBytes = maxFrameBytesSinceReport_;
    w.captureGaps = captureGapSamples_;
    w.encodeGaps = encodeGapSamples_;
    w.sendAckLatencies = sendAckLatencySamples_;
    w.pendingDepthMax = pendingDepthMax_;
    w.pendingDepthAvg = pendingDepthSamples_ >= 1
                            ? static_cast<double>(pendingDepthSum_) / static_cast<double>(pendingDepthSamples_)
                            : 0;
    w.skippedAtSource = skippedAtSourceSinceReport_;
    w.iPadWasFresh = ipadStatsFresh_;
    if (ipadStatsFresh_) w.iPadStats = latestIPadStats_;
    w.iPadStatsRecvAtMs = latestIPadStatsRecvAtMs_;
    resetWindowLocked(now);
    // Cleared only when a window is handed out, so each arrival is marked fresh in one window at
    // most; the receive time is copied regardless.
    ipadStatsFresh_ = false;
    return w;
}

std::optional<std::string> StreamStatistics::report(const FrameStatsWindow& w, int32_t capBps) {
    int64_t prevWindowSent = 0;
    {
        // Swapped even for an idle window, so the window after it sees 0 as the previous count.
        // The scope must end before the log writes and before noteExtremeLinkHealth, which takes
        // the same lock.
        std::lock_guard lock(lock_);
        prevWindowSent = prevWindowSent_;
        prevWindowSent_ = static_cast<int>(w.sent);
    }
    // An idle window is not judged: it neither adds to the streak of bad windows nor breaks it.
    if (w.captured == 0 && w.encoded == 0 && w.sent == 0) return std::nullopt;
    const auto rates = FrameStatsReport::rates(w);
    LumaroGestureLog::write(FrameStatsReport::macLine(w), false);
    bool peerBad = false;
    if (const auto line = FrameStatsReport::iPadLine(w, prevWindowSent, &peerBad)) {
        LumaroGestureLog::write(*line, false);
    }
    return noteExtremeLinkHealth(w, rates.encFps, rates.outFps, peerBad, rates.mbps, capBps);
}

std::optional<std::string> StreamStatistics::noteExtremeLinkHealth(const FrameStatsWindow& w, double encFps,
                                                                   double outFps, bool peerBad, double mbps,
                                                                   int32_t capBps) {
    const double now = clock_.uptime();
    const double cap = static_cast<double>(capBps) / 1'000'000;
    // Sending lags when under 80% of the encoded rate leaves: at 60 encoded, 47 sent lags and 50
    // does not. Below 30 encoded, or once the gate skipped a frame, the comparison is not used.
    const bool sendLag = encFps >= 30 && outFps < 0.8 * encFps && w.skippedAtSource == 0;
    {
        std::lock_guard lock(lock_);
        // A window is bad only after the calm time, at half the cap or more, and with at least one
        // symptom; at a cap of 36,000,000 that takes 18 Mbps. Any other window sets the streak
        // back to 0, so a nearly idle link cannot lead to a fall-back.
        if (now < extremeCalmUntil_ || !(cap > 0 && mbps >= cap * 0.5) || !(w.dropped > 0 || peerBad || sendLag)) {
            extremeBadWindows_ = 0;
            return std::nullopt;
        }
        extremeBadWindows_ += 1;
        if (extremeBadWindows_ < badWindowsForFallback) return std::nullopt;
        // The streak starts over once it is reported, so the next reasons take five more bad
        // windows.
        extremeBadWindows_ = 0;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "发送 %.1f / 上限 %.0f Mbps", mbps, cap);
    std::string reasons = buf;
    // The reasons describe the fifth window alone; the four before it may have been bad for other
    // symptoms.
    if (w.dropped > 0) reasons += "、背压丢 " + std::to_string(w.dropped) + " 帧";
    if (sendLag) {
        reasons += "、发出 " + std::to_string(std::llround(outFps)) + " < 编码 " +
                   std::to_string(std::llround(encFps)) + "fps";
    }
    if (peerBad) reasons += "、对端硬证据：显示层拒收 / 少帧过半 / 解构败 / 单向 > 800ms";
    return reasons;
}

// One lock for the whole copy keeps the values consistent with each other; nothing is reset.
StreamStatistics::Counts StreamStatistics::counts() const {
    std::lock_guard lock(lock_);
    Counts c;
    c.skippedAtSource = skippedAtSourceSinceReport_;
    c.sent = sentSinceReport_;
    c.sentBytes = sentBytesSinceReport_;
    c.maxFrameBytes = maxFrameBytesSinceReport_;
    c.dropped = droppedSinceReport_;
    c.keyFrameRequests = keyFrameReqSinceReport_;
    c.ackLatencySamples = sendAckLatencySamples_.size();
    return c;
}
