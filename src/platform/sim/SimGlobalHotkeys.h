#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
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
    Subscription installConsuming(ConsumingHandler handler) override {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextConsumer_++;
        consumers_.emplace_back(id, std::move(handler));
        return Subscription([this, id] {
            std::lock_guard lock(mutex_);
            std::erase_if(consumers_, [id](const auto& c) { return c.first == id; });
        });
    }
    // A key-down in one of our windows: true when a consuming handler took it (the window
    // then never sees it).
    bool keyDown(uint16_t keyCode) {
        std::vector<ConsumingHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            for (const auto& c : consumers_) handlers.push_back(c.second);
        }
        for (const auto& h : handlers) {
            if (h(keyCode)) return true;
        }
        return false;
    }
    size_t consumingHandlerCount() {
        std::lock_guard lock(mutex_);
        return consumers_.size();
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
    uint64_t nextConsumer_ = 1;
    std::vector<std::pair<uint64_t, ConsumingHandler>> consumers_;
};

}  // namespace platform
