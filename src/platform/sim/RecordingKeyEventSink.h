#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/KeyEvents.h"

namespace platform {

// Keeps every posted key event for tests, with the reading of a clock at each post when the
// test gives one. Key codes in `refused` cannot be made and are not recorded.
class RecordingKeyEventSink : public KeyEventSink {
public:
    struct Posted {
        KeyStroke stroke;
        int pid = 0;  // 0 for the HID tap
        double at = 0;
    };

    bool post(const KeyStroke& stroke) override { return record(stroke, 0); }
    bool postToProcess(const KeyStroke& stroke, int pid) override { return record(stroke, pid); }
    std::optional<KeyRepeatRate> systemRepeatRate() override {
        std::lock_guard lock(mutex_);
        return rate_;
    }

    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<KeyStroke> strokes() const {
        std::lock_guard lock(mutex_);
        std::vector<KeyStroke> out;
        for (const auto& p : posted_) out.push_back(p.stroke);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }
    void setClock(std::function<double()> now) {
        std::lock_guard lock(mutex_);
        now_ = std::move(now);
    }
    void setSystemRepeatRate(std::optional<KeyRepeatRate> rate) {
        std::lock_guard lock(mutex_);
        rate_ = rate;
    }
    void refuse(uint16_t keyCode) {
        std::lock_guard lock(mutex_);
        refused_.insert(keyCode);
    }

private:
    bool record(const KeyStroke& stroke, int pid) {
        std::lock_guard lock(mutex_);
        if (refused_.count(stroke.keyCode) != 0) return false;
        posted_.push_back({stroke, pid, now_ ? now_() : 0.0});
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
    std::function<double()> now_;
    std::optional<KeyRepeatRate> rate_;
    std::set<uint16_t> refused_;
};

}  // namespace platform
