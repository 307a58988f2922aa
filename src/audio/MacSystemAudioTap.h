#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/CapturePump.h"
#include "platform/Executor.h"
#include "platform/SystemAudio.h"

// Captures everything the computer plays while its speakers stay quiet, and hands it to its
// owner as stereo 16-bit blocks. One instance per capture run; every callback runs on the
// owner's queue.
class MacSystemAudioTap : public std::enable_shared_from_this<MacSystemAudioTap> {
public:
    using PCMHandler = std::function<void(std::vector<uint8_t> pcm, size_t frames, uint32_t sampleRate)>;

    static std::shared_ptr<MacSystemAudioTap> make(platform::QueuePtr queue, platform::SystemAudio& audio,
                                                   PCMHandler onPCM);
    ~MacSystemAudioTap();

    // Set before start(); called on the queue.
    std::function<void(uint32_t sampleRate, uint8_t channels)> onReady;
    std::function<void(const std::string& failure)> onFailed;

    // Both return at once; the work runs on the queue. A second start while one is accepted
    // does nothing.
    void start();
    void stop();

    // Read on the queue.
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& lastFailure() const { return lastFailure_; }
    uint32_t sampleRate() const { return sampleRate_; }

    // The failure text for a start that failed.
    static std::string failureText(const platform::SystemAudioFailure& failure);

    CapturePump& pumpForTesting() { return *pump_; }

private:
    MacSystemAudioTap(platform::QueuePtr queue, platform::SystemAudio& audio, PCMHandler onPCM);
    void performStart();
    void performStop();
    void teardown();

    const platform::QueuePtr queue_;
    platform::SystemAudio& audio_;
    const PCMHandler onPCM_;
    std::shared_ptr<CapturePump> pump_;
    std::unique_ptr<platform::SystemAudioCapture> capture_;
    std::optional<std::string> lastFailure_;
    uint32_t sampleRate_ = 48000;
    bool isRunning_ = false;
    bool chainActive_ = false;
};

// The second way to capture what the computer plays: the default output as heard, without
// silencing it (the sound plays here and on the tablet). Blocks carry no rate: the capture
// runs at 48,000 Hz.
class MacSCKAudioFallback : public std::enable_shared_from_this<MacSCKAudioFallback> {
public:
    using PCMHandler = std::function<void(std::vector<uint8_t> pcm, size_t frames)>;

    static std::shared_ptr<MacSCKAudioFallback> make(platform::QueuePtr queue, platform::SystemAudio& audio,
                                                     PCMHandler onPCM);
    ~MacSCKAudioFallback();

    std::function<void(const std::string& failure)> onFailed;

    void start();
    // Forgets and stops a running capture; nothing otherwise. Does not log.
    void stop();

    int framesSeen() const { return framesSeen_; }

private:
    MacSCKAudioFallback(platform::QueuePtr queue, platform::SystemAudio& audio, PCMHandler onPCM);
    void performStart();
    void report(std::string text);

    const platform::QueuePtr queue_;
    platform::SystemAudio& audio_;
    const PCMHandler onPCM_;
    std::shared_ptr<CapturePump> pump_;
    std::unique_ptr<platform::SystemAudioCapture> capture_;
    int framesSeen_ = 0;
};
