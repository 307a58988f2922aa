#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/Geometry.h"

// How the input applier's log lines print coordinates: whole numbers rounded toward zero,
// normalised values with three decimals, and a value that is not finite by its name.
namespace display_input_text {

inline std::string whole(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    return std::to_string(static_cast<long long>(v));
}

inline std::string point(platform::Point p) {
    std::string text = "(";
    text.append(whole(p.x)).append(", ").append(whole(p.y)).push_back(')');
    return text;
}

inline std::string normalized(float nx, float ny) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.3f, %.3f)", static_cast<double>(nx), static_cast<double>(ny));
    return text;
}

}  // namespace display_input_text
