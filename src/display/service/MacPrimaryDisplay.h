#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Displays.h"
#include "platform/Geometry.h"

// Makes a tablet's virtual display the main display (moved to the origin, the former main one
// just right of it) and puts the arrangement from before the first switch back. Only the main
// panel calls it, on the main queue; the recording lives in memory only.
class MacPrimaryDisplay {
public:
    explicit MacPrimaryDisplay(std::shared_ptr<platform::DisplayArrangement> displays)
        : displays_(std::move(displays)) {}

    std::vector<uint32_t> activeDisplays() const;
    bool isMain(uint32_t id) const;
    bool hasSavedLayout() const { return saved_.has_value(); }
    // True when done or when the display already is main.
    bool setMain(uint32_t id);
    // `currentVirtualID` gives the promoted display's id now (it changes when that display is
    // made again).
    bool restore(const std::function<uint32_t()>& currentVirtualID = {});

private:
    struct Layout {
        std::vector<std::pair<uint32_t, platform::Point>> origins;
        uint32_t formerMainID = 0;
        uint32_t promotedID = 0;
        platform::Point promotedOrigin;
    };

    bool restoreWithoutLayout(const std::function<uint32_t()>& currentVirtualID);

    std::shared_ptr<platform::DisplayArrangement> displays_;
    std::optional<Layout> saved_;
};
