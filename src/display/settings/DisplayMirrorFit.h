#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Settings;
}

// How a mirrored display fits the tablet's screen: whole with bars, or filling it and cropped.
// Travels as its text and is stored per tablet slot. The value and its text are the wire
// library's; the label and the stored choice live in the display settings library.
class DisplayMirrorFit {
public:
    enum Case : uint8_t { complete, fill };

    static constexpr const char* key = "lm.mirrorFit";
    static constexpr const char* secondaryKey = "lm.second.mirrorFit";

    constexpr DisplayMirrorFit(Case value) : value_(value) {}

    // Exactly "complete" or "fill"; nothing for any other text.
    static constexpr std::optional<DisplayMirrorFit> fromRawValue(std::string_view text) {
        if (text == "complete") return complete;
        if (text == "fill") return fill;
        return std::nullopt;
    }
    static constexpr std::array<DisplayMirrorFit, 2> allCases() { return {complete, fill}; }

    constexpr Case value() const { return value_; }
    constexpr std::string_view rawValue() const { return value_ == fill ? "fill" : "complete"; }
    std::string displayName() const;  // localised

    // Only the stored text "fill" reads as `fill`.
    static DisplayMirrorFit current(const platform::Settings& settings);
    static DisplayMirrorFit currentSecondary(const platform::Settings& settings);
    static void set(platform::Settings& settings, DisplayMirrorFit fit);
    static void setSecondary(platform::Settings& settings, DisplayMirrorFit fit);

    friend constexpr bool operator==(DisplayMirrorFit a, DisplayMirrorFit b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<DisplayMirrorFit> {
    size_t operator()(DisplayMirrorFit fit) const noexcept { return fit.value(); }
};
