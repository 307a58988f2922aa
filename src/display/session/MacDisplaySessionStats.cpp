// The statistics windows of a stream: the counters are closed into a window at the first
// captured frame 1.5 s or more after it opened, and its report (the Mac line, the tablet's line
// and the extreme tier's link-health rule) is built on the statistics queue from the copy.
// Windows are measured on the monotonic clock.
#include <cstdio>

#include "display/session/FrameStatsReport.h"
#include "display/session/MacDisplaySession.h"

namespace {

constexpr double windowMinimum = 1.5;
constexpr double windowMaximum = 10;
constexpr size_t samplesMax = 600;
constexpr int badWindowsForFallback = 5;
constexpr double fallbackSpacing = 5;

}  // namespace

void MacDisplaySession::noteCaptured() {
    const double now = env_.clock->uptime();
    std::lock_guard lock(statsLock_);
    capturedSinceReport_ += 1;
    if (lastCaptureAt_ && captureGapSamples_.size() < samplesMax) {
        captureGapSamples_.push_back((now - *lastCaptureAt_) * 1000);
    }
    lastCaptureAt_ = now;
}

void MacDisplaySession::recordPendingDepth() {
    // Under sendLock_, which may be held while statsLock_ is taken.
    const auto n = static_cast<int64_t>(videoPending_.size());
    std::lock_guard lock(statsLock_);
    pendingDepthMax_ = std::max(pendingDepthMax_, n);
    pendingDepthSum_ += n;
    pendingDepthSamples_ += 1;
}

void MacDisplaySession::resetStatsWindowLocked(double now) {
    capturedSinceReport_ = encodedSinceReport_ = sentSinceReport_ = sentBytesSinceReport_ = 0;
    droppedSinceReport_ = keyFrameReqSinceReport_ = 0;
    maxFrameBytesSinceReport_ = skippedAtSourceSinceReport_ = 0;
    pendingDepthMax_ = pendingDepthSum_ = pendingDepthSamples_ = 0;
    captureGapSamples_.clear();
    encodeGapSamples_.clear();
    sendAckLatencySamples_.clear();
    lastStatsReport_ = now;
}

void MacDisplaySession::harvestFrameStatsIfDue() {
    const double now = env_.clock->uptime();
    FrameStatsWindow w;
    {
        std::lock_guard lock(statsLock_);
        const double since = lastStatsReport_ ? now - *lastStatsReport_ : windowMaximum + 1;
        if (since > windowMaximum) {
            resetStatsWindowLocked(now);
            return;
        }
        if (since < windowMinimum) return;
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
        CaptureSource& source = captureMode_.load() == DisplayCaptureMode::virtual_
                                    ? static_cast<CaptureSource&>(*virtualCapturer_)
                                    : static_cast<CaptureSource&>(*capturer_);
        const auto status = source.drainFrameStatus();
        w.sckComplete = status.complete;
        w.sckIdle = status.idle;
        w.sckOther = status.other;
        const double content = source.lastContentTime();
        w.sckGap = content > 0 ? now - content : -1;
        const auto bytes = encoder_->drainFrameTypeBytes();
        w.keyBytes = bytes.keyBytes;
        w.keyCount = bytes.keyCount;
        w.deltaBytes = bytes.deltaBytes;
        resetStatsWindowLocked(now);
        ipadStatsFresh_ = false;
    }
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    statsQueue_->async([weak, w = std::move(w)] {
        if (auto self = weak.lock()) self->reportFrameStats(w);
    });
}

void MacDisplaySession::reportFrameStats(const FrameStatsWindow& w) {
    if (w.captured == 0 && w.encoded == 0 && w.sent == 0) {
        prevWindowSent_ = static_cast<int>(w.sent);
        return;
    }
    const auto rates = FrameStatsReport::rates(w);
    log(FrameStatsReport::macLine(w));
    bool peerBad = false;
    if (const auto line = FrameStatsReport::iPadLine(w, prevWindowSent_, &peerBad)) log(*line);
    noteExtremeLinkHealth(w, rates.encFps, rates.outFps, peerBad, rates.mbps);
    prevWindowSent_ = static_cast<int>(w.sent);
}

void MacDisplaySession::noteExtremeLinkHealth(const FrameStatsWindow& w, double encFps, double outFps, bool peerBad,
                                              double mbps) {
    if (env_.clock->uptime() < extremeCalmUntil_) {
        extremeBadWindows_ = 0;
        return;
    }
    const double cap = static_cast<double>(activeCapBps_) / 1'000'000;
    if (!(cap > 0 && mbps >= cap * 0.5)) {
        extremeBadWindows_ = 0;
        return;
    }
    const bool sendLag = encFps >= 30 && outFps < 0.8 * encFps && w.skippedAtSource == 0;
    if (!(w.dropped > 0 || peerBad || sendLag)) {
        extremeBadWindows_ = 0;
        return;
    }
    extremeBadWindows_ += 1;
    if (extremeBadWindows_ < badWindowsForFallback) return;
    extremeBadWindows_ = 0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "发送 %.1f / 上限 %.0f Mbps", mbps, cap);
    std::string reasons = buf;
    if (w.dropped > 0) reasons += "、背压丢 " + std::to_string(w.dropped) + " 帧";
    if (sendLag) {
        reasons += "、发出 " + std::to_string(std::llround(outFps)) + " < 编码 " +
                   std::to_string(std::llround(encFps)) + "fps";
    }
    if (peerBad) reasons += "、对端硬证据：显示层拒收 / 少帧过半 / 解构败 / 单向 > 800ms";
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->mainQueue().async([weak, reasons] {
        auto self = weak.lock();
        if (!self || self->isTerminating()) return;
        if (!self->currentQuality().isUSBOnly() || !self->streaming_.load()) return;
        const std::string label = self->transportLabel();
        if (DisplayQuality::isCableLink(label)) return;
        const double now = self->env_.clock->uptime();
        if (self->extremeFallbackAt_ > 0 && now - self->extremeFallbackAt_ < fallbackSpacing) return;
        self->extremeFallbackAt_ = now;
        self->log("🖥 显示器：画质「极致」在「" + label + "」链路上**跟不上**" + "（" + reasons +
                  "）⇒ 自动回落「最佳」。" + "想再试就再点一次极致（会重新试约 7.5 秒）");
        if (self->env_.applyQuality)
            self->env_.applyQuality(DisplayQuality::best, "极致档自动回落：", self->forceExtended_);
    });
}
