#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Settings.h"

// The picture quality tier, one for the whole Mac. The bitrate cap and bits per pixel depend
// on the link the video travels: "USB" and "有线" count as a cable, every other label (the
// session's "Wi-Fi", "其他", "未知") as wireless.
class DisplayQuality {
public:
    enum Case : uint8_t { best, balanced, extreme };

    static constexpr const char* key = "lm.displayQuality";
    // Bits per pixel of `extreme` over a wireless link, when positive; only ever read.
    static constexpr const char* wifiBppKey = "lm.wifiBpp";

    constexpr DisplayQuality(Case value) : value_(value) {}

    static std::optional<DisplayQuality> fromRawValue(std::string_view text);
    static constexpr std::array<DisplayQuality, 3> allCases() { return {best, balanced, extreme}; }

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    std::string displayName() const;  // localised
    double canvasScale() const { return value_ == balanced ? 0.85 : 1.0; }
    bool isUSBOnly() const { return value_ == extreme; }
    bool hasLinkDependentCap() const { return value_ == extreme; }

    // Bits per second; without a link, the Wi-Fi value.
    int32_t bitrateCapBps() const { return bitrateCapBps("Wi-Fi"); }
    int32_t bitrateCapBps(std::string_view forLink) const;
    // Bits per pixel per frame; `extreme` over a wireless link reads "lm.wifiBpp".
    double bitsPerPixel(std::string_view forLink, const platform::Settings& settings) const;

    // True for the labels of a cable: exactly "USB" or "有线".
    static bool isCableLink(std::string_view label);

    // "balanced" and "extreme" read as themselves, anything else as `best`.
    static DisplayQuality current(const platform::Settings& settings);
    static void set(platform::Settings& settings, DisplayQuality quality);

    friend constexpr bool operator==(DisplayQuality a, DisplayQuality b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<DisplayQuality> {
    size_t operator()(DisplayQuality quality) const noexcept { return quality.value(); }
};
