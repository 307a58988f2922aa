#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display/service/VirtualDisplaySeam.h"
#include "display/session/CaptureSampleTally.h"
#include "display/session/ScreenCapturing.h"
#include "platform/Clock.h"
#include "platform/CursorImages.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/ScreenCapture.h"
#include "platform/Settings.h"

// The capturer of the slot's virtual display, or of one window on it. A start makes sure the
// display exists, waits (minutes while the console is locked) until the capture service lists
// it, and runs one stream of it. Starts, stops and restarts may overlap: each begins a
// generation, and work of an older one gives up at its next check and takes down what it
// built. Starts and background stops run in order on one control queue, so a start never
// touches the display before the previous stop has finished.
class MacVirtualScreenCapturer final : public VirtualScreenCapturing,
                                       public std::enable_shared_from_this<MacVirtualScreenCapturer> {
public:
    static constexpr const char* createFailedText =
        "Mac 端虚拟屏创建失败（私有 API 不可用？）→ 已回退镜像模式，请重连一次";
    static constexpr const char* noIDText = "Mac 端虚拟屏不可用 → 请重连一次";
    static constexpr const char* failedPrefix = "虚拟屏采集失败：";
    static constexpr const char* lockedTooLongText =
        "Mac 处于锁屏状态已超过 10 分钟，屏幕枚举暂不可用。请在 Mac 上解锁后重连一次";
    static constexpr const char* asleepText = "Mac 显示器可能正在休眠（已尝试唤醒）。请动一下 Mac 的鼠标/键盘后重连";
    static constexpr const char* loginWindowBundleID = "com.apple.loginwindow";

    // The wait for the display in the capture listing.
    static constexpr double waitDeadline = 120;
    static constexpr double lockedWaitLimit = 600;
    static constexpr double wakeAfter = 2;
    static constexpr double diagnosticEvery = 15;
    static constexpr double fastPause = 0.08;
    static constexpr double slowPause = 1.5;
    static constexpr int slowFromAttempt = 16;
    static constexpr int maxListingErrors = 5;
    static constexpr double minimumWindowWidth = 100;
    static constexpr size_t fillPoolSize = 3;

    struct Environment {
        platform::ScreenCapture* capture = nullptr;
        platform::Executor* executor = nullptr;
        const platform::Clock* clock = nullptr;
        platform::Settings* settings = nullptr;
        // The window system's active displays, for the wait's diagnostic line; may be null.
        platform::Displays* displays = nullptr;
        // A window's frame in global points, none when it is gone.
        std::function<std::optional<platform::Rect>(uint32_t)> windowFrame;
        // Wakes the console's displays (reason, include a locked console).
        std::function<void(const std::string&, bool)> wake;
        // The frontmost application's bundle identifier.
        std::function<std::optional<std::string>()> frontmostBundleID;
        // Whether the console's session is locked.
        std::function<bool()> screenLocked;
        // The first-frame picture of a window capture: the PNG encoder and whether diagnostic
        // logging is on (unset: off).
        std::function<std::optional<std::vector<uint8_t>>(const platform::CursorImage&)> encodePng;
        std::function<bool()> diagnosticsEnabled;
    };
    static std::shared_ptr<MacVirtualScreenCapturer> make(Environment environment,
                                                          std::shared_ptr<VirtualDisplaySeam> display);
    ~MacVirtualScreenCapturer() override;

    void setOnFrame(FrameHandler handler) override;
    void setOnError(ErrorHandler handler) override;
    void start(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) override;
    void stop() override;
    // Begins a new generation, stops the old stream and then starts again, in the background.
    void restart(int64_t width, int64_t height, int64_t fps, std::optional<uint32_t> windowID) override;
    FrameStatus drainFrameStatus() override;
    double lastCallbackTime() const override;
    double lastContentTime() const override;

    bool isRunning() const;
    bool hasStream() const;
    bool isWindowCapture() const;
    bool isSessionLocked() const;
    std::string unavailableMessage(uint32_t virtualID, const std::vector<uint32_t>& listed) const;

private:
    MacVirtualScreenCapturer(Environment environment, std::shared_ptr<VirtualDisplaySeam> display);
    struct Request {
        int64_t width = 2;
        int64_t height = 2;
        int64_t fps = 30;
        std::optional<uint32_t> windowID;
    };
    struct Wait;
    void performStart(Request request, uint64_t generation);
    void attempt(std::shared_ptr<Wait> wait);
    void startStreaming(const platform::CaptureDisplay& display, uint32_t virtualID, const Request& request,
                        uint64_t generation);
    void onSample(const platform::ScreenSample& sample, uint64_t generation);
    bool isCurrent(uint64_t generation) const;
    void release(uint64_t generation);
    void notify(const std::string& text);
    void log(const std::string& text) const;
    std::string diagnosticLine(const Wait& wait, double elapsed) const;

    const Environment env_;
    const std::shared_ptr<VirtualDisplaySeam> display_;
    const platform::QueuePtr queue_;    // the streams' sample queue
    const platform::QueuePtr control_;  // starts and background stops, in order

    CaptureHandlers handlers_;

    // stateLock_ before the tally's lock.
    mutable std::mutex stateLock_;
    std::shared_ptr<platform::ScreenStream> stream_;
    bool running_ = false;
    bool stopRequested_ = false;
    uint64_t generation_ = 0;
    bool windowCapture_ = false;

    CaptureSampleTally tally_;

    // Set by a start while no stream of its generation is bound, then used by the sample queue.
    std::optional<std::string> pendingProbeTag_;  // under stateLock_
    bool loggedContentRectInfo_ = false;          // under stateLock_
    // On the sample queue: the window fill's BGRA buffers, made again when the size changes.
    std::shared_ptr<platform::PixelBufferPool> fillPool_;
    PixelBufferPtr fillWindowFrame(const platform::ScreenSample& sample);
    std::string wallStamp() const;
};
