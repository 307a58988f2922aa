#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/OutputVolume.h"
#include "seams/HubInputSeams.h"

// The default output's volume and mute read and written as device properties: reading takes
// the first readable of the elements 0, 1 and 2, writing sets every one that exists.
class CoreAudioVolume {
public:
    enum class Property { volumeScalar, mute };

    static std::optional<platform::AudioDeviceID> defaultOutputDevice(platform::OutputVolume& out);
    // "未知设备" when the name cannot be read.
    static std::string name(platform::OutputVolume& out, platform::AudioDeviceID device);
    static std::vector<int> volumeElements(platform::OutputVolume& out, platform::AudioDeviceID device,
                                           Property property);
    static std::optional<float> scalar(platform::OutputVolume& out, platform::AudioDeviceID device);
    static void setScalar(platform::OutputVolume& out, platform::AudioDeviceID device, float value);
    static std::optional<bool> isMuted(platform::OutputVolume& out, platform::AudioDeviceID device);
    static void setMuted(platform::OutputVolume& out, platform::AudioDeviceID device, bool muted);
};

// The façade other services use for the default output's volume.
class SystemVolumeService final : public SystemVolumeServiceSeam {
public:
    explicit SystemVolumeService(std::shared_ptr<platform::OutputVolume> output) : output_(std::move(output)) {}

    std::optional<VolumeState> current() override;
    std::optional<VolumeState> set(float volume) override;
    std::optional<bool> toggleMute();
    platform::OutputVolume& output() { return *output_; }

private:
    std::shared_ptr<platform::OutputVolume> output_;
};
