#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "display/wire/DisplayWire.h"
#include "platform/Settings.h"

// What the display stream shows: the Mac's screen mirrored, or a virtual display that extends
// it. Stored per tablet slot; anything but the exact text "mirror" reads as `virtual`.
class DisplayCaptureMode {
public:
    // `virtual` is a keyword, hence the trailing underscore.
    enum Case : uint8_t { mirror, virtual_ };

    static constexpr const char* key = "lm.displayCaptureMode";
    static constexpr const char* secondaryKey = "lm.second.displayCaptureMode";

    constexpr DisplayCaptureMode(Case value) : value_(value) {}
    constexpr explicit DisplayCaptureMode(DisplayWire::CaptureMode wireMode)
        : value_(wireMode == DisplayWire::CaptureMode::virtual_ ? virtual_ : mirror) {}

    // Exactly "mirror" or "virtual" (case-sensitive); nothing for any other text.
    static std::optional<DisplayCaptureMode> fromRawValue(std::string_view text);
    static constexpr std::array<DisplayCaptureMode, 2> allCases() { return {mirror, virtual_}; }

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    std::string displayName() const;  // localised
    constexpr DisplayWire::CaptureMode wireMode() const {
        return value_ == virtual_ ? DisplayWire::CaptureMode::virtual_ : DisplayWire::CaptureMode::mirror;
    }

    static DisplayCaptureMode current(const platform::Settings& settings);
    static DisplayCaptureMode currentSecondary(const platform::Settings& settings);
    static void set(platform::Settings& settings, DisplayCaptureMode mode);
    static void setSecondary(platform::Settings& settings, DisplayCaptureMode mode);

    friend constexpr bool operator==(DisplayCaptureMode a, DisplayCaptureMode b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<DisplayCaptureMode> {
    size_t operator()(DisplayCaptureMode mode) const noexcept { return mode.value(); }
};
