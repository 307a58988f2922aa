/*
 * Captures the Mac's system audio in two ways: a tap that mutes the speakers, and a fallback that
 * leaves them sounding. In both, the system capture feeds a pump made with the owner's queue, and
 * the pump's callback passes blocks to onPCM_ only once the start has succeeded. Starts and
 * interruptions are posted to that queue, which guards the state in place of a lock. Failures
 * reach the owner as text through onFailed. The pump is opened before a capture starts and closed
 * before it is stopped.
 */
#include "audio/MacSystemAudioTap.h"

#include "core/log/LumaroGestureLog.h"
#include "platform/NumberText.h"

namespace {

using lumaro_log::log;

using Failure = platform::SystemAudioFailure;

}  // namespace

// The pump is attached after construction because its callback needs a weak pointer to the
// finished tap; a strong one would tie tap and pump in a cycle. Blocks pass only once performStart
// has set isRunning_, by which time sampleRate_ is settled.
std::shared_ptr<MacSystemAudioTap> MacSystemAudioTap::make(platform::QueuePtr queue, platform::SystemAudio& audio,
                                                           PCMHandler onPCM) {
    std::shared_ptr<MacSystemAudioTap> tap(new MacSystemAudioTap(std::move(queue), audio, std::move(onPCM)));
    std::weak_ptr<MacSystemAudioTap> weak = tap;
    tap->pump_ = CapturePump::make(tap->queue_, [weak](std::vector<uint8_t> pcm, size_t frames) {
        auto self = weak.lock();
        if (self && self->isRunning_ && self->onPCM_) self->onPCM_(std::move(pcm), frames, self->sampleRate_);
    });
    return tap;
}

MacSystemAudioTap::MacSystemAudioTap(platform::QueuePtr queue, platform::SystemAudio& audio, PCMHandler onPCM)
    : queue_(std::move(queue)), audio_(audio), onPCM_(std::move(onPCM)) {}

// Calls teardown directly, since the shared_from_this in stop would throw this late. After
// performStop capture_ is empty and nothing is left to do.
MacSystemAudioTap::~MacSystemAudioTap() {
    // A tap dropped without stop() still gives the speakers back.
    if (capture_) teardown();
}

// Only the tap stage looks at the reason, to add a hint to the detail. The last return covers a
// stage value outside the enumerators.
std::string MacSystemAudioTap::failureText(const Failure& f) {
    switch (f.stage) {
        case Failure::Stage::noDefaultOutput:
            return "找不到默认输出设备（Mac 当前没有任何音频输出？）";
        case Failure::Stage::tap: {
            std::string text = "创建进程 tap 失败（" + f.detail + "）";
            if (f.reason == Failure::Reason::noServer) text += "；系统音频服务没在跑";
            if (f.reason == Failure::Reason::accessDenied) {
                text +=
                    "；多半是「系统音频录制」权限被拒 —— 去 系统设置 → 隐私与安全性 → 屏幕与系统音频录制 里勾上 Corvix";
            }
            return text;
        }
        case Failure::Stage::device:
            return "创建聚合设备失败（" + f.detail + "）";
        case Failure::Stage::stream:
            return "创建 IOProc 失败（" + f.detail + "）";
        case Failure::Stage::start:
            return "启动采集失败（" + f.detail + "）";
    }
    return f.detail;
}

void MacSystemAudioTap::start() {
    std::weak_ptr<MacSystemAudioTap> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->performStart();
    });
}

// Holds a strong reference, unlike start, so the capture is torn down on the queue even if the
// caller lets go of the tap right away.
void MacSystemAudioTap::stop() {
    auto self = shared_from_this();
    queue_->async([self] { self->performStop(); });
}

void MacSystemAudioTap::performStart() {
    // Set before the start and cleared on failure, so a second start is ignored while a failed one
    // can be repeated. An interruption leaves it set: a new start then takes effect only after a
    // stop.
    if (chainActive_) return;
    chainActive_ = true;
    lastFailure_.reset();
    capture_ = audio_.makeCapture(platform::SystemAudioMode::mutedTap);
    pump_->open();
    std::weak_ptr<MacSystemAudioTap> weak = weak_from_this();
    // The interruption hops to the queue before it touches the tap. One that gets there after
    // performStop has cleared isRunning_ is dropped, so a deliberate stop is not reported as a
    // failure.
    auto failure = capture_->start(pump_->handler(), [weak, queue = queue_](const std::string& detail) {
        queue->async([weak, detail] {
            auto self = weak.lock();
            if (!self || !self->isRunning_) return;
            const std::string text = "采集被中断（" + detail + "）";
            self->lastFailure_ = text;
            log("🔊 音频转发：采集启动失败 —— " + text);
            if (self->onFailed) self->onFailed(text);
        });
    });
    if (failure) {
        pump_->close();
        capture_.reset();
        chainActive_ = false;
        const std::string text = failureText(*failure);
        lastFailure_ = text;
        log("🔊 音频转发：采集启动失败 —— " + text);
        if (onFailed) onFailed(text);
        return;
    }
    // A reported rate of 0 keeps the value held before.
    sampleRate_ = capture_->sampleRate() > 0 ? capture_->sampleRate() : sampleRate_;
    isRunning_ = true;
    if (onReady) onReady(sampleRate_, 2);
    log("🔊 音频转发：采集已启动（" + std::to_string(sampleRate_) + "Hz 立体声，" +
        "Mac 扬声器已静音，声音只从 iPad 出）");
}

