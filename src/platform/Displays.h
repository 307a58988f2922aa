#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

// One screen area the window system shows, in global display points (origin at the top left
// of the main display, y downward).
struct DisplayInfo {
    uint32_t id = 0;
    Rect bounds;
    bool isMain = false;
    bool operator==(const DisplayInfo&) const = default;
};

// The displays of the desktop. The main display is the one whose top left is the origin of the
// global coordinates; input clamps to it and reports positions relative to it.
class Displays {
public:
    virtual ~Displays() = default;
    // Empty when the window system cannot be asked.
    virtual std::optional<DisplayInfo> mainDisplay() = 0;
    // Every active display, the main one among them.
    virtual std::vector<DisplayInfo> activeDisplays() = 0;
};

// A fixed layout that tests set.
class FixedDisplays final : public Displays {
public:
    explicit FixedDisplays(std::vector<DisplayInfo> displays = {{1, {0, 0, 1440, 900}, true}})
        : displays_(std::move(displays)) {}

    std::optional<DisplayInfo> mainDisplay() override {
        std::lock_guard lock(mutex_);
        for (const auto& d : displays_) {
            if (d.isMain) return d;
        }
        return std::nullopt;
    }
    std::vector<DisplayInfo> activeDisplays() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }
    void set(std::vector<DisplayInfo> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }

private:
    std::mutex mutex_;
    std::vector<DisplayInfo> displays_;
};

}  // namespace platform
