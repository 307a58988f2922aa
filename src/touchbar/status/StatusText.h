#pragma once

#include <charconv>
#include <cmath>
#include <string>

// How the status services write numbers into log lines and request addresses.
namespace status_text {

// The shortest text that reads back as the same value; whole numbers without a point ("1").
inline std::string decimal(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// The shortest text that reads back as the same value, with ".0" on whole numbers ("31.0"),
// the way a floating-point value prints itself.
inline std::string floating(double value) {
    std::string text = decimal(value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace status_text
