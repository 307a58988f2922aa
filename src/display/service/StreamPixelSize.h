#pragma once

#include <cstdint>

// A picture's size in pixels, as stream setup and the slot's virtual display both speak of it.
namespace StreamPlan {

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

}  // namespace StreamPlan
