#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The software volume of the sound outputs, as properties of a device. A device has up to three
// volume elements: 0 the device as a whole, 1 and 2 its first two channels. Volumes are scalars
// from 0 to 1; mute is a flag. Every call is synchronous and short; nothing on an error.
using AudioDeviceID = uint32_t;

class OutputVolume {
public:
    virtual ~OutputVolume() = default;
    // Nothing when there is no default output.
    virtual std::optional<AudioDeviceID> defaultOutputDevice() = 0;
    virtual std::optional<std::string> deviceName(AudioDeviceID device) = 0;
    virtual bool hasVolume(AudioDeviceID device, int element) = 0;
    virtual std::optional<float> volume(AudioDeviceID device, int element) = 0;
    virtual bool setVolume(AudioDeviceID device, int element, float scalar) = 0;
    virtual bool hasMute(AudioDeviceID device, int element) = 0;
    virtual std::optional<bool> isMuted(AudioDeviceID device, int element) = 0;
    virtual bool setMuted(AudioDeviceID device, int element, bool muted) = 0;
};

}  // namespace platform
