#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "display/session/FrameEncoding.h"
#include "platform/Geometry.h"

// The contract both capturers share: frames on the capturer's queue, one user-facing failure
// text on the main queue, the frame status counts since the last drain, and the uptimes of the
// last callback and the last complete frame (0 after a start). A stream that stops by itself
// shows only in those times.
class CaptureSource {
public:
    using FrameHandler = std::function<void(PixelBufferPtr frame, double presentationTime)>;
    using ErrorHandler = std::function<void(std::string text)>;
    struct FrameStatus {
        int64_t complete = 0;
        int64_t idle = 0;
        int64_t other = 0;
    };

    virtual ~CaptureSource() = default;
    virtual void setOnFrame(FrameHandler handler) = 0;
    virtual void setOnError(ErrorHandler handler) = 0;
    virtual void stop() = 0;
    virtual FrameStatus drainFrameStatus() = 0;
    virtual double lastCallbackTime() const = 0;
    virtual double lastContentTime() const = 0;
};

// The two callbacks a capturer hands its frames and failures to. They are set from any thread
// and called outside the lock, so a callback may set them again.
class CaptureHandlers {
public:
    void setOnFrame(CaptureSource::FrameHandler handler) {
        std::lock_guard lock(lock_);
        onFrame_ = std::move(handler);
    }
    void setOnError(CaptureSource::ErrorHandler handler) {
        std::lock_guard lock(lock_);
        onError_ = std::move(handler);
    }
    void frame(PixelBufferPtr image, double presentationTime) const {
        CaptureSource::FrameHandler handler;
        {
            std::lock_guard lock(lock_);
            handler = onFrame_;
        }
        if (handler) handler(std::move(image), presentationTime);
    }
    void error(const std::string& text) const {
        CaptureSource::ErrorHandler handler;
        {
            std::lock_guard lock(lock_);
            handler = onError_;
        }
        if (handler) handler(text);
    }

private:
    mutable std::mutex lock_;
    CaptureSource::FrameHandler onFrame_;
    CaptureSource::ErrorHandler onError_;
};

// The mirror capturer of the main display; `sourceRect` (points) crops it, none takes it whole.
// `start` returns at once and does nothing while running.
class ScreenCapturing : public CaptureSource {
public:
    virtual void start(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) = 0;
    // Stops the stream and starts it again with these arguments.
    virtual void restart(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) {
        stop();
        start(width, height, fps, sourceRect);
    }
};

// The capturer of the virtual display, or of one window when given its number.
class VirtualScreenCapturing : public CaptureSource {
public:
    virtual void start(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) = 0;
    // Stops the stream and starts it again with these arguments.
    virtual void restart(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) {
        stop();
        start(width, height, fps, windowID);
    }
};

// The system's screen-recording permission.
class ScreenCapturePermission {
public:
    static constexpr const char* deniedHint =
        "Mac 端尚未授权「屏幕录制」：请打开 系统设置 → 隐私与安全性 → 屏幕录制，勾选 Lumaro，"
        "然后退出并重启 Lumaro 再点一次连接（macOS 通常要重启 App 才生效）。";

    virtual ~ScreenCapturePermission() = default;
    // Never prompts.
    virtual bool hasPermission() const = 0;
    // True at once when permitted; else asks the system and answers again.
    virtual bool request() = 0;
};
