/*
 * Turns a start request into a running capture stream and passes its frames to the handlers.
 * Control work goes from performStart through repeated rounds of attempt to startStreaming, all on
 * the control queue, while samples arrive on a second queue and pass through onSample. The two
 * sides meet in the fields under stateLock_, where the generation number decides whose work still
 * counts. Slow steps such as making the display, listing and opening or stopping a stream run
 * without that lock, so the generation is checked again after them.
 */
#include "display/session/MacVirtualScreenCapturer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "display/session/DiagnosticPictures.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/MacScreenCapturer.h"
#include "input/pointer/policies/CaptureGenerationPolicy.h"
#include "input/pointer/policies/WindowCaptureContentPolicy.h"
#include "platform/LocalTime.h"
#include "platform/NumberText.h"

namespace {

std::string idList(const std::vector<uint32_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

// Rounds to the nearest integer. Callers that print elapsed time floor it first, so 14.7 s reads
// as 14 and not 15.
std::string whole(double v) { return std::to_string(static_cast<int64_t>(std::llround(v))); }

std::string ratio(double w, double h) { return h > 0 ? platform::fixedText(w / h, 4) : "0.0000"; }

}  // namespace

// The state of one wait for the display, handed from round to round by shared pointer. It is
// touched only on the control queue and therefore needs no lock.
struct MacVirtualScreenCapturer::Wait {
    Request request;
    uint64_t generation = 0;
    uint32_t id = 0;
    double start = 0;
    double deadline = 0;
    int attempt = 1;
    std::optional<std::string> lastError;
    std::vector<uint32_t> lastIDs;
    std::optional<double> lastDiagnosticAt;
    int consecutiveErrors = 0;
};

std::shared_ptr<MacVirtualScreenCapturer> MacVirtualScreenCapturer::make(Environment environment,
                                                                         std::shared_ptr<VirtualDisplaySeam> display) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr, because the queued work is built on weak_from_this.
    return std::shared_ptr<MacVirtualScreenCapturer>(
        new MacVirtualScreenCapturer(std::move(environment), std::move(display)));
}

// Both queues are made from env_.executor, which works because env_ is declared before them and so
// is initialized first.
MacVirtualScreenCapturer::MacVirtualScreenCapturer(Environment environment, std::shared_ptr<VirtualDisplaySeam> display)
    : env_(std::move(environment)),
      display_(std::move(display)),
      queue_(env_.executor->makeSerialQueue("com.lumaro.display.virtual.capture", platform::Priority::userInteractive)),
      control_(
          env_.executor->makeSerialQueue("com.lumaro.display.virtual.control", platform::Priority::userInitiated)) {}

// Queued closures hold only weak pointers, so none of them can keep the object alive or revive it
// here. The stream is moved out first and stopped with the lock released.
MacVirtualScreenCapturer::~MacVirtualScreenCapturer() {
    std::shared_ptr<platform::ScreenStream> stream;
    {
        std::lock_guard lock(stateLock_);
        stream = std::move(stream_);
    }
    if (stream) stream->stop();
}

void MacVirtualScreenCapturer::setOnFrame(FrameHandler handler) { handlers_.setOnFrame(std::move(handler)); }

void MacVirtualScreenCapturer::setOnError(ErrorHandler handler) { handlers_.setOnError(std::move(handler)); }

void MacVirtualScreenCapturer::start(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        // A start while one is running or still waiting is ignored, even with another size or
        // window; changing those takes restart.
        if (running_) return;
        running_ = true;
        stopRequested_ = false;
        generation = ++generation_;
        tally_.resetTimes();
    }
    std::weak_ptr<MacVirtualScreenCapturer> weak = weak_from_this();
    const Request request{width, height, fps, windowID};
    control_->async([weak, request, generation] {
        if (auto self = weak.lock()) self->performStart(request, generation);
    });
}

