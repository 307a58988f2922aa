/*
 * Fixes the column count first, then derives the rows and the cell size left once the gaps are
 * taken out.
 */
#include "shortcuts/ModeLayout.h"

#include <cmath>

namespace ModeLayout {

int columns(int count) {
    if (count < 2) return 1;
    if (count == 2) return 2;
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
}

std::vector<platform::Rect> rects(int count, const platform::Rect& frame, double gap) {
    // The negated tests also turn away NaN sizes.
    if (count < 1 || !(frame.width > 0) || !(frame.height > 0)) return {};
    const int c = columns(count);
    // Seven cells give c = 3 and r = 3; the last row then holds one cell.
    const double r = std::ceil(static_cast<double>(count) / c);
    const double width = (frame.width - gap * (c - 1)) / c;
    const double height = (frame.height - gap * (r - 1)) / r;
    std::vector<platform::Rect> cells;
    cells.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        cells.push_back({frame.x + (gap + width) * (i % c), frame.y + (gap + height) * (i / c), width, height});
    }
    return cells;
}

}  // namespace ModeLayout
