#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/SystemAudio.h"

namespace platform {

// System audio for tests: the test scripts how starts end and plays buffers into the running
// capture from its own thread, which stands in for the backend's callback thread.
class SimSystemAudio final : public SystemAudio {
public:
    struct Capture;

    std::unique_ptr<SystemAudioCapture> makeCapture(SystemAudioMode mode) override;
    std::optional<bool> isAnythingPlaying() override;
    std::vector<AudioOutputDevice> outputDevices() override;
    std::unique_ptr<AudioPlayback> makePlayback() override;
    bool serverMissing() override {
        if (whileAsked) whileAsked();
        return missingServer;
    }

    // --- test controls ---
    // The outcome of each next start, in order; an empty script starts successfully.
    std::deque<std::optional<SystemAudioFailure>> startScript;
    uint32_t rate = 48000;
    SystemAudioTeardown teardown;

    // Delivers one buffer list to the running capture, if any; false when none runs.
    bool play(const std::vector<std::vector<float>>& buffers, const std::vector<uint32_t>& channels);
    // One interleaved stereo buffer.
    bool playInterleaved(const std::vector<float>& samples) { return play({samples}, {2}); }
    void interrupt(const std::string& detail);

    // Whether the sound server is missing, as the backend's question answers it.
    std::atomic<bool> missingServer{false};
    // Run inside that question, before it answers: what happens while the backend connects.
    std::function<void()> whileAsked;
    // What the playing question answers, and how often it was asked.
    std::optional<bool> playing = false;
    int playingQueries() const;

    // The output devices, and the playback engine: a start is scripted like a capture's, and
    // nothing renders until the test pulls.
    std::vector<AudioOutputDevice> devices;
    int selectStatus = 0;  // what selectDevice answers
    std::deque<std::optional<std::string>> playbackScript;
    struct PlaybackState {
        bool running = false;
        uint32_t rate = 0;
        uint32_t channels = 0;
        std::string device;  // empty: the default output
        int starts = 0;
        int stops = 0;
    };
    PlaybackState playback() const;
    // Pulls `frames` frames from the running playback; empty when none runs.
    std::vector<float> render(size_t frames);

    int starts() const;
    int stops() const;
    bool running() const;
    std::vector<SystemAudioMode> modes() const;

private:
    friend struct Capture;
    mutable std::mutex mutex_;
    Capture* running_ = nullptr;
    int starts_ = 0;
    int stops_ = 0;
    std::vector<SystemAudioMode> modes_;
    int playingQueries_ = 0;
    struct Playback;
    friend struct Playback;
    PlaybackState playback_;
    AudioPlayback::RenderHandler render_;
};

}  // namespace platform
