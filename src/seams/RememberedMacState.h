#pragma once

#include <mutex>
#include <optional>

#include "core/protocol/MessagePayloads.h"

// What the Mac last told the tablet of its cursor, volume and input source, so that the
// broadcasts do not repeat themselves. Written by the samplers on the main queue and by the
// dispatcher on a link's queue when it answers a volume or input-source request; one lock.
class RememberedMacState {
public:
    struct Cursor {
        float x = -1.0f;  // outside 0...1, so the first sample always differs
        float y = -1.0f;
        double sentAt = 0;
    };

    Cursor cursor() const {
        std::lock_guard lock(mutex_);
        return cursor_;
    }
    void setCursor(Cursor cursor) {
        std::lock_guard lock(mutex_);
        cursor_ = cursor;
    }
    std::optional<VolumeState> volume() const {
        std::lock_guard lock(mutex_);
        return volume_;
    }
    void setVolume(VolumeState volume) {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }
    std::optional<bool> isChinese() const {
        std::lock_guard lock(mutex_);
        return isChinese_;
    }
    void setIsChinese(bool isChinese) {
        std::lock_guard lock(mutex_);
        isChinese_ = isChinese;
    }
    // A control link came up: its tablet knows none of these yet.
    void forget() {
        std::lock_guard lock(mutex_);
        cursor_ = Cursor{};
        volume_.reset();
        isChinese_.reset();
    }

private:
    mutable std::mutex mutex_;
    Cursor cursor_;
    std::optional<VolumeState> volume_;
    std::optional<bool> isChinese_;
};
