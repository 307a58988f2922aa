#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"
#include "platform/SystemAudio.h"

// Playback of the tablet's microphone on the Mac, as the forwarder sees it.
class MacMicMonitorSeam {
public:
    virtual ~MacMicMonitorSeam() = default;
    virtual void handleFormat(uint32_t sampleRate, uint8_t channels) = 0;
    virtual void handlePCM(const std::vector<uint8_t>& pcm, uint64_t seq) = 0;
    virtual void stop() = 0;

    static std::shared_ptr<MacMicMonitorSeam> idle();
};

// Plays the tablet's microphone: its 16-bit packets go into a ring of 0.26 s, trimmed back to
// 0.12 s when it overflows, and a pull playback takes them out in real time. The playback runs
// at the tablet's own rate and channel count; the sound server converts to the device. The
// engine is built and stopped on the main queue; packets come from the forwarder's queue and
// the render from the backend's thread, and the lock between them covers index arithmetic and
// copies only.
class MacMicMonitor final : public MacMicMonitorSeam, public std::enable_shared_from_this<MacMicMonitor> {
public:
    static constexpr double targetSeconds = 0.12;
    static constexpr double capacitySeconds = 0.26;
    static constexpr double statInterval = 2.0;
    // What the tablet may announce; anything outside is refused.
    static constexpr uint32_t minRate = 8'000;
    static constexpr uint32_t maxRate = 192'000;
    static constexpr uint8_t maxChannels = 8;
    static constexpr const char* virtualDeviceWord = "BlackHole";

    struct Environment {
        platform::Queue& main;
        platform::SystemAudio& audio;
    };
    static std::shared_ptr<MacMicMonitor> make(Environment environment);

    // MacMicMonitorSeam
    void handleFormat(uint32_t sampleRate, uint8_t channels) override;
    void handlePCM(const std::vector<uint8_t>& pcm, uint64_t seq) override;
    void stop() override;

    // On the main queue: (re)builds the ring and starts playback.
    void configure(double sampleRate, int channels);
    // The playback's pull, on its thread: `frames` frames of `channels` interleaved floats.
    void render(float* out, size_t frames, uint32_t channels);

    // The first output whose name holds the virtual device's word, in any case, and that has
    // output channels.
    static std::optional<platform::AudioOutputDevice> findVirtualSink(platform::SystemAudio& audio);
    // Routes the playback to the virtual device when there is one; the text for the log.
    static std::string prepare(platform::AudioPlayback& playback, platform::SystemAudio& audio);

    struct Snapshot {
        size_t ringSize = 0;
        size_t capacityFrames = 0;
        size_t targetFrames = 0;
        size_t filled = 0;
        int channels = 1;
        double sampleRate = 48000;
        int64_t framesIn = 0, framesOut = 0, underruns = 0, dropped = 0;
        bool running = false;
    };
    Snapshot snapshotForTesting() const;

private:
    explicit MacMicMonitor(Environment environment);
    void onMain(std::function<void(MacMicMonitor&)> work);
    void stopOnMain();
    void startStats();

    Environment env_;

    mutable std::mutex lock_;  // the ring, its indices, filled, channels, sampleRate, the counters
    std::vector<float> ring_;
    size_t capacityFrames_ = 0;
    size_t writeIndex_ = 0;
    size_t readIndex_ = 0;
    size_t filled_ = 0;
    size_t targetFrames_ = 0;
    int channels_ = 1;
    double sampleRate_ = 48000;
    int64_t statFramesIn_ = 0;
    int64_t statFramesOut_ = 0;
    int64_t statUnderruns_ = 0;
    int64_t statDroppedFrames_ = 0;

    // Main queue only.
    std::unique_ptr<platform::AudioPlayback> playback_;
    bool running_ = false;
    std::optional<platform::CancelToken> statTimer_;
};
