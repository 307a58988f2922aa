#pragma once

#include <deque>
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
};

}  // namespace platform
