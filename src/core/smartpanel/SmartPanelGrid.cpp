/*
 * Tries each allowed column count, works out the tile size it would give, and keeps the largest
 * tile that passes the size and ratio limits.
 */
#include "core/smartpanel/SmartPanelGrid.h"

#include <algorithm>

std::optional<SmartPanelLayout> SmartPanelGrid::layout(int itemCount, double availableWidth, double availableHeight,
                                                       double spacing, bool forceVertical) {
    // Written as negations so that a NaN size fits nothing.
    if (itemCount < 1 || !(availableWidth > 0) || !(availableHeight > 0)) return std::nullopt;
    const double leastAspect = availableWidth < narrowWidthThreshold ? narrowMinAspect : minAspect;

    std::optional<SmartPanelLayout> best;
    double bestArea = 0;
    const int mostColumns = std::min(itemCount, maxColumns);
    // Six items in 300 by 200 at spacing 7: one column leaves tiles only 27.5 high, two give 146.5
    // by 62, three give about 95.3 by 96.5 and win on area, and four or more fall below the 0.8
    // ratio.
    for (int columns = 1; columns <= mostColumns; ++columns) {
        const int rows = (itemCount + columns - 1) / columns;
        const double width = (availableWidth - spacing * (columns - 1)) / columns;
        const double height = (availableHeight - spacing * (rows - 1)) / rows;
        if (!(width >= minTileWidth && height >= minTileHeight)) continue;
        const double aspect = width / height;
        if (!(aspect >= leastAspect && aspect <= maxAspect)) continue;
        const double area = width * height;
        if (best && !(area > bestArea)) continue;
        best = SmartPanelLayout{columns, rows, width, height, forceVertical || aspect < verticalAspect};
        bestArea = area;
    }
    return best;
}
