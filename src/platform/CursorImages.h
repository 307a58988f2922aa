#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

// One cursor image: its bitmap in pixels, its size and hot spot in points, and its pixels as
// bytes in one fixed order (A, R, G, B per pixel, row by row), the form it is fingerprinted in.
struct CursorImage {
    int pixelWidth = 0;
    int pixelHeight = 0;
    Size pointSize;
    Point hotSpot;  // points from the top left
    // Empty when the bitmap's bytes cannot be read.
    std::vector<uint8_t> argb;
    bool operator==(const CursorImage&) const = default;
};

// System cursors that share the arrow's geometry without being the plain arrow.
enum class SystemCursor { operationNotAllowed, contextualMenu, disappearingItem, dragCopy };

// The cursor the window system shows now.
class CursorImageSource {
public:
    virtual ~CursorImageSource() = default;
    // None when there is no cursor or no bitmap for it.
    virtual std::optional<CursorImage> currentCursor() = 0;
    // The image of a named system cursor; none where the system has no such cursor (X).
    virtual std::optional<CursorImage> systemCursor(SystemCursor which) {
        (void)which;
        return std::nullopt;
    }
};

// A cursor that tests set, with the four named system cursors scripted.
class ScriptedCursorImages final : public CursorImageSource {
public:
    void setCurrent(std::optional<CursorImage> image) {
        std::lock_guard lock(mutex_);
        current_ = std::move(image);
    }
    void setSystemCursor(SystemCursor which, CursorImage image) {
        std::lock_guard lock(mutex_);
        system_[which] = std::move(image);
    }
    std::optional<CursorImage> currentCursor() override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    std::optional<CursorImage> systemCursor(SystemCursor which) override {
        std::lock_guard lock(mutex_);
        const auto it = system_.find(which);
        if (it == system_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::mutex mutex_;
    std::optional<CursorImage> current_;
    std::map<SystemCursor, CursorImage> system_;
};

}  // namespace platform
