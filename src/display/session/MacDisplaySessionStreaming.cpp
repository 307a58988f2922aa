// Stream setup: the tablet's `start` becomes a planned stream; `stopStreaming` undoes it.
#include <algorithm>
#include <cmath>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "platform/NumberText.h"

namespace {

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

// Integer division drops the fraction: 12,800,000 bps reads "12".
std::string mbps(int32_t bps) { return std::to_string(bps / 1'000'000); }

}  // namespace

// The sticky mirror flag outranks both settings, so while it is set a changed preference cannot
// move this session to the virtual display.
DisplayCaptureMode MacDisplaySession::chosenCaptureMode() const {
    if (sessionMirrorSticky_) return DisplayCaptureMode::mirror;
    return forceExtended_ ? DisplayCaptureMode::currentSecondary(*env_.settings)
                          : DisplayCaptureMode::current(*env_.settings);
}

// A secondary session without `sendToSecondary` drops the text; it does not fall through to the
// primary tablet, which would show a message about the other slot's stream.
void MacDisplaySession::sendStatus(const std::string& text) {
    const auto message = LumaroMessage::displayStatus(text);
    if (forceExtended_) {
        if (env_.sendToSecondary) env_.sendToSecondary(message);
    } else if (env_.sendToPrimaryOnly) {
        env_.sendToPrimaryOnly(message);
    }
}

// The session keeps its own copy under the lock, then publishes the same rectangle to the shared
// input context once the lock is released. Changing the context directly would leave the two out
// of step.
void MacDisplaySession::setSessionInputRect(platform::Rect rect) {
    {
        std::lock_guard lock(inputRectLock_);
        inputRectForSession_ = rect;
    }
    DisplayInputContext::setInputRect(rect);
}

