/*
 * Keeps one display capture stream running and passes its valid images to the frame handler.
 * start() and restart() claim the running flag and a generation number in beginRunning();
 * performStart() then finds the display, opens the stream and stores it only if that number is
 * still current. stop() raises the number, so earlier work drops out at its next check. stateLock_
 * guards stream, flag and number, displayCacheLock_ guards the remembered display, and neither is
 * held while a stream is opened or stopped. The screen-recording permission is process-wide state
 * behind a mutex of its own.
 */
#include "display/session/MacScreenCapturer.h"

#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "display/session/DisplayInputContext.h"
#include "input/pointer/policies/CaptureGenerationPolicy.h"

namespace {

std::mutex permissionMutex;
std::shared_ptr<platform::ScreenCapturePermission> permissionBackend;

// Hands out a shared copy, so the backend is called without the mutex held and survives being
// replaced during the call.
std::shared_ptr<platform::ScreenCapturePermission> permission() {
    std::lock_guard lock(permissionMutex);
    return permissionBackend;
}

}  // namespace

void MacScreenCapturer::setPermissionBackend(std::shared_ptr<platform::ScreenCapturePermission> backend) {
    std::lock_guard lock(permissionMutex);
    permissionBackend = std::move(backend);
}

bool MacScreenCapturer::hasScreenCapturePermission() {
    const auto backend = permission();
    return !backend || backend->isGranted();
}

bool MacScreenCapturer::requestScreenCapturePermission() {
    const auto backend = permission();
    if (!backend || backend->isGranted()) return true;
    backend->request();
    // The answer comes from asking isGranted() again; the result of request() itself is not used.
    return backend->isGranted();
}

std::shared_ptr<MacScreenCapturer> MacScreenCapturer::make(Environment environment) {
    return std::shared_ptr<MacScreenCapturer>(new MacScreenCapturer(environment));
}

// Only the raw pointers are stored, so what the environment points to must outlive the capturer.
// The executor is needed at once, for the sample queue.
MacScreenCapturer::MacScreenCapturer(Environment environment)
    : env_(environment),
      queue_(environment.executor->makeSerialQueue("com.lumaro.display.capture", platform::Priority::userInteractive)) {
}

// Stops the stream on the destroying thread. Starts, samples and notices still queued hold weak
// pointers and find nothing to lock.
MacScreenCapturer::~MacScreenCapturer() {
    std::shared_ptr<platform::ScreenStream> stream;
    {
        std::lock_guard lock(stateLock_);
        stream = std::move(stream_);
    }
    if (stream) stream->stop();
}

void MacScreenCapturer::setOnFrame(FrameHandler handler) { handlers_.setOnFrame(std::move(handler)); }

void MacScreenCapturer::setOnError(ErrorHandler handler) { handlers_.setOnError(std::move(handler)); }

platform::ScreenStreamSettings MacScreenCapturer::streamSettings(int64_t width, int64_t height, int64_t fps,
                                                                 std::optional<platform::Rect> sourceRect,
                                                                 const platform::Settings& settings) {
    platform::ScreenStreamSettings s;
    s.width = std::max<int64_t>(width, 2);
    s.height = std::max<int64_t>(height, 2);
    s.sourceRect = sourceRect;
    // Twice the target rate, never more than 120 a second.
    const int64_t timescale = std::clamp<int64_t>(fps * 2, 1, 120);
    // 30 fps gives 1/60 s; 90 fps would give 180 and is held at 1/120 s; 0 fps is raised to a
    // timescale of 1, one second.
    s.minimumFrameInterval = 1.0 / static_cast<double>(timescale);
    s.queueDepth = 6;
    // A missing or unknown stored value falls through to full-range 4:2:0.
    const auto format = settings.string(pixelFormatKey);
    if (format && *format == "bgra") {
        s.pixelFormat = platform::PixelBuffer::Format::bgra;
    } else if (format && *format == "420v") {
        s.pixelFormat = platform::PixelBuffer::Format::yuv420VideoRange;
    } else {
        s.pixelFormat = platform::PixelBuffer::Format::yuv420FullRange;
    }
    s.showsCursor = false;  // the tablet draws the cursor from the cursor connection
    s.preservesAspectRatio = true;
    return s;
}

// Claims the capture: checking and setting the flag under one lock lets only one of two
// simultaneous starts through. The other gets nullopt and must do nothing.
std::optional<uint64_t> MacScreenCapturer::beginRunning() {
    std::lock_guard lock(stateLock_);
    if (running_) return std::nullopt;
    running_ = true;
    const uint64_t generation = ++generation_;
    tally_.resetTimes();
    return generation;
}

