#pragma once

// The contrast of two colours as the accessibility guidelines measure it: (L1 + 0.05) / (L2 + 0.05)
// of their relative luminances, lighter over darker; 4.5:1 for small text, 3:1 for marks.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace lumaro::test {

inline double relativeLuminance(const QColor& c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace lumaro::test
