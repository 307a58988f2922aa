#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "display/session/CaptureSampleTally.h"
#include "display/session/ScreenCapturing.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/Settings.h"

// The mirror capturer of the main display. It remembers the display between starts (so a
// restart does not list the screens again), runs one capture stream, retries a failed start
// once with a fresh listing, reports failures as one user-facing text on the main queue, and
// counts the samples by status for the stall checks and the statistics. A stop during a start
// abandons that start: every start and stop begins a new generation, and a stream or a sample
// of an older generation is dropped.
class MacScreenCapturer final : public ScreenCapturing, public std::enable_shared_from_this<MacScreenCapturer> {
public:
    static constexpr const char* noDisplayText = "Mac 上没有可采集的屏幕";
    static constexpr const char* failedPrefix = "屏幕采集失败：";
    static constexpr const char* permissionText =
        "需要在 Mac 上给 Lumaro 开放「屏幕录制」权限（系统设置 → 隐私与安全性 → 屏幕录制）";
    static constexpr const char* screenCaptureDeniedHint = ScreenCapturePermission::deniedHint;
    static constexpr const char* pixelFormatKey = "lm.pixfmt";

    // The process's screen-recording permission, shared by the display service, stream setup
    // and the panel. Until one is installed the permission is granted.
    static void setPermissionBackend(std::shared_ptr<platform::ScreenCapturePermission> backend);
    // Never prompts.
    static bool hasScreenCapturePermission();
    // True at once when granted; else asks and answers again.
    static bool requestScreenCapturePermission();

    struct Environment {
        platform::ScreenCapture* capture = nullptr;
        platform::Executor* executor = nullptr;
        const platform::Clock* clock = nullptr;
        platform::Settings* settings = nullptr;
    };
    static std::shared_ptr<MacScreenCapturer> make(Environment environment);
    ~MacScreenCapturer() override;

    void setOnFrame(FrameHandler handler) override;
    void setOnError(ErrorHandler handler) override;
    void start(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) override;
    void stop() override;
    // Stops the stream, waits until it has stopped, and starts again; returns once the new
    // start has succeeded or failed.
    void restart(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect) override;
    FrameStatus drainFrameStatus() override;
    double lastCallbackTime() const override;
    double lastContentTime() const override;

    // The settings of a stream for these arguments and the stored pixel format.
    static platform::ScreenStreamSettings streamSettings(int64_t width, int64_t height, int64_t fps,
                                                         std::optional<platform::Rect> sourceRect,
                                                         const platform::Settings& settings);
    bool isRunning() const;
    bool hasStream() const;

private:
    explicit MacScreenCapturer(Environment environment);
    std::optional<uint64_t> beginRunning();
    void performStart(int64_t width, int64_t height, int64_t fps, std::optional<platform::Rect> sourceRect,
                      bool retryingFreshEnumeration, uint64_t generation);
    struct Resolved {
        std::optional<platform::CaptureDisplay> display;
        std::optional<std::string> error;
    };
    Resolved resolveDisplay(bool allowCache);
    void invalidateCachedDisplay();
    void onSample(const platform::ScreenSample& sample, uint64_t generation);
    bool isCurrent(uint64_t generation) const;
    void notify(const std::string& text);
    void log(const std::string& text) const;

    struct CachedDisplay {
        platform::CaptureDisplay display;
        uint32_t displayID = 0;
        int64_t pixelWidth = 0;
        int64_t pixelHeight = 0;
        bool wasPrimary = false;
    };

    const Environment env_;
    const platform::QueuePtr queue_;  // the streams' sample queue

    CaptureHandlers handlers_;

    mutable std::mutex stateLock_;
    std::shared_ptr<platform::ScreenStream> stream_;
    bool running_ = false;
    uint64_t generation_ = 0;

    // Entered alone, for every read and write of the cache.
    std::mutex displayCacheLock_;
    std::optional<CachedDisplay> cachedDisplay_;

    CaptureSampleTally tally_;
};

// The capturer's process-wide permission as the platform's seam: the display service asks the
// same "can the display be read" as the capture before it answers a handshake.
class ProcessScreenCapturePermission final : public platform::ScreenCapturePermission {
public:
    bool isGranted() const override { return MacScreenCapturer::hasScreenCapturePermission(); }
    bool request() override { return MacScreenCapturer::requestScreenCapturePermission(); }
};

// The session's permission seam over the capturer's process-wide permission.
class MirrorCapturePermission final : public ScreenCapturePermission {
public:
    bool hasPermission() const override { return MacScreenCapturer::hasScreenCapturePermission(); }
    bool request() override { return MacScreenCapturer::requestScreenCapturePermission(); }
};
