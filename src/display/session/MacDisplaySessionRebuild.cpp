// Live setting changes of a running stream: a burst of them is merged into one rebuild, which
// does the least that makes the stream agree with the stored settings (nothing, the encoder's
// bitrate alone, or a stop and a fresh setup at the last request's size).
#include <string>
#include <vector>

#include "display/session/MacDisplaySession.h"
#include "display/session/StreamRebuildCoalescer.h"
#include "platform/NumberText.h"

// Both fall-back marks are cleared before the early returns, so a choice made while nothing
// streams still lifts the mirroring forced on this session. The argument serves only the
// comparison below; the rebuild reads the mode from the settings when it fires.
void MacDisplaySession::switchCaptureMode(DisplayCaptureMode mode) {
    {
        std::lock_guard lock(statsLock_);
        didFallbackToMirror_ = false;
    }
    // While this is set, `performStreamRebuild` picks mirroring whatever the settings say.
    sessionMirrorSticky_ = false;
    // After the tablet's stop a change waits for its next start.
    if (!startedOnce_.load() || !requestedTarget_ || !streaming_.load()) return;
    if (captureMode_.load() == mode.value()) return;
    requestRebuild();
}

// Makes no comparison of its own; `performStreamRebuild` finds out whether anything really
// differs.
void MacDisplaySession::restartStreamingForCapturePreferenceChange(const std::string&) {
    if (!startedOnce_.load() || !requestedTarget_ || !streaming_.load()) return;
    requestRebuild();
}

void MacDisplaySession::requestRebuild() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    rebuildCoalescer_->request([weak](int merged) {
        if (auto self = weak.lock()) self->performStreamRebuild(merged);
    });
}

// Runs some time after the request, so the callers' conditions are tested again. It starts from
// `requestedTarget_`, the size asked for, while the bitrate path uses `lastTarget_`.
void MacDisplaySession::performStreamRebuild(int merged) {
    if (!startedOnce_.load() || !requestedTarget_) return;
    const Target target = *requestedTarget_;
    if (isTerminating()) {
        log("🖥 显示器：采集偏好重建被跳过（会话已终止）");
        return;
    }
    // A stop of the tablet's between the request and its fire stays a stop.
    if (!streaming_.load()) return;
    const auto& settings = *env_.settings;
    // The order is the precedence: a session stuck to mirroring wins, then a forced extension
    // reads the secondary settings, and otherwise the ordinary ones apply.
    const DisplayCaptureMode mode = sessionMirrorSticky_.load() ? DisplayCaptureMode(DisplayCaptureMode::mirror)
                                    : forceExtended_            ? DisplayCaptureMode::currentSecondary(settings)
                                                                : DisplayCaptureMode::current(settings);
    const DisplayMirrorFit fit =
        forceExtended_ ? DisplayMirrorFit::currentSecondary(settings) : DisplayMirrorFit::current(settings);
    const DisplayQuality quality = DisplayQuality::current(settings);
    const DisplayCaptureMode oldMode = currentCaptureMode();
    const DisplayMirrorFit oldFit = currentMirrorFit();
    const DisplayQuality oldQuality = currentQuality();
    const bool modeChanged = !(mode == oldMode);
    // The fit matters only when the new mode is mirroring; a changed fit under the virtual display
    // alone leads to no rebuild.
    const bool fitChanged = mode == DisplayCaptureMode::mirror && !(fit == oldFit);
    const bool qualityChanged = !(quality == oldQuality);
    if (!modeChanged && !fitChanged && !qualityChanged) {
        log("🖥 显示器：采集偏好防抖落地时与当前一致（合并 " + std::to_string(merged) +
            " 条）→ 跳过重建，画面不断流");
        return;
    }
    // The bitrate alone will do only if the canvas stays as it is: same mode, fit, display size
    // and canvas scale. `applyBitrateOnly` stands last because it acts on the encoder; when it
    // answers false, the full rebuild follows.
    if (qualityChanged && !modeChanged && !fitChanged && DisplaySize::current(*env_.settings) == activeDisplaySize_ &&
        quality.canvasScale() == oldQuality.canvasScale() && applyBitrateOnly(quality, merged)) {
        return;
    }
    std::vector<std::string> changes;
    if (modeChanged) changes.push_back("采集模式「" + oldMode.displayName() + " → " + mode.displayName() + "」");
    if (fitChanged) changes.push_back("镜像画面「" + oldFit.displayName() + " → " + fit.displayName() + "」");
    if (qualityChanged) {
        changes.push_back("画质「" + oldQuality.displayName() + " → " + quality.displayName() + "」");
    }
    std::string joined;
    for (size_t i = 0; i < changes.size(); ++i) joined += (i ? "、" : "") + changes[i];
    // The check is calmed for 8 s here, against 3 s on the bitrate path, since this way interrupts
    // the picture.
    stats_.calmExtremeCheck(env_.clock->uptime() + 8);
    log("🖥 显示器：" + joined + " " + mergeNote(merged) +
        "（停旧采集源 → 按新档重算画布 / 采集区 / 报尺寸 / 坐标，画面会断一下再恢复）");
    // The old source is stopped before the new setup begins. `target` is a copy, so nothing the
    // stop does to the members can alter it.
    stopStreaming();
    beginStreaming(static_cast<uint16_t>(target.width), static_cast<uint16_t>(target.height),
                   static_cast<uint8_t>(target.fps));
}

