#pragma once

// The design's sizes are points of a 1x display: on screen they are device-independent pixels.
// Qt's point sizes are typographic (1.33 pixels at 96 DPI), so every size goes through here.

#include <QFont>

#include <algorithm>
#include <cmath>

namespace lumaro::qt {

// A length of the design as whole pixels.
inline int px(double points) { return static_cast<int>(std::lround(points)); }

// `base` with the design's text size (in pixels) and weight.
inline QFont pixelFont(QFont base, double points, QFont::Weight weight = QFont::Normal) {
    base.setPixelSize(std::max(1, px(points)));
    base.setWeight(weight);
    return base;
}

}  // namespace lumaro::qt
