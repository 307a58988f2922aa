#pragma once

#include <memory>
#include <mutex>

#include "platform/OutputVolume.h"
#include "platform/linux/pulse/PulseConnection.h"

namespace platform::pulse {

// The output volume on PulseAudio: a device is a sink's index plus one (0 is no device) and the default output the
// server's default sink. Element 0 is the sink's volume (its loudest channel; a write scales
// every channel alike) and carries the mute flag; elements 1 and 2 are its first two channels.
// A scalar is the volume divided by PA_VOLUME_NORM. One connection, opened on first use and
// again after the server went away.
class PulseOutputVolume final : public OutputVolume {
public:
    std::optional<AudioDeviceID> defaultOutputDevice() override;
    std::optional<std::string> deviceName(AudioDeviceID device) override;
    bool hasVolume(AudioDeviceID device, int element) override;
    std::optional<float> volume(AudioDeviceID device, int element) override;
    bool setVolume(AudioDeviceID device, int element, float scalar) override;
    bool hasMute(AudioDeviceID device, int element) override;
    std::optional<bool> isMuted(AudioDeviceID device, int element) override;
    bool setMuted(AudioDeviceID device, int element, bool muted) override;

private:
    // With `mutex_` held; null when no server answers.
    PulseConnection* connection();
    std::optional<PulseConnection::SinkInfo> sink(AudioDeviceID device);

    std::mutex mutex_;
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace platform::pulse