// One request gives an empty note; three merged requests are reported as two extra ones.
std::string MacDisplaySession::mergeNote(int merged) {
    return merged >= 2 ? "（防抖合并了 " + std::to_string(merged - 1) + " 次连点）" : std::string();
}

// Answers true only when the encoder has taken the new bitrate. On false the active quality and
// cap are untouched, so the caller can go on to the full rebuild.
bool MacDisplaySession::applyBitrateOnly(DisplayQuality quality, int merged) {
    if (!lastTarget_) return false;
    const Target t = *lastTarget_;
    const DisplayQuality old = currentQuality();
    const std::string label = transportLabel();
    const int32_t cap = quality.bitrateCapBps(label);
    const double bpp = quality.bitsPerPixel(label, *env_.settings);
    // Width, height and frame rate are those of the running stream; only the bits per pixel and
    // the cap come from the new quality.
    const int32_t bitrate = StreamPlan::bitrate({t.width, t.height}, t.fps, bpp, cap);
    const bool hevc = peerSupportsHEVC();
    const std::string change = "画质「" + old.displayName() + " → " + quality.displayName() + "」";
    if (!encoder_->configure(static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), t.fps, bitrate,
                             hevc ? DisplayWire::Codec::hevc : DisplayWire::Codec::h264)) {
        log("🖥 显示器：" + change + "快路径编码器起不来 ⇒ 退回全量重建（画面会断一下）");
        return false;
    }
    // Kept for the log line, as the member is overwritten just below.
    const int32_t oldCap = activeCapBps_;
    activeQuality_ = quality.value();
    activeCapBps_ = cap;
    encoder_->requestKeyFrame();
    stats_.calmExtremeCheck(env_.clock->uptime() + 3);
    // The megabit figures are whole-number divisions: 12,500,000 bit/s is logged as 12 Mbps.
    log("🖥 显示器：" + change + "**只换码率**（画布 " + std::to_string(t.width) + "×" +
        std::to_string(t.height) + " 不变 ⇒ 采集源不停、画面不断）" + mergeNote(merged) + " ⇒ 码率 " +
        std::to_string(bitrate / 1'000'000) + " Mbps" + "（上限 " + std::to_string(oldCap / 1'000'000) + " → " +
        std::to_string(cap / 1'000'000) + " Mbps、系数 " + platform::fixedText(bpp, 2) + " bit/像素），" + "编码 " +
        (hevc ? "HEVC" : "H.264") + "，已请求关键帧");
    return true;
}