// Each step works on the size the one before it left: request, canvas, display size, quality
// scale, aligned height, and only then bitrate and encoder. Three exits leave no stream running:
// missing permission, a virtual display still switching, and an encoder that cannot be configured.
// The second resumes through `onVirtualDisplayReady`, which calls this method again from the top.
void MacDisplaySession::beginStreaming(uint16_t w, uint16_t h, uint8_t fps) {
    using StreamPlan::PixelSize;
    // A picture the encoder cannot take would fail it, and one just within its limits at a
    // huge size holds hundreds of MiB: the request is held to the limits before anything else.
    if (const auto held = StreamPlan::encodableRequest(w, h); held != PixelSize{w, h}) {
        log("🖥 显示器：iPad 报的尺寸超出编码上限（" + sizeText(w, h) + "），按 " +
            sizeText(held.width, held.height) + " 推流");
        // The parameters themselves are overwritten, so the virtual display's target and the
        // stored request below also use the held size.
        w = static_cast<uint16_t>(held.width);
        h = static_cast<uint16_t>(held.height);
    }
    // 1: a new size while streaming.
    if (streaming_.load()) {
        // A degenerate size during a stream is ignored and the stream goes on; only a fresh start
        // replaces such a size with the main display's.
        if (w < 2 || h < 2) return;
        // The comparison is with the canvas stored before display size, quality and alignment
        // changed it. Against `lastTarget_`, a repeat of the same request would look new whenever
        // one of those steps had resized the canvas, and would rebuild the stream for nothing. The
        // frame rate is not compared, so a change of rate alone ends here too.
        if (requestedTarget_ && requestedTarget_->width == StreamPlan::even(w) &&
            requestedTarget_->height == StreamPlan::even(h)) {
            return;
        }
        const std::string old = requestedTarget_ ? sizeText(requestedTarget_->width, requestedTarget_->height) : "未知";
        log("🖥 显示器：iPad 报了新画面尺寸 " + sizeText(w, h) + "（上一段 " + old +
            "）—— 转屏 / 换窗口大小 ⇒ 停旧流按新尺寸重建" + "（连接不断，画面断一下；虚拟屏会跟着换方向）");
        stopStreaming();
    }
    // 2: permission.
    if (!env_.permission->hasPermission()) {
        env_.permission->request();
        log(std::string("🖥 显示器：") + ScreenCapturePermission::deniedHint);
        sendStatus(ScreenCapturePermission::deniedHint);
        return;
    }
    // 3: claim the request.
    uint64_t generation = 0;
    {
        std::lock_guard lock(latestRequestLock_);
        // Queued capture starts and virtual display callbacks carry the number they were made
        // under and give up once it differs from this one.
        generation = ++latestRequestGeneration_;
        latestRequestedPixelSize_ = PixelSize{w, h};
    }
    // Set before the stream really runs, so the exits below that fail or wait must clear it again.
    // `startedOnce_` stays set, which lets `stopStreaming` do its full clean-up even after such an
    // exit.
    streaming_ = true;
    startedOnce_ = true;
    frameWatch_.streamBegan();
    // 4-5: canvas and frame rate.
    const auto main = mainDisplay();
    const PixelSize mainPixels =
        main ? PixelSize{static_cast<int64_t>(main->bounds.width), static_cast<int64_t>(main->bounds.height)}
             : PixelSize{};
    const auto canvas = StreamPlan::canvas(w, h, mainPixels);
    PixelSize size = canvas.size;
    if (canvas.fromMainDisplay) {
        log("🖥 显示器：iPad 报的尺寸无法用于编码（" + sizeText(w, h) + "），改用 Mac 主屏 " +
            sizeText(size.width, size.height));
    }
    const int f = StreamPlan::frameRate(fps);
    // Stored before the display size and the quality scale shrink the canvas, because the repeat
    // check at the top compares requests, not results.
    requestedTarget_ = Target{size.width, size.height, f};
    // 6-7: the display size applies to a virtual stream only.
    const DisplayCaptureMode firstMode = chosenCaptureMode();
    const DisplaySize displaySize = DisplaySize::current(*env_.settings);
    if (firstMode == DisplayCaptureMode::virtual_) {
        const auto [pw, ph] = DisplaySize::pixels(w, h, displaySize);
        const PixelSize chosen{pw, ph};
        if (StreamPlan::displaySizeApplies(size, chosen)) {
            // The share by which the desktop got narrower: from 2000 to 1500 pixels gives (1 -
            // 0.75) * 100 = 25. The lower bound of 1 keeps the division defined for a zero width.
            const int enlarge = static_cast<int>(
                (1 - static_cast<double>(pw) / static_cast<double>(std::max<int64_t>(size.width, 1))) * 100);
            log("🖥 显示器：画面尺寸「" + displaySize.title() + "」⇒ 桌面 " +
                sizeText(size.width, size.height) + " → " + sizeText(pw, ph) + " 像素（看起来 " +
                sizeText(pw / 2, ph / 2) + " 点，" + "字/图标放大 " + std::to_string(enlarge) + "%）");
            size = chosen;
        }
    }
    // 8: quality.
    const DisplayQuality quality = DisplayQuality::current(*env_.settings);
    activeQuality_ = quality.value();
    activeDisplaySize_ = displaySize;
    const double s = quality.canvasScale();
    // The scale applies to each side, so the pixel count falls with its square: at 0.75 the log
    // shows 75% and a saving of (1 - 0.5625) * 100, cut to 43%. Without a scaled size the canvas
    // stays as it is.
    if (const auto scaled = StreamPlan::scaledCanvas(size, s)) {
        log("🖥 显示器：画质「" + quality.displayName() + "」⇒ 画布 " + sizeText(size.width, size.height) +
            " → " + sizeText(scaled->width, scaled->height) + "（" + std::to_string(static_cast<int>(s * 100)) +
            "% 等比，像素 " + "−" + std::to_string(static_cast<int>((1 - s * s) * 100)) +
            "%，关键帧体积按面积同步缩小）");
        size = *scaled;
    }
    // 9: the second reading governs from here on.
    const DisplayCaptureMode mode = chosenCaptureMode();
    const DisplayMirrorFit fit =
        forceExtended_ ? DisplayMirrorFit::currentSecondary(*env_.settings) : DisplayMirrorFit::current(*env_.settings);
    activeMirrorFit_ = fit.value();
    // 10: a mirror drives the main display.
    const uint32_t mainID = mainDisplayID();
    if (mode == DisplayCaptureMode::mirror && DisplayInputContext::displayID() != mainID) {
        log("🖥 显示器：镜像模式 → 坐标屏 display " + std::to_string(DisplayInputContext::displayID()) +
            " 复位为主屏 " + std::to_string(mainID) +
            "（上一轮拓展屏的残留在 v3.108.3/108.4 会让镜像采集区与坐标算错 9.8%）");
        DisplayInputContext::setDisplayID(mainID);
    }
    // 11: the virtual display.
    platform::Rect bandRect = StreamPlan::unitRect;
    if (mode == DisplayCaptureMode::virtual_) {
        // The exchange lets the session announce itself to the virtual display once, although this
        // method runs again after an asynchronous switch and for each new size.
        if (!holdsVirtualDisplay_.exchange(true)) virtualDisplay_->streamBegan();
        const int64_t heightBefore = size.height;
        std::weak_ptr<MacDisplaySession> weak = weak_from_this();
        // The callback holds the session weakly and carries this request's generation and mode,
        // since both may be outdated by the time the display has switched.
        const auto result = virtualDisplay_->adaptTargetAsync(
            w, h, [weak, generation, fps, mode](int64_t width, int64_t height, double) {
                if (auto self = weak.lock()) {
                    self->onVirtualDisplayReady(width, height, generation, fps, mode);
                }
            });
        if (result.pending) {
            // Must be cleared before returning. Otherwise the callback's call would enter the
            // branch for a new size while streaming, find the size it had already stored as
            // requested, and return without ever starting a capture.
            streaming_ = false;
            log("🖥 显示器：虚拟屏正在异步切换至 " + sizeText(w, h) +
                " ⇒ 暂缓起流，待面板落地后自动按同向推流");
            return;
        }
        // The aspect comes from the first source that has one: the adaptation's own result, the
        // pixels of the current mode, then the target size. If none has, `a` stays 0 and the test
        // below leaves the canvas alone.
        const auto modePixels = virtualDisplay_->displayID() != 0 ? virtualDisplay_->currentModePixels() : std::nullopt;
        double a = 0;
        if (result.aspect) {
            a = *result.aspect;
        } else if (modePixels && modePixels->width >= 1 && modePixels->height >= 1) {
            a = static_cast<double>(modePixels->width) / static_cast<double>(modePixels->height);
        } else if (virtualDisplay_->targetPixelHeight() != 0) {
            a = static_cast<double>(virtualDisplay_->targetPixelWidth()) /
                static_cast<double>(virtualDisplay_->targetPixelHeight());
        }
        const bool readable = modePixels && modePixels->width >= 2 && modePixels->height >= 2;
        const bool requestLandscape = h < w;
        // A mode that cannot be read counts as agreeing. For a request of 2000×1500 and a panel
        // still at 1500×2000 the two differ, and aligning would bend a landscape canvas to a
        // portrait ratio.
        const bool agree = !readable || (modePixels->height < modePixels->width) == requestLandscape;
        if (std::isfinite(a) && a > 0.1 && agree) {
            // Only the height moves, and it may grow, so the encoder's limits are tested once
            // more; a height beyond them is dropped and the canvas keeps its own.
            if (const auto aligned = StreamPlan::alignedHeight(size, a);
                aligned && StreamPlan::withinEncoderLimits({size.width, *aligned})) {
                log("🖥 显示器：拓展屏画布按虚拟屏像素比例对齐 " +
                    sizeText(size.width, size.height) + " → " + sizeText(size.width, *aligned) + "（虚拟屏像素比例 " +
                    platform::fixedText(a, 4) + "）⇒ SCK 1:1，" +
                    (size.height < *aligned ? "iPad 上下裁一条" : "iPad 左右裁一条") + "（下面对坐标做精确补偿）");
                size.height = *aligned;
            }
        } else if (std::isfinite(a) && a > 0.1) {
            log(std::string("🖥 显示器：虚拟屏方向与 iPad 请求相反") + "（请求 " +
                (requestLandscape ? "横" : "竖") + "屏，虚拟屏还是" + (requestLandscape ? "竖" : "横") +
                "的）⇒ **不按旧比例对齐画布**，" + "画布保持 " + sizeText(size.width, size.height) +
                "，等虚拟屏翻过来再对齐");
        }
        const PixelSize panel = readable ? *modePixels : PixelSize{w, h};
        // Needs the height from before the alignment as well as the aligned size: the difference
        // between them is what the tablet crops, and the input rectangle has to make up for it.
        bandRect = StreamPlan::visibleBand(size, heightBefore, panel);
    }
    // 12: mirror fill, or the whole canvas.
    std::optional<StreamPlan::MirrorFill> fill;
    if (mode == DisplayCaptureMode::mirror && fit == DisplayMirrorFit::fill && main) {
        fill = StreamPlan::mirrorFill(size, {main->bounds.width, main->bounds.height}, mainPixels);
    }
    if (fill) {
        // `startCapture` copies this rectangle for the mirror capturer, so it has to be settled
        // before that call.
        mirrorSourceRect_ = fill->sourceRect;
        reportedScreenSize_ = fill->reportedSize;
        // The fill's rectangle is also the base one, so the input keeps the crop's mapping
        // once no window is captured.
        baseInputRect_ = fill->inputRect;
        setSessionInputRect(fill->inputRect);
        log("🖥 显示器：镜像铺满 —— 只采屏内 " +
            sizeText(StreamPlan::nint(fill->sourceRect.width), StreamPlan::nint(fill->sourceRect.height)) +
            " 点（占整屏 " + std::to_string(static_cast<int>(fill->widthShare * fill->heightShare * 100)) +
            "%，左右各裁 " + platform::fixedText((1 - fill->widthShare) * 50, 1) + "%、上下各裁 " +
            platform::fixedText((1 - fill->heightShare) * 50, 1) + "%）⇒ 铺满 iPad 整屏，" + "上报尺寸 " +
            sizeText(fill->reportedSize.width, fill->reportedSize.height));
    } else {
        // Cleared so that a crop left by an earlier filled mirror does not carry over into this
        // stream's capture or reported size.
        mirrorSourceRect_.reset();
        reportedScreenSize_.reset();
        baseInputRect_ = bandRect;
        setSessionInputRect(bandRect);
        if (mode == DisplayCaptureMode::mirror) {
            log("🖥 显示器：镜像完整 —— 采整块主屏 " +
                sizeText(mainPixels.width, mainPixels.height) + " ⇒ 画布 " + sizeText(size.width, size.height));
        } else if (bandRect == StreamPlan::unitRect) {
            log("🖥 显示器：拓展屏画布与 iPad 视口同比例 " + sizeText(size.width, size.height) +
                "）⇒ 无裁切、无坐标补偿，" + "inputRect=(0,0,1,1)，手指↔光标 1:1 直通");
        } else {
            log("🖥 显示器：拓展屏坐标按可见带补偿 inputRect=(" + platform::fixedText(bandRect.x, 4) +
                "," + platform::fixedText(bandRect.y, 4) + "," + platform::fixedText(bandRect.width, 4) + "," +
                platform::fixedText(bandRect.height, 4) + "）⇒ 手指↔光标仍 1:1");
        }
    }
    // 13: bitrate.
    const std::string label = transportLabel();
    const bool cable = DisplayQuality::isCableLink(label);
    const int32_t cap = quality.bitrateCapBps(label);
    const double bpp = quality.bitsPerPixel(label, *env_.settings);
    // Kept for the statistics side, which passes it along when it judges whether the link keeps
    // up.
    activeCapBps_ = cap;
    const int32_t bitrate = StreamPlan::bitrate(size, f, bpp, cap);
    if (quality.isUSBOnly()) {
        if (!cable) {
            log("🖥 显示器：画质「" + quality.displayName() + "」在「" + label + "」链路上" +
                "**试跑** ⇒ 码率上限 " + std::to_string(cap / 1'000'000) + " Mbps" + "、系数 " +
                platform::fixedText(bpp, 4) + " bit/像素" + "（跟不上会自动回落「最佳」，见 `noteExtremeLinkHealth`）");
        } else {
            log("🖥 显示器：画质「" + quality.displayName() + "」在「" + label +
                "」链路上**生效** ⇒ 码率上限 " + std::to_string(cap / 1'000'000) + " Mbps、系数 " +
                platform::fixedText(bpp, 4) + " bit/像素（最佳档是 " +
                std::to_string(DisplayQuality(DisplayQuality::best).bitrateCapBps(label) / 1'000'000) +
                " Mbps；Wi-Fi 用的是 0.042 / 12 Mbps 那一档）");
        }
    }
    // 14: encoder, HEVC falling back to H.264 once.
    bool hevc = peerSupportsHEVC();
    const auto W = static_cast<int32_t>(size.width), H = static_cast<int32_t>(size.height);
    bool configured = encoder_->configure(W, H, f, bitrate, hevc ? DisplayWire::Codec::hevc : DisplayWire::Codec::h264);
    if (!configured && hevc) {
        log("🖥 显示器：本机 HEVC 编码不可用，回退 H.264（协商能力有误或硬件不支持）");
        hevc = false;
        configured = encoder_->configure(W, H, f, bitrate, DisplayWire::Codec::h264);
    }
    // `lastTarget_` and `captureMode_` are not yet written at this point, so after a failure they
    // still hold their earlier values. The tablet is told through the status text, as no picture
    // will arrive.
    if (!configured) {
        const std::string text = "Mac 端视频编码器起不来（目标 " + sizeText(W, H) + "@" + std::to_string(f) +
                                 "）。请关掉 iPad 上的显示器页重开一次；若仍如此，退出并重启 Lumaro 再试。";
        log("🖥 显示器：" + text);
        sendStatus(text);
        streaming_ = false;
        return;
    }
    // 15.
    lastTarget_ = Target{size.width, size.height, f};
    captureMode_ = mode.value();
    sendCurrentScreenSize();
    // 16: a full-screen video window is captured alone.
    const auto fs = env_.videoFullScreen->nativeFullScreenWindow(std::nullopt, false);
    captureWindowID_ = fs ? std::optional<uint32_t>(fs->windowID) : std::nullopt;
    PixelSize capture = size;
    if (fs) {
        // The frame goes in first because `captureOutputSize` reads it from the member.
        capturedWindowFrame_ = fs->frame;
        applyWindowInputRect(fs->frame);
        auto [cw, ch] = captureOutputSize(size.width, size.height);
        reconfigureEncoderIfNeeded(cw, ch, f);
        // Read after the encoder step, which takes both sides by reference and puts the canvas
        // size back if it cannot encode the window's.
        capture = PixelSize{cw, ch};
    } else {
        capturedWindowFrame_ = {};
        setSessionInputRect(baseInputRect_);
    }
    env_.videoFullScreen->setActive(fs.has_value());
    // 17.
    startCapture(generation, mode, size, capture, f, captureWindowID_);
    // 18.
    std::string started = "🖥 显示器：开始推流 " + sizeText(capture.width, capture.height) + "@" +
                          std::to_string(f) + "，码率 " + mbps(bitrate) + " Mbps，" + "编码 " +
                          (hevc ? "HEVC" : "H.264") + "，" + "采集源 " +
                          (mode == DisplayCaptureMode::virtual_ ? "虚拟屏（第二显示器）" : "镜像（主屏）");
    if (fs) started += "｜直接按全屏窗口起步 #" + std::to_string(fs->windowID);
    log(started);
    // 19.
    startStallWatch();
    env_.videoFullScreen->onSystemChange("开始推流");
    stats_.noteStreamBegan(env_.clock->uptime() + 8);
}