// While a capture is running, a further start is ignored even if its size or rate differs;
// restart() is the way to change them. isRunning() is true from here on, before any stream exists.
void MacScreenCapturer::start(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) {
    const auto generation = beginRunning();
    if (!generation) return;
    std::weak_ptr<MacScreenCapturer> weak = weak_from_this();
    // The closure uses members only through self, so it does not capture this, and a queued start
    // does not keep the capturer alive.
    env_.executor->globalQueue(platform::Priority::userInitiated).async([=] {
        if (auto self = weak.lock()) self->performStart(width, height, fps, sourceRect, false, *generation);
    });
}

void MacScreenCapturer::stop() {
    std::shared_ptr<platform::ScreenStream> stream;
    {
        std::lock_guard lock(stateLock_);
        running_ = false;
        ++generation_;  // a start still under way is abandoned
        stream = std::move(stream_);
        stream_.reset();
    }
    if (!stream) return;
    // The stop may still be under way when this returns, unlike in restart().
    env_.executor->globalQueue(platform::Priority::userInitiated).async([stream] { stream->stop(); });
}

void MacScreenCapturer::restart(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) {
    std::shared_ptr<platform::ScreenStream> stream;
    {
        std::lock_guard lock(stateLock_);
        running_ = false;
        ++generation_;
        stream = std::move(stream_);
        stream_.reset();
    }
    // Stopped outside stateLock_: onSample() takes that lock, so a stop that waits for a sample in
    // progress could otherwise deadlock.
    if (stream) stream->stop();
    const auto generation = beginRunning();
    if (!generation) return;  // another start got in first
    performStart(width, height, fps, sourceRect, false, *generation);
}

// The answer can be out of date as soon as the lock is released. It serves to give up early;
// storing the stream or clearing the flag needs a check under the same lock as the change.
bool MacScreenCapturer::isCurrent(uint64_t generation) const {
    std::lock_guard lock(stateLock_);
    return CaptureGenerationPolicy::shouldCommit(generation, generation_, !running_);
}

// Runs on the caller's thread: a global queue for start(), the calling thread for restart().
// retryingFreshEnumeration marks the second and last attempt.
void MacScreenCapturer::performStart(int64_t width, int64_t height, int64_t fps,
                                     std::optional<platform::Rect> sourceRect, bool retryingFreshEnumeration,
                                     uint64_t generation) {
    if (!isCurrent(generation)) return;
    const Resolved resolved = resolveDisplay(!retryingFreshEnumeration);
    std::optional<std::string> error = resolved.error;
    if (!error) {
        if (!resolved.display) {
            {
                std::lock_guard lock(stateLock_);
                // Without this comparison a late failure would clear the running flag of a newer
                // start. Finding no display is reported straight away, without the retry.
                if (generation_ != generation) return;
                running_ = false;
            }
            notify(noDisplayText);
            return;
        }
        const platform::CaptureDisplay display = *resolved.display;
        // The tablet's input goes to the mirrored display.
        DisplayInputContext::setDisplayID(display.id);
        // Listing the screens can take a while, so the generation is checked again before a stream
        // is opened.
        if (!isCurrent(generation)) return;
        std::weak_ptr<MacScreenCapturer> weak = weak_from_this();
        std::string startError;
        auto stream = env_.capture->startStream(
            display, streamSettings(width, height, fps, sourceRect, *env_.settings), queue_,
            [weak, generation](const platform::ScreenSample& sample) {
                // The generation travels with each sample, which lets onSample() tell an old
                // stream's samples from those of the current one.
                if (auto self = weak.lock()) self->onSample(sample, generation);
            },
            &startError);
        if (stream) {
            bool kept = false;
            {
                std::lock_guard lock(stateLock_);
                if (CaptureGenerationPolicy::shouldCommit(generation, generation_, !running_)) {
                    stream_ = stream;
                    kept = true;
                }
            }
            // A stop or a newer start overtook this one: its stream goes at once.
            if (!kept) stream->stop();
            return;
        }
        error = startError.empty() ? std::string("未知错误") : startError;
    }
    // An overtaken start fails silently; the user hears only of the current one.
    if (!isCurrent(generation)) return;
    if (!retryingFreshEnumeration) {
        log("🖥 采集：建流失败（" + *error + "）" + " → 丢弃屏幕句柄缓存，重新枚举后重试一次");
        // The retry skips the cache in any case, but if its listing fails nothing replaces the
        // entry, and the next start would pick it up again.
        invalidateCachedDisplay();
        // Passing true bounds the recursion: a second failure goes on to the report below.
        performStart(width, height, fps, sourceRect, true, generation);
        return;
    }
    {
        std::lock_guard lock(stateLock_);
        if (generation_ != generation) return;
        running_ = false;
    }
    // The permission is looked at only after the failure, to choose between the backend's own
    // error and the hint about system settings.
    if (hasScreenCapturePermission()) {
        notify(failedPrefix + *error);
    } else {
        notify(permissionText);
    }
}

