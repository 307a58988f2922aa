#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Settings.h"

// How large the virtual display's picture is, one choice for the whole Mac: the panel's own
// point size, or 0.8 of it so that text looks larger. The display runs at 2x backing scale.
class DisplaySize {
public:
    enum Case : uint8_t { native, larger };

    static constexpr const char* defaultsKey = "lm.displaySize";
    // Present once the old default `native` was moved to `larger`; never removed.
    static constexpr const char* migrationKey = "lm.displaySize.defaulted48";
    // A shorter side below this is raised to it (in points).
    static constexpr int minimumTwoXPoints = 526;
    // No side goes beyond half of this in points.
    static constexpr int maximumPixelsPerAxis = 8192;

    constexpr DisplaySize(Case value) : value_(value) {}

    static std::optional<DisplaySize> fromRawValue(std::string_view text);
    static constexpr std::array<DisplaySize, 2> allCases() { return {native, larger}; }

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    std::string title() const;  // localised
    double pointsScale() const { return value_ == larger ? 0.8 : 1.0; }

    // Width and height in points for a panel of W x H pixels: even sides, the shorter at least
    // 526, the longer at most 4096; 1366 x 1024 for a panel without a size.
    static std::pair<int, int> points(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice);
    static std::pair<int, int> pixels(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice);
    // "看起来 1092 × 818": a number line, not translated.
    static std::string caption(int64_t panelPixelW, int64_t panelPixelH, DisplaySize choice);

    // Moves the old default `native` to `larger` once, then reads: only "native" reads as
    // `native`.
    static DisplaySize current(platform::Settings& settings);
    static void set(platform::Settings& settings, DisplaySize size);

    friend constexpr bool operator==(DisplaySize a, DisplaySize b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<DisplaySize> {
    size_t operator()(DisplaySize size) const noexcept { return size.value(); }
};