void MacVirtualScreenCapturer::stop() {
    std::shared_ptr<platform::ScreenStream> stream;
    {
        std::lock_guard lock(stateLock_);
        // Raised even when no stream is bound, so that a start still queued or waiting for the
        // display finds itself outdated and gives up.
        ++generation_;
        running_ = false;
        stopRequested_ = true;
        stream = std::move(stream_);
        stream_.reset();
    }
    if (!stream) return;
    // In order with the starts: the next one runs after this stop has finished.
    control_->async([stream] { stream->stop(); });
}

void MacVirtualScreenCapturer::restart(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) {
    std::shared_ptr<platform::ScreenStream> stream;
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        generation = ++generation_;
        running_ = true;
        stopRequested_ = false;
        stream = std::move(stream_);
        stream_.reset();
        tally_.resetTimes();
    }
    std::weak_ptr<MacVirtualScreenCapturer> weak = weak_from_this();
    const Request request{width, height, fps, windowID};
    // The closure owns the old stream and stops it before any check, so it is taken down even if
    // the capturer is gone or a newer generation has begun. Only then does it decide whether its
    // own start is still wanted.
    control_->async([weak, stream, request, generation] {
        if (stream) stream->stop();
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->performStart(request, generation);
    });
}

// The answer can be outdated as soon as the lock is released. It serves to give up early; the
// binding of a stream repeats the test under the same lock as the assignment.
bool MacVirtualScreenCapturer::isCurrent(uint64_t generation) const {
    std::lock_guard lock(stateLock_);
    return CaptureGenerationPolicy::shouldCommit(generation, generation_, stopRequested_);
}

void MacVirtualScreenCapturer::release(uint64_t generation) {
    std::lock_guard lock(stateLock_);
    // Only the newest generation may clear the flag. If generation 4 gives up after a restart has
    // begun 5, running_ stays true for 5.
    if (generation_ == generation) running_ = false;
}

void MacVirtualScreenCapturer::performStart(Request request, uint64_t generation) {
    if (!isCurrent(generation)) {
        release(generation);
        return;
    }
    const bool exists = display_->ensureExists();
    // A stop or restart may have come while the display was being made. Checking before the result
    // is looked at also keeps an outdated start from reporting a failure.
    if (!isCurrent(generation)) {
        release(generation);
        return;
    }
    if (!exists) {
        release(generation);
        notify(createFailedText);
        return;
    }
    const uint32_t id = display_->displayID();
    if (id == 0) {
        release(generation);
        notify(noIDText);
        return;
    }
    auto wait = std::make_shared<Wait>();
    wait->request = request;
    wait->generation = generation;
    wait->id = id;
    wait->start = env_.clock->uptime();
    wait->deadline = wait->start + waitDeadline;
    attempt(std::move(wait));
}