// There are three outcomes: a display, an error when the listing failed, or neither when it
// succeeded but was empty. performStart() retries only the error.
MacScreenCapturer::Resolved MacScreenCapturer::resolveDisplay(bool allowCache) {
    auto& capture = *env_.capture;
    if (allowCache) {
        std::optional<CachedDisplay> cached;
        {
            std::lock_guard lock(displayCacheLock_);
            // Copied out so that the queries to the capture backend below run without the cache
            // lock.
            cached = cachedDisplay_;
        }
        if (cached) {
            const bool primaryNow = cached->displayID == capture.mainDisplayID();
            const auto pixels = capture.displayPixelSize(cached->displayID);
            // The entry is reused only if the display's main status and pixel size are unchanged.
            // A display remembered at 2560 x 1440 that now reports 1920 x 1080, or no size at all,
            // leads to a fresh listing.
            if (cached->wasPrimary == primaryNow && pixels && pixels->first == cached->pixelWidth &&
                pixels->second == cached->pixelHeight) {
                log("🖥 采集：复用缓存的屏幕句柄（displayID " + std::to_string(cached->displayID) +
                    "，" + "跳过全系统窗口枚举）");
                return {cached->display, std::nullopt};
            }
        }
    }
    const auto content = capture.shareableContent();
    if (!content.error.empty()) return {std::nullopt, content.error};
    if (content.displays.empty()) {
        invalidateCachedDisplay();
        return {};
    }
    const uint32_t mainID = capture.mainDisplayID();
    // The first display listed stands in when the main one is not among them.
    platform::CaptureDisplay chosen = content.displays.front();
    for (const auto& d : content.displays) {
        if (d.id == mainID) {
            chosen = d;
            break;
        }
    }
    const auto pixels = capture.displayPixelSize(chosen.id);
    // An unknown size is stored as 0 x 0. It matches no real size later, so the next start lists
    // the screens again.
    CachedDisplay entry{chosen, chosen.id, pixels ? pixels->first : 0, pixels ? pixels->second : 0,
                        chosen.id == mainID};
    {
        std::lock_guard lock(displayCacheLock_);
        cachedDisplay_ = entry;
    }
    return {chosen, std::nullopt};
}

void MacScreenCapturer::invalidateCachedDisplay() {
    std::lock_guard lock(displayCacheLock_);
    cachedDisplay_.reset();
}

void MacScreenCapturer::onSample(const platform::ScreenSample& sample, uint64_t generation) {
    // A sample of a stream that is no longer the current one is not this capture's.
    {
        std::lock_guard lock(stateLock_);
        // Compares the number, not stream_, so samples that arrive before performStart() has
        // stored the stream are accepted too. stop() raises the number, which makes a look at
        // running_ unnecessary.
        if (generation != generation_) return;
    }
    // Counted before the filter below, so samples without a usable image still show up in the
    // tally.
    tally_.note(sample, env_.clock->uptime());
    if (!sample.valid || !sample.image) return;
    handlers_.frame(sample.image, sample.presentationTime);
}

MacScreenCapturer::FrameStatus MacScreenCapturer::drainFrameStatus() { return tally_.drain(); }

double MacScreenCapturer::lastCallbackTime() const { return tally_.lastCallbackTime(); }

double MacScreenCapturer::lastContentTime() const { return tally_.lastContentTime(); }

bool MacScreenCapturer::isRunning() const {
    std::lock_guard lock(stateLock_);
    return running_;
}

// Becomes true later than isRunning(): only once a start has stored its stream.
bool MacScreenCapturer::hasStream() const {
    std::lock_guard lock(stateLock_);
    return stream_ != nullptr;
}

// Always queued, so the error handler never runs inside the failing start. The notice is dropped
// if the capturer is gone by then.
void MacScreenCapturer::notify(const std::string& text) {
    std::weak_ptr<MacScreenCapturer> weak = weak_from_this();
    env_.executor->mainQueue().async([weak, text] {
        auto self = weak.lock();
        if (!self) return;
        self->handlers_.error(text);
    });
}

void MacScreenCapturer::log(const std::string& text) const { LumaroGestureLog::write(text, false); }
