#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Playback of the tablet's microphone on the Mac. Its real one comes with the microphone
// playback work; until then the forwarder hands the frames to the idle stand-in.
class MacMicMonitorSeam {
public:
    virtual ~MacMicMonitorSeam() = default;
    virtual void handleFormat(uint32_t sampleRate, uint8_t channels) = 0;
    virtual void handlePCM(const std::vector<uint8_t>& pcm, uint64_t seq) = 0;
    virtual void stop() = 0;

    static std::shared_ptr<MacMicMonitorSeam> idle();
};