// One round of the wait. It schedules the next round instead of sleeping, so a stop or a newer
// start can run on the control queue in between.
void MacVirtualScreenCapturer::attempt(std::shared_ptr<Wait> wait) {
    const uint64_t g = wait->generation;
    const auto superseded = [&] {
        release(g);
        log("🖥 虚拟屏：等待采集列表期间收到停止/新代次替代 ⇒ 放弃本轮");
    };
    const auto content = env_.capture->shareableContent();
    if (!content.error.empty()) {
        if (!isCurrent(g)) return superseded();
        wait->consecutiveErrors += 1;
        // Only errors in a row count, as a good listing sets the counter back to zero. Four
        // failures, one success and four more failures keep the wait going; a fifth in a row ends
        // it.
        if (wait->consecutiveErrors >= maxListingErrors) {
            release(g);
            // release leaves the generation number alone, so this test still works after it. A
            // round that has been replaced ends without an error to the user.
            if (isCurrent(g)) notify(failedPrefix + content.error);
            return;
        }
        wait->lastError = content.error;
    } else {
        wait->consecutiveErrors = 0;
        wait->lastIDs.clear();
        // All IDs are collected before the search, so that the diagnostic line and the final
        // message can tell what was listed when the display is not found.
        for (const auto& d : content.displays) wait->lastIDs.push_back(d.id);
        for (const auto& d : content.displays) {
            if (d.id != wait->id) continue;
            if (!isCurrent(g)) return superseded();
            startStreaming(d, wait->id, wait->request, g);
            return;
        }
    }
    if (!isCurrent(g)) return superseded();
    const double now = env_.clock->uptime();
    const double elapsed = now - wait->start;
    // From two seconds on, every unsuccessful round asks for a wake. The false leaves a locked
    // console out of it.
    if (elapsed >= wakeAfter && env_.wake) {
        env_.wake("等虚拟屏进入采集列表第 " + std::to_string(wait->attempt) + " 轮", false);
    }
    // The first unsuccessful round logs at once, later ones at least 15 seconds apart, however
    // short the pauses are.
    if (!wait->lastDiagnosticAt || now - *wait->lastDiagnosticAt >= diagnosticEvery) {
        log(diagnosticLine(*wait, elapsed));
        wait->lastDiagnosticAt = now;
    }
    if (now >= wait->deadline) {
        // A locked session extends the deadline in steps instead of failing. At 120 s it moves to
        // min(600, 240) = 240 s after the start, then to about 360, and so on up to 600. Each
        // expiry asks again whether the session is locked, so after an unlock the wait lasts at
        // most until the deadline already set.
        if (elapsed < lockedWaitLimit && isSessionLocked()) {
            log("🖥 虚拟屏：已等 " + whole(std::floor(elapsed)) + "s 仍未出现在采集列表，" +
                "但 Mac 处于锁屏状态 ⇒ 继续等待（硬顶 " + std::to_string(int(lockedWaitLimit)) + "s，解锁后自动恢复）");
            wait->deadline = std::min(wait->start + lockedWaitLimit, now + waitDeadline);
        } else {
            release(g);
            notify(unavailableMessage(wait->id, wait->lastIDs));
            return;
        }
    }
    // Rounds 1 to 15 are followed by 0.08 s each, about 1.2 s of pauses in total, which catches a
    // display that appears quickly. From round 16 on the pause is 1.5 s, to spare the capture
    // service during a long wait.
    const double pause = wait->attempt < slowFromAttempt ? fastPause : slowPause;
    wait->attempt += 1;
    std::weak_ptr<MacVirtualScreenCapturer> weak = weak_from_this();
    control_->asyncAfter(pause, [weak, wait] {
        if (auto self = weak.lock()) self->attempt(wait);
    });
}

// Sets the capture service's listing beside the window system's active displays, to show which of
// the two lacks the display. At most the first eight active displays are looked at, and bounds
// print as zeros when the display is not among them.
std::string MacVirtualScreenCapturer::diagnosticLine(const Wait& wait, double elapsed) const {
    std::vector<uint32_t> active;
    std::optional<platform::Rect> bounds;
    if (env_.displays) {
        const auto list = env_.displays->activeDisplays();
        for (size_t i = 0; i < list.size() && i < 8; ++i) {
            active.push_back(list[i].id);
            if (list[i].id == wait.id) bounds = list[i].bounds;
        }
    }
    const bool inActive = std::find(active.begin(), active.end(), wait.id) != active.end();
    const platform::Rect b = bounds.value_or(platform::Rect{});
    const auto front = env_.frontmostBundleID ? env_.frontmostBundleID() : std::nullopt;
    std::string line = "🖥 虚拟屏：等 display " + std::to_string(wait.id) + " 进入可采集列表（第 " +
                       std::to_string(wait.attempt) + " 轮，已等 " + whole(std::floor(elapsed)) + "s）" +
                       "｜SCK 看到 " + std::to_string(wait.lastIDs.size()) + " 块 " + idList(wait.lastIDs) +
                       "｜CG 活跃 " + std::to_string(active.size()) + " 块 " + idList(active) +
                       "｜虚拟屏在活跃列表=" + (inActive ? "true" : "false") + " bounds=(" + whole(b.x) + "," +
                       whole(b.y) + "," + whole(b.width) + "×" + whole(b.height) + ")" +
                       "｜前台 App=" + front.value_or("?");
    if (wait.lastError) line += "｜SCK 错误=" + *wait.lastError;
    return line;
}

