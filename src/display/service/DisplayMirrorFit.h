#pragma once

#include <optional>
#include <string_view>

// How a mirrored display fits the tablet's screen: whole with bars, or filling it and cropped.
// Travels as its text.
enum class DisplayMirrorFit { complete, fill };

constexpr std::string_view rawValue(DisplayMirrorFit fit) {
    return fit == DisplayMirrorFit::complete ? "complete" : "fill";
}

// Exactly "complete" or "fill"; nothing for any other text.
constexpr std::optional<DisplayMirrorFit> displayMirrorFitFromRaw(std::string_view text) {
    if (text == "complete") return DisplayMirrorFit::complete;
    if (text == "fill") return DisplayMirrorFit::fill;
    return std::nullopt;
}
