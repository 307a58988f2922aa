#pragma once

#include <vector>

// The least-squares slope of `ys` over their index: how much a figure grows a step; 0 for fewer
// than two.
inline double slope(const std::vector<double>& ys) {
    const double n = static_cast<double>(ys.size());
    if (ys.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < ys.size(); ++i) {
        const double x = static_cast<double>(i);
        sx += x;
        sy += ys[i];
        sxx += x * x;
        sxy += x * ys[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}