// Either sign is enough: the login window in front or the session reported as locked. A callback
// that is not set counts as not locked.
bool MacVirtualScreenCapturer::isSessionLocked() const {
    const auto front = env_.frontmostBundleID ? env_.frontmostBundleID() : std::nullopt;
    if (front && *front == loginWindowBundleID) return true;
    return env_.screenLocked && env_.screenLocked();
}

std::string MacVirtualScreenCapturer::unavailableMessage(uint32_t virtualID,
                                                         const std::vector<uint32_t>& listed) const {
    // An empty list means that no display at all was seen, which points to a locked or sleeping
    // Mac. If others were listed, only the virtual display is missing and the text names it.
    if (listed.empty()) return isSessionLocked() ? lockedTooLongText : asleepText;
    return "Mac 端虚拟屏（display " + std::to_string(virtualID) + "）没出现在可采集列表里 → 请重连一次";
}

void MacVirtualScreenCapturer::startStreaming(const platform::CaptureDisplay& display, uint32_t virtualID,
                                              const Request& request, uint64_t generation) {
    // The tablet's input goes to the virtual display, also while one window on it is captured.
    DisplayInputContext::setDisplayID(virtualID);
    auto settings =
        MacScreenCapturer::streamSettings(request.width, request.height, request.fps, std::nullopt, *env_.settings);
    // A window request gives up the aspect ratio so that the picture can fill the output size; a
    // whole-display capture keeps it.
    settings.preservesAspectRatio = !request.windowID.has_value();
    bool windowCapture = false;
    std::optional<std::string> probeTag;
    if (request.windowID) {
        const uint32_t wid = *request.windowID;
        // The first frame of a window capture is kept, to tell a stretched window from black bars.
        probeTag = "probe-" + wallStamp() + "-win" + std::to_string(wid);
        std::optional<platform::Rect> frame = env_.windowFrame ? env_.windowFrame(wid) : std::nullopt;
        // A window narrower than 100 points is treated like one that is gone, and the whole
        // display is captured instead.
        if (frame && frame->width < minimumWindowWidth) frame.reset();
        // Subtracting the display's origin turns global points into points on that display. A
        // window at x 2020 on a display that begins at x 1920 gets a source x of 100.
        if (frame) {
            log("🖥 虚拟屏：窗口 #" + std::to_string(wid) + " " + whole(frame->width) + "×" +
                whole(frame->height) + "（比例 " + ratio(frame->width, frame->height) + "）" + " ⇒ 输出 " +
                std::to_string(settings.width) + "×" + std::to_string(settings.height) + "（比例 " +
                ratio(double(settings.width), double(settings.height)) + "）");
            // The window's frame is read as a region of the display it lies on.
            settings.sourceRect =
                platform::Rect{frame->x - display.bounds.x, frame->y - display.bounds.y, frame->width, frame->height};
            windowCapture = true;
        } else {
            log("🖥 虚拟屏：没找到全屏窗口 #" + std::to_string(wid) + "（可能刚关）" + " ⇒ 退回整屏采集");
        }
    }
    if (!isCurrent(generation)) {
        release(generation);
        return;
    }
    std::weak_ptr<MacVirtualScreenCapturer> weak = weak_from_this();
    std::string error;
    // Samples may arrive on the sample queue before the stream is bound below; onSample drops them
    // because stream_ is still empty. The callback holds a weak pointer, since the capturer owns
    // the stream and a strong one could form a cycle.
    auto stream = env_.capture->startStream(
        display, settings, queue_,
        [weak, generation](const platform::ScreenSample& sample) {
            if (auto self = weak.lock()) self->onSample(sample, generation);
        },
        &error);
    if (!stream) {
        release(generation);
        if (isCurrent(generation)) notify(failedPrefix + (error.empty() ? std::string("未知错误") : error));
        return;
    }
    bool kept = false;
    {
        std::lock_guard lock(stateLock_);
        // Test and binding share one lock. Either stop finds the bound stream and takes it, or
        // this test sees the raised generation; in neither case is a running stream left without
        // an owner.
        if (CaptureGenerationPolicy::shouldCommit(generation, generation_, stopRequested_)) {
            stream_ = stream;
            windowCapture_ = windowCapture;
            pendingProbeTag_ = probeTag;
            loggedContentRectInfo_ = false;
            kept = true;
        }
    }
    if (!kept) {
        // The stream was never bound, so no stop or restart can reach it and it has to be stopped
        // here.
        stream->stop();
        release(generation);
        log("🖥 虚拟屏：建流期间收到停止/新代次替代 ⇒ 收掉过期采集流");
        return;
    }
    // Used for the log line only: 30 fps gives 1/60, 90 fps is capped at 1/120, and 0 fps becomes
    // 1/1.
    const int64_t timescale = std::clamp<int64_t>(request.fps * 2, 1, 120);
    const char* format = settings.pixelFormat == platform::PixelBuffer::Format::bgra               ? "BGRA"
                         : settings.pixelFormat == platform::PixelBuffer::Format::yuv420VideoRange ? "420v"
                                                                                                   : "420f";
    // A monitor made over a screen region has no mode of its own, so no refresh rate.
    std::string line = "🖥 虚拟屏：采集已启动（display " + std::to_string(virtualID) + "，" +
                       std::to_string(request.width) + "×" + std::to_string(request.height) + "@" +
                       std::to_string(request.fps) + "｜请求节拍 1/" + std::to_string(timescale) + "｜屏 " +
                       platform::fixedText(0, 2) + "Hz" + "｜像素 " + format + "｜队列 " +
                       std::to_string(settings.queueDepth) + "）";
    if (windowCapture) line += "｜**采集源=窗口 #" + std::to_string(*request.windowID) + "**（视频全屏，整屏会黑）";
    log(line);
}