// Starts the source off the calling thread. A virtual stream gets the capture size and the window
// to record; a mirror gets the canvas and the crop rectangle and takes no window.
void MacDisplaySession::startCapture(uint64_t generation, DisplayCaptureMode mode, StreamPlan::PixelSize canvas,
                                     StreamPlan::PixelSize capture, int fps, std::optional<uint32_t> windowID) {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    // Copied here, on the caller's side, so that a later `beginStreaming` changing the member does
    // not affect a start already queued.
    const auto sourceRect = mirrorSourceRect_;
    env_.executor->globalQueue(platform::Priority::userInitiated).async([=] {
        auto self = weak.lock();
        if (!self) return;
        // A start that a newer request, a stop or the end overtook never runs; the check and
        // the start share one lock with the stop, so none slips between them.
        std::lock_guard startLock(self->captureStartLock_);
        if (self->latestRequestGeneration() != generation || !self->streaming_.load() || self->isTerminating()) {
            return;
        }
        if (mode == DisplayCaptureMode::virtual_) {
            self->virtualCapturer_->start(capture.width, capture.height, fps, windowID);
        } else {
            self->capturer_->start(canvas.width, canvas.height, fps, sourceRect);
        }
        self->displayChanges_->state().noteBuiltKey(self->currentScreenKey());
    });
}

