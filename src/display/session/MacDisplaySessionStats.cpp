// The session's side of its statistics windows: the counts live in `stats_`; here the closed
// window gets the capture source's and the encoder's readings, its report is built on the
// statistics queue from the copy, and the extreme tier's fall-back runs on the main queue.
#include "display/session/MacDisplaySession.h"

namespace {

// Seconds that must pass between two automatic falls from the extreme tier, so a run of bad
// windows changes the setting once.
constexpr double fallbackSpacing = 5;

}  // namespace

void MacDisplaySession::noteCaptured() { stats_.noteCaptured(); }

// Does nothing until `stats_` hands over a closed window. Every reading has to be stored before
// the window is moved into the queued block; after that move `w` must not be read here.
void MacDisplaySession::harvestFrameStatsIfDue() {
    const double now = env_.clock->uptime();
    auto window = stats_.closeWindowIfDue(now);
    if (!window) return;
    FrameStatsWindow& w = *window;
    CaptureSource& source = captureMode_.load() == DisplayCaptureMode::virtual_
                                ? static_cast<CaptureSource&>(*virtualCapturer_)
                                : static_cast<CaptureSource&>(*capturer_);
    const auto status = source.drainFrameStatus();
    w.sckComplete = status.complete;
    w.sckIdle = status.idle;
    w.sckOther = status.other;
    const double content = source.lastContentTime();
    // -1 marks a source with no content time yet, which a gap of 0 could not express.
    w.sckGap = content > 0 ? now - content : -1;
    const auto bytes = encoder_->drainFrameTypeBytes();
    w.keyBytes = bytes.keyBytes;
    w.keyCount = bytes.keyCount;
    w.deltaBytes = bytes.deltaBytes;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    statsQueue_->async([weak, w = std::move(w)] {
        if (auto self = weak.lock()) self->reportFrameStats(w);
    });
}

void MacDisplaySession::reportFrameStats(const FrameStatsWindow& w) {
    if (const auto reasons = stats_.report(w, activeCapBps_)) fallBackFromExtreme(*reasons);
}

void MacDisplaySession::noteExtremeLinkHealth(const FrameStatsWindow& w, double encFps, double outFps, bool peerBad,
                                              double mbps) {
    if (const auto reasons = stats_.noteExtremeLinkHealth(w, encFps, outFps, peerBad, mbps, activeCapBps_)) {
        fallBackFromExtreme(*reasons);
    }
}

// Can be reached from the statistics queue, so the conditions are tested on the main queue when
// the block runs: by then the session may be ending, the quality changed or the stream stopped. A
// cable link keeps the tier whatever the reasons say.
void MacDisplaySession::fallBackFromExtreme(const std::string& reasons) {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    env_.executor->mainQueue().async([weak, reasons] {
        auto self = weak.lock();
        if (!self || self->isTerminating()) return;
        if (!self->currentQuality().isUSBOnly() || !self->streaming_.load()) return;
        const std::string label = self->transportLabel();
        if (DisplayQuality::isCableLink(label)) return;
        const double now = self->env_.clock->uptime();
        // Zero means no fall-back has happened, so the first one passes at once. After one at
        // uptime 100, a call at 103 is dropped and one at 105 goes through.
        if (self->extremeFallbackAt_ > 0 && now - self->extremeFallbackAt_ < fallbackSpacing) return;
        self->extremeFallbackAt_ = now;
        self->log("🖥 显示器：画质「极致」在「" + label + "」链路上**跟不上**" + "（" + reasons +
                  "）⇒ 自动回落「最佳」。" + "想再试就再点一次极致（会重新试约 7.5 秒）");
        if (self->env_.applyQuality)
            self->env_.applyQuality(DisplayQuality::best, "极致档自动回落：", self->forceExtended_);
    });
}
