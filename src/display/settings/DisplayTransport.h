#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Settings.h"

// Which link the display stream should use, one choice for the whole Mac. The audio forwarder
// reads it too and keeps its channel off USB under `wifi`.
class DisplayTransport {
public:
    enum Case : uint8_t { auto_, wifi, wired };  // `auto` is a keyword

    static constexpr const char* defaultsKey = "lm.displayTransport";

    constexpr DisplayTransport(Case value) : value_(value) {}

    static std::optional<DisplayTransport> fromRawValue(std::string_view text);
    static constexpr std::array<DisplayTransport, 3> allCases() { return {auto_, wifi, wired}; }

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    std::string displayName() const;  // localised
    bool prefersUSB() const { return value_ != wifi; }

    // "wifi" and "wired" read as themselves, anything else as `auto`.
    static DisplayTransport current(const platform::Settings& settings);
    static void set(platform::Settings& settings, DisplayTransport transport);

    friend constexpr bool operator==(DisplayTransport a, DisplayTransport b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<DisplayTransport> {
    size_t operator()(DisplayTransport transport) const noexcept { return transport.value(); }
};