void MacVirtualScreenCapturer::onSample(const platform::ScreenSample& sample, uint64_t generation) {
    {
        std::lock_guard lock(stateLock_);
        // A stream being stopped may still deliver samples. Those of an older generation, or with
        // no stream bound, must not reach the tally or the handlers.
        if (generation != generation_ || !stream_) return;
    }
    // Counted before the validity test, so samples without a usable picture show up in the tally
    // too.
    tally_.note(sample, env_.clock->uptime());
    if (!sample.valid || !sample.image) return;
    std::optional<std::string> probe;
    bool window = false;
    {
        std::lock_guard lock(stateLock_);
        // The probe waits for a complete frame (or one without a status).
        if (pendingProbeTag_ && (!sample.status || *sample.status == 0)) probe = std::exchange(pendingProbeTag_, {});
        window = windowCapture_;
    }
    // The exchange above emptied the tag, so each bound stream yields at most one probe. It takes
    // the image before the window fill, which would remove the very bars it is meant to show.
    if (probe) {
        log("🖥 首帧探针：输出帧 " + std::to_string(sample.image->width) + "×" +
            std::to_string(sample.image->height) + "（" + *probe + "）⇒ 存 PNG 供「拉伸 vs 留黑边」取证");
        const bool enabled = env_.diagnosticsEnabled && env_.diagnosticsEnabled();
        // Encoding and writing run on a utility queue so that they do not hold up the following
        // frames. The closure carries its own reference to the image and a copy of the encoder,
        // and does not need the capturer.
        env_.executor->globalQueue(platform::Priority::utility)
            .async([image = sample.image, name = *probe + ".png", encode = env_.encodePng, enabled] {
                DiagnosticPictures::write(*image, name, encode, enabled);
            });
    }
    PixelBufferPtr delivered = window ? fillWindowFrame(sample) : sample.image;
    handlers_.frame(delivered, sample.presentationTime);
}

