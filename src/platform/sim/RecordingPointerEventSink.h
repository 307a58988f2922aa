/*
 * Records pointer events in memory instead of sending them anywhere, and plays back the cursor
 * position and modifier flags that a test sets up. Mouse events, scrolls and warps go into
 * separate lists, so the order between lists is not kept. Each method takes the one mutex, and the
 * getters return copies that later posts do not change.
 */
#pragma once

#include <mutex>
#include <vector>

#include "platform/PointerEvents.h"

namespace platform {

// Keeps every posted event for tests; the cursor follows what is posted unless a test sets it.
class RecordingPointerEventSink : public PointerEventSink {
public:
    struct Posted {
        MouseEvent event;
        int pid = 0;  // 0 for the HID tap
    };

    // The event is recorded and the cursor moved even when `acceptsPosts_` is false; that flag
    // decides the return value alone.
    bool post(const MouseEvent& event) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({event, 0});
        cursor_ = event.location;
        return acceptsPosts_;
    }
    // Leaves `cursor_` as it was, unlike `post`: an event aimed at one process does not count as
    // moving the cursor.
    bool postToProcess(const MouseEvent& event, int pid) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({event, pid});
        return acceptsPosts_;
    }
    bool postScroll(const ScrollEvent& event) override {
        std::lock_guard lock(mutex_);
        scrolls_.push_back(event);
        return acceptsPosts_;
    }
    std::optional<Point> cursorLocation() override {
        std::lock_guard lock(mutex_);
        return cursor_;
    }
    uint64_t modifierFlags() override {
        std::lock_guard lock(mutex_);
        return flags_;
    }

    // Shows up in `warps_` but not in `posted_`, so a test can tell a warp from a posted move.
    bool warpCursor(Point global) override {
        std::lock_guard lock(mutex_);
        warps_.push_back(global);
        cursor_ = global;
        return acceptsPosts_;
    }
    std::vector<Point> warps() const {
        std::lock_guard lock(mutex_);
        return warps_;
    }

    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<ScrollEvent> scrolls() const {
        std::lock_guard lock(mutex_);
        return scrolls_;
    }
    // Empties the three records only; cursor, flags and the accept setting carry over.
    void clear() {
        std::lock_guard lock(mutex_);
        posted_.clear();
        scrolls_.clear();
        warps_.clear();
    }
    // Holds until the next `post` or `warpCursor` overwrites it; nullopt makes the location
    // unknown.
    void setCursor(std::optional<Point> cursor) {
        std::lock_guard lock(mutex_);
        cursor_ = cursor;
    }
    void setModifierFlags(uint64_t flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    void setAcceptsPosts(bool accepts) {
        std::lock_guard lock(mutex_);
        acceptsPosts_ = accepts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Point> warps_;
    std::vector<Posted> posted_;
    std::vector<ScrollEvent> scrolls_;
    std::optional<Point> cursor_;
    uint64_t flags_ = 0;
    bool acceptsPosts_ = true;
};

}  // namespace platform
