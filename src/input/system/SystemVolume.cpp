/*
 * Reads and changes the default output's volume and mute through a device interface passed in by
 * reference. CoreAudioVolume holds the stateless steps: find the device, see which elements carry
 * a property, then read or write them. SystemVolumeService joins these into whole requests and
 * looks the device up anew each time, so a change of output is picked up. An empty optional means
 * that there is no device or that it lacks the control.
 */
#include "input/system/SystemVolume.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using platform::AudioDeviceID;
using platform::OutputVolume;

std::optional<AudioDeviceID> CoreAudioVolume::defaultOutputDevice(OutputVolume& out) {
    const auto device = out.defaultOutputDevice();
    // A device ID of 0 is treated as no device, so callers have just one case to test.
    if (!device || *device == 0) return std::nullopt;
    return device;
}

std::string CoreAudioVolume::name(OutputVolume& out, AudioDeviceID device) {
    return out.deviceName(device).value_or("未知设备");
}

std::vector<int> CoreAudioVolume::volumeElements(OutputVolume& out, AudioDeviceID device, Property property) {
    std::vector<int> elements;
    for (int element = 0; element <= 2; ++element) {
        const bool has =
            property == Property::volumeScalar ? out.hasVolume(device, element) : out.hasMute(device, element);
        if (has) elements.push_back(element);
    }
    return elements;
}

std::optional<float> CoreAudioVolume::scalar(OutputVolume& out, AudioDeviceID device) {
    for (const int element : volumeElements(out, device, Property::volumeScalar)) {
        // An element that exists but cannot be read is passed over for the next. With only 1 and 2
        // present, the level comes from 1, while setScalar() writes both.
        if (auto v = out.volume(device, element)) return v;
    }
    return std::nullopt;
}

void CoreAudioVolume::setScalar(OutputVolume& out, AudioDeviceID device, float value) {
    for (const int element : volumeElements(out, device, Property::volumeScalar)) {
        (void)out.setVolume(device, element, value);
    }
}

std::optional<bool> CoreAudioVolume::isMuted(OutputVolume& out, AudioDeviceID device) {
    for (const int element : volumeElements(out, device, Property::mute)) {
        if (auto m = out.isMuted(device, element)) return m;
    }
    return std::nullopt;
}

void CoreAudioVolume::setMuted(OutputVolume& out, AudioDeviceID device, bool muted) {
    for (const int element : volumeElements(out, device, Property::mute)) {
        (void)out.setMuted(device, element, muted);
    }
}

std::optional<VolumeState> SystemVolumeService::current() {
    auto& out = *output_;
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device) return std::nullopt;
    const auto scalar = CoreAudioVolume::scalar(out, *device);
    if (!scalar) return std::nullopt;
    // Finiteness is tested first because clamp would hand a NaN straight through.
    const float level = std::isfinite(*scalar) ? std::clamp(*scalar, 0.0f, 1.0f) : 0.0f;
    return VolumeState{level, CoreAudioVolume::isMuted(out, *device).value_or(false)};
}

std::optional<VolumeState> SystemVolumeService::set(float volume) {
    auto& out = *output_;
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    // A device without a readable volume is refused before anything is written.
    if (!device || !CoreAudioVolume::scalar(out, *device)) return std::nullopt;
    // Out-of-range requests are clamped, so 1.7 becomes 1.0, but an infinite or NaN one becomes 0.
    const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    CoreAudioVolume::setScalar(out, *device, v);
    // Setting an audible level lifts a mute; setting 0 leaves the mute as it was.
    if (v > 0.001f && CoreAudioVolume::isMuted(out, *device) == true) {
        CoreAudioVolume::setMuted(out, *device, false);
    }
    // Reports what the device now reads, which may differ from the request, and falls back to the
    // requested level if the read fails.
    if (auto now = current()) return now;
    return VolumeState{v, false};
}

std::optional<bool> SystemVolumeService::toggleMute() {
    auto& out = *output_;
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device) return std::nullopt;
    const auto muted = CoreAudioVolume::isMuted(out, *device);
    if (!muted) return std::nullopt;
    CoreAudioVolume::setMuted(out, *device, !*muted);
    // The state that was asked for, not one read back from the device.
    return !*muted;
}