MacVirtualScreenCapturer::FrameStatus MacVirtualScreenCapturer::drainFrameStatus() { return tally_.drain(); }

double MacVirtualScreenCapturer::lastCallbackTime() const { return tally_.lastCallbackTime(); }

double MacVirtualScreenCapturer::lastContentTime() const { return tally_.lastContentTime(); }

// True from the call of start on, also during the wait for the display, whereas hasStream turns
// true only once a stream is bound.
bool MacVirtualScreenCapturer::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

bool MacVirtualScreenCapturer::hasStream() const {
    std::lock_guard lock(stateLock_);
    return stream_ != nullptr;
}

std::string MacVirtualScreenCapturer::wallStamp() const {
    return platform::localTimeText(env_.clock->wallTime(), "%H%M%S");
}

// Cuts the window's content out of the buffer and stretches it to the full buffer size. The
// original image is passed on when the sample has no content rectangle, when nothing needs
// cropping or when the crop fails.
PixelBufferPtr MacVirtualScreenCapturer::fillWindowFrame(const platform::ScreenSample& sample) {
    const auto& image = *sample.image;
    if (!sample.contentRect) return sample.image;
    const auto r = *sample.contentRect;
    const double scale = sample.scaleFactor;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const auto crop = WindowCaptureContentPolicy::contentPixelRect(r, scale, w, h);
    bool first = false;
    {
        std::lock_guard lock(stateLock_);
        // Lets the log line through once per stream, as binding a new stream clears the flag. The
        // lock is released before the text is formatted.
        first = !std::exchange(loggedContentRectInfo_, true);
    }
    if (first) {
        char buf[512];
        if (!crop) {
            std::snprintf(
                buf, sizeof buf,
                "🖥 单窗内容区校验：缓冲 %d×%d｜SCK contentRect=(%.0f,%.0f,%.0f×%.0f) scale=%.2f ⇒ 已铺满，零拷贝直通",
                w, h, r.x, r.y, r.width, r.height, scale);
        } else {
            std::snprintf(
                buf, sizeof buf,
                "🖥 单窗内容区修正：缓冲 %d×%d｜SCK contentRect=(%.0f,%.0f,%.0f×%.0f) scale=%.2f ⇒ 裁切铺满 (%.0f,%.0f,%.0f×%.0f) 消除黑边",
                w, h, r.x, r.y, r.width, r.height, scale, crop->x, crop->y, crop->width, crop->height);
        }
        log(buf);
    }
    if (!crop) return sample.image;
    // The pool follows the size of the incoming image, so the output keeps the dimensions of the
    // input. It is used only on the sample queue and needs no lock.
    if (!fillPool_ || fillPool_->width() != image.width || fillPool_->height() != image.height) {
        fillPool_ = platform::PixelBufferPool::make(image.width, image.height, platform::PixelBuffer::Format::bgra,
                                                    fillPoolSize);
    }
    auto filled = DiagnosticPictures::cropStretched(image, crop->x, crop->y, crop->width, crop->height, *fillPool_);
    // A failed crop costs only the fill: the frame still goes out, with its bars, instead of being
    // dropped.
    return filled ? filled : sample.image;
}

bool MacVirtualScreenCapturer::isWindowCapture() const {
    std::lock_guard lock(stateLock_);
    // windowCapture_ keeps its last value after a stop, so it means something only while a stream
    // is bound.
    return stream_ != nullptr && windowCapture_;
}

// Called from the control queue, but the error handler runs on the main queue. If the capturer is
// gone by then, the message is dropped.
void MacVirtualScreenCapturer::notify(const std::string& text) {
    std::weak_ptr<MacVirtualScreenCapturer> weak = weak_from_this();
    env_.executor->mainQueue().async([weak, text] {
        auto self = weak.lock();
        if (!self) return;
        self->handlers_.error(text);
    });
}

void MacVirtualScreenCapturer::log(const std::string& text) const { LumaroGestureLog::write(text, false); }