void MacDisplaySession::onVirtualDisplayReady(int64_t width, int64_t height, uint64_t generation, uint8_t fps,
                                              DisplayCaptureMode mode) {
    // The request chose virtual; the session's running mode may still be the default mirror
    // of a first stream.
    if (isTerminating() || mode != DisplayCaptureMode::virtual_) return;
    // If request 5 is waiting and a newer one makes the generation 6, the callback of 5 ends here;
    // running it would replace the newer stream with an outdated size.
    if (latestRequestGeneration() != generation) {
        log("🖥 显示器：丢弃过期异步改屏回调 " + sizeText(width, height) + "（已有更新请求）");
        return;
    }
    // The sizes arrive as 64-bit values but a request holds 16 bits. Clamping turns 70,000 into
    // 65,535, where a bare cast would wrap it to 4,464.
    const auto clamp = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65'535)); };
    log("🖥 显示器：虚拟屏异步换向完成 ⇒ 按 " + sizeText(clamp(width), clamp(height)) +
        " 启动同向推流");
    beginStreaming(clamp(width), clamp(height), fps);
}

// Held keys and similar input state are released before the early return, so this happens even if
// nothing ever streamed.
void MacDisplaySession::stopStreaming() {
    env_.applier->releaseTransientInputState();
    if (!streaming_.load() && !startedOnce_.load()) return;
    {
        std::lock_guard startLock(captureStartLock_);
        // Cleared under the start lock: a queued start either finished before this point and is
        // stopped below, or takes the lock later, sees the flag and gives up.
        streaming_ = false;
        streamStops_ += 1;
        stopStallWatch();
        capturer_->stop();
        virtualCapturer_->stop();
    }
    // Comes after both sources have been told to stop, since they are what feeds the encoder.
    encoder_->invalidate();
    log("🖥 显示器：已停止推流");
}
