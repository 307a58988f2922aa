#pragma once

#include <optional>

// How a panel's tiles fill the space they are given.
struct SmartPanelLayout {
    int columns = 0;
    int rows = 0;
    // Points.
    double tileWidth = 0;
    double tileHeight = 0;
    // Forced by the caller, or tiles narrower than 1.6 times their height.
    bool isVertical = false;

    bool operator==(const SmartPanelLayout&) const = default;
};

namespace SmartPanelGrid {

inline constexpr double minTileHeight = 44;
inline constexpr double minTileWidth = 36;
// Least width-to-height ratio of a tile, and the looser one of a narrow panel.
inline constexpr double minAspect = 0.8;
inline constexpr double narrowWidthThreshold = 170;
inline constexpr double narrowMinAspect = 0.45;
inline constexpr double maxAspect = 3.2;
// Tiles below this ratio make the layout vertical.
inline constexpr double verticalAspect = 1.6;
inline constexpr int maxColumns = 6;
inline constexpr double defaultSpacing = 7;

// The column count, up to six, whose tiles are largest while within the size and ratio bounds
// (both inclusive; a tie keeps fewer columns). The spacing counts between tiles only, and a
// short last row keeps the tile size. Nothing when no count fits.
std::optional<SmartPanelLayout> layout(int itemCount, double availableWidth, double availableHeight,
                                       double spacing = defaultSpacing, bool forceVertical = false);

}  // namespace SmartPanelGrid
