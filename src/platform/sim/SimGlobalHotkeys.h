#pragma once

#include <mutex>
#include <vector>

#include "platform/GlobalHotkeys.h"

namespace platform {

// A keyboard a test presses: `press` reaches the handler when the chord is held (Caps Lock and
// other flags beside the chord's do not matter), or always for the local monitor.
class SimGlobalHotkeys final : public GlobalHotkeys, public LocalKeyMonitor {
public:
    explicit SimGlobalHotkeys(bool everyKey = false) : everyKey_(everyKey) {}
    Subscription install(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return Subscription([this] {
            std::lock_guard lock(mutex_);
            handler_ = nullptr;
        });
    }
    void setChords(std::vector<HotkeyChord> chords) override {
        std::lock_guard lock(mutex_);
        chords_ = std::move(chords);
    }
    std::vector<HotkeyChord> chords() {
        std::lock_guard lock(mutex_);
        return chords_;
    }
    // True when the handler got it.
    bool press(uint16_t keyCode, uint64_t flags) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return false;
            bool held = everyKey_;
            for (const auto& c : chords_) {
                if (c.keyCode == keyCode && (flags & 0x1E0000) == c.flags) held = true;
            }
            if (!held) return false;
            handler = handler_;
        }
        handler({keyCode, flags});
        return true;
    }

private:
    std::mutex mutex_;
    bool everyKey_;
    Handler handler_;
    std::vector<HotkeyChord> chords_;
};

}  // namespace platform
