#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "input/gestures/GestureChords.h"
#include "input/gestures/ZoomMenuProbe.h"
#include "platform/Clock.h"

// Keeps what the gestures post, with the clock's reading at each post.
class RecordingGesturePoster final : public GestureEventPoster {
public:
    // One record serves the three kinds. A press is stored once with isDown true, though it means
    // down and up; a scroll has key code 0 and repeats its event's flags.
    struct Posted {
        enum class Kind { press, key, scroll } kind;
        uint16_t keyCode = 0;
        uint64_t flags = 0;
        bool isDown = false;
        platform::ScrollEvent scroll;
        double at = 0;
    };
    explicit RecordingGesturePoster(const platform::Clock& clock) : clock_(clock) {}

    void press(uint16_t keyCode, uint64_t flags) override {
        add({Posted::Kind::press, keyCode, flags, true, {}, clock_.uptime()});
    }
    void key(const platform::KeyStroke& stroke) override {
        add({Posted::Kind::key, stroke.keyCode, stroke.flags, stroke.isDown, {}, clock_.uptime()});
    }
    void scroll(const platform::ScrollEvent& event) override {
        add({Posted::Kind::scroll, 0, event.flags, false, event, clock_.uptime()});
    }
    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // Filters the copy made by posted(). Taking the lock here as well would deadlock, as the mutex
    // is not recursive.
    std::vector<Posted> presses() const {
        std::vector<Posted> out;
        for (const auto& p : posted()) {
            if (p.kind == Posted::Kind::press) out.push_back(p);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

private:
    void add(Posted p) {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(p));
    }
    // Held by reference, so the clock must outlive the poster.
    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

// Menu item states that a test sets; counts refreshes and presses.
class ScriptedZoomMenu final : public ZoomMenuState {
public:
    void refreshIfNeeded(bool force, double minGap) override { refreshes.push_back({force, minGap}); }
    // The completion runs before this returns, so callers see the result synchronously.
    void performSilentMenuZoom(int sign, std::function<void(bool)> completion) override {
        silentPresses.push_back(sign);
        if (completion) completion(silentPressSucceeds);
    }
    // A sign of 0 reads the downward fields.
    bool enabled(int sign) const override { return sign > 0 ? enabledUp : enabledDown; }
    bool verified(int sign) const override { return sign > 0 ? verifiedUp : verifiedDown; }

    bool enabledUp = true, enabledDown = true, verifiedUp = false, verifiedDown = false;
    bool silentPressSucceeds = true;
    std::vector<std::pair<bool, double>> refreshes;
    std::vector<int> silentPresses;
};
