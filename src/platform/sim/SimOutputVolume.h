/*
 * Answers volume and mute queries from a map of devices, each with its own map of elements, and
 * stores writes back into it. An element without a value lacks that control: the has-calls say no,
 * reads give nothing and writes are refused. The public methods lock the mutex; the volume and
 * mute calls then look up their element through find(), which relies on that lock.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/OutputVolume.h"

namespace platform {

// A table of output devices that a test sets up: each element may have a volume and a mute
// flag; reads and writes can be made to fail per element. Counts the writes.
class SimOutputVolume final : public OutputVolume {
public:
    struct Element {
        std::optional<float> volume;
        std::optional<bool> muted;
        // Makes volume() and isMuted() answer nothing, while the has-calls and writes go on
        // working.
        bool readFails = false;
    };
    struct Device {
        std::string name;
        std::map<int, Element> elements;
        bool nameFails = false;
    };

    // Replaces the whole device, so elements from an earlier call don't survive.
    void setDevice(AudioDeviceID id, Device device) {
        std::lock_guard lock(mutex_);
        devices_[id] = std::move(device);
    }
    void removeDevice(AudioDeviceID id) {
        std::lock_guard lock(mutex_);
        devices_.erase(id);
    }
    void setDefault(std::optional<AudioDeviceID> id) {
        std::lock_guard lock(mutex_);
        default_ = id;
    }
    Device device(AudioDeviceID id) {
        std::lock_guard lock(mutex_);
        return devices_[id];
    }
    int volumeWrites() {
        std::lock_guard lock(mutex_);
        return volumeWrites_;
    }
    int muteWrites() {
        std::lock_guard lock(mutex_);
        return muteWrites_;
    }

    std::optional<AudioDeviceID> defaultOutputDevice() override {
        std::lock_guard lock(mutex_);
        // The chosen id is kept when its device is removed, so the default is absent until a
        // device with that id is set again.
        if (!default_ || !devices_.contains(*default_)) return std::nullopt;
        return default_;
    }
    std::optional<std::string> deviceName(AudioDeviceID id) override {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end() || it->second.nameFails) return std::nullopt;
        return it->second.name;
    }
    bool hasVolume(AudioDeviceID id, int element) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        return e != nullptr && e->volume.has_value();
    }
    std::optional<float> volume(AudioDeviceID id, int element) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        if (e == nullptr || e->readFails) return std::nullopt;
        return e->volume;
    }
    bool setVolume(AudioDeviceID id, int element, float scalar) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        // A refused write isn't counted. An accepted one is stored without clamping, so 1.5 reads
        // back as 1.5, and it counts even if the value stays the same.
        if (e == nullptr || !e->volume) return false;
        ++volumeWrites_;
        e->volume = scalar;
        return true;
    }
    bool hasMute(AudioDeviceID id, int element) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        return e != nullptr && e->muted.has_value();
    }
    std::optional<bool> isMuted(AudioDeviceID id, int element) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        if (e == nullptr || e->readFails) return std::nullopt;
        return e->muted;
    }
    bool setMuted(AudioDeviceID id, int element, bool muted) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id, element);
        if (e == nullptr || !e->muted) return false;
        ++muteWrites_;
        e->muted = muted;
        return true;
    }

private:
    // Call with the mutex held; the pointer into the map is valid only until the element or its
    // device is removed or replaced.
    Element* find(AudioDeviceID id, int element) {
        auto it = devices_.find(id);
        if (it == devices_.end()) return nullptr;
        auto e = it->second.elements.find(element);
        return e == it->second.elements.end() ? nullptr : &e->second;
    }

    std::mutex mutex_;
    std::map<AudioDeviceID, Device> devices_;
    std::optional<AudioDeviceID> default_;
    int volumeWrites_ = 0;
    int muteWrites_ = 0;
};

}  // namespace platform