void MacSystemAudioTap::performStop() {
    chainActive_ = false;
    teardown();
    isRunning_ = false;
    // An owner that starts this tap again has to set onFailed anew.
    onFailed = nullptr;
    log("🔊 音频转发：采集已停止（Mac 扬声器已恢复）");
}

// Also runs when no capture exists, and then only closes the pump. Unloading the device and
// restoring the default output are reported separately, so one stop may log a failure of each.
void MacSystemAudioTap::teardown() {
    pump_->close();
    if (!capture_) return;
    const auto report = capture_->stop();
    capture_.reset();
    if (report.unloadFailure) {
        log("🔊 音频转发：销毁聚合设备失败（" + *report.unloadFailure + "）" +
            " —— Mac 可能没声音，接下来尝试拨回默认输出设备");
    }
    if (report.restoreFailure) {
        log("🔊 音频转发：默认输出设备仍指向已销毁的聚合设备，自动拨回失败（" + *report.restoreFailure + "）" +
            " —— 请到「系统设置 → 声音」里手动选一次输出设备");
    } else if (report.restoredDefault) {
        log("🔊 音频转发：默认输出设备曾被聚合设备顶掉 ⇒ 已拨回（" + *report.restoredDefault + "）");
    }
}

// --------------------------------------------------------------------------------------------

std::shared_ptr<MacSCKAudioFallback> MacSCKAudioFallback::make(platform::QueuePtr queue, platform::SystemAudio& audio,
                                                               PCMHandler onPCM) {
    std::shared_ptr<MacSCKAudioFallback> f(new MacSCKAudioFallback(std::move(queue), audio, std::move(onPCM)));
    std::weak_ptr<MacSCKAudioFallback> weak = f;
    f->pump_ = CapturePump::make(f->queue_, [weak](std::vector<uint8_t> pcm, size_t frames) {
        auto self = weak.lock();
        // capture_ is set only after a successful start, so a block handled before that is
        // dropped.
        if (!self || !self->capture_ || frames < 1) return;
        if (self->framesSeen_ == 0) {
            // framesSeen_ counts blocks, not frames, and stop leaves it as it is, so the block
            // size is logged once per object. 512 frames at 48000 Hz read as 10.7 ms.
            const double rate = self->capture_->sampleRate() > 0 ? self->capture_->sampleRate() : 48000.0;
            log("🔊 音频转发：SCK 音频分块 " + std::to_string(frames) + " 帧" + "（" +
                platform::fixedText(static_cast<double>(frames) / rate * 1000.0, 1) + "ms）");
        }
        ++self->framesSeen_;
        if (self->onPCM_) self->onPCM_(std::move(pcm), frames);
    });
    return f;
}

MacSCKAudioFallback::MacSCKAudioFallback(platform::QueuePtr queue, platform::SystemAudio& audio, PCMHandler onPCM)
    : queue_(std::move(queue)), audio_(audio), onPCM_(std::move(onPCM)) {}

MacSCKAudioFallback::~MacSCKAudioFallback() {
    pump_->close();
    if (capture_) capture_->stop();
}

void MacSCKAudioFallback::start() {
    std::weak_ptr<MacSCKAudioFallback> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->performStart();
    });
}

void MacSCKAudioFallback::performStart() {
    if (capture_) return;
    // Kept in a local until the start succeeds, so a failed start leaves capture_ empty and can be
    // repeated.
    auto capture = audio_.makeCapture(platform::SystemAudioMode::monitor);
    pump_->open();
    std::weak_ptr<MacSCKAudioFallback> weak = weak_from_this();
    auto failure = capture->start(pump_->handler(), [weak, queue = queue_](const std::string& detail) {
        queue->async([weak, detail] {
            if (auto self = weak.lock()) self->report("SCK 音频流被中断：" + detail);
        });
    });
    if (failure) {
        pump_->close();
        report("SCK 音频流启动失败：" + (failure->stage == platform::SystemAudioFailure::Stage::noDefaultOutput
                                             ? std::string("找不到默认输出设备")
                                             : failure->detail));
        return;
    }
    capture_ = std::move(capture);
    log("🔊 音频转发：SCK 音频兜底已启动（48kHz 立体声） —— 注意 Mac 会同时出声，不会静音");
}

void MacSCKAudioFallback::stop() {
    // Acts at once on the caller's thread, unlike the tap's stop, so it has to be called on the
    // queue, where performStart uses capture_ without a lock.
    if (!capture_) return;
    pump_->close();
    capture_->stop();
    capture_.reset();
}

// Posts even when already on the queue, so onFailed runs after performStart has returned and may
// stop or release the fallback.
void MacSCKAudioFallback::report(std::string text) {
    std::weak_ptr<MacSCKAudioFallback> weak = weak_from_this();
    queue_->async([weak, text = std::move(text)] {
        auto self = weak.lock();
        if (self && self->onFailed) self->onFailed(text);
    });
}
