#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RawEnum.h"

enum class AirDropMode : uint8_t { off = 0, contactsOnly = 1, everyone = 2 };

// What the strip's AirDrop button moves to: off, contacts only, everyone, off again.
AirDropMode next(AirDropMode mode);

// `allowed` also covers a system setting that was never set; `unknown` is a setting of a type
// the probe did not expect.
enum class UniversalControlState : uint8_t { unknown = 0, allowed = 1, disabled = 2 };

// The tablet's switch buttons; the Mac only carries the type.
enum class TouchBarSwitch : uint8_t { wifi = 0, bluetooth = 1, dnd = 2, airDrop = 3 };

template <>
struct platform::EnumCases<AirDropMode> {
    static constexpr std::array values{AirDropMode::off, AirDropMode::contactsOnly, AirDropMode::everyone};
};
template <>
struct platform::EnumCases<UniversalControlState> {
    static constexpr std::array values{UniversalControlState::unknown, UniversalControlState::allowed,
                                       UniversalControlState::disabled};
};
template <>
struct platform::EnumCases<TouchBarSwitch> {
    static constexpr std::array values{TouchBarSwitch::wifi, TouchBarSwitch::bluetooth, TouchBarSwitch::dnd,
                                       TouchBarSwitch::airDrop};
};

// One forecast day; temperatures in °C.
struct WeatherDay {
    uint8_t code = 0;  // WMO weather code
    double maxC = 0;
    double minC = 0;

    bool operator==(const WeatherDay&) const = default;
};

// What is playing. A default-built value is the empty playback.
struct MusicPlayback {
    bool valid = false;
    std::string sourceBundleID{};
    std::string title{};
    std::string artist{};
    double durationSec = 0;
    double elapsedSec = 0;
    bool isPlaying = false;

    // The played fraction, 0 ... 1; 0 for tracks of half a second or less.
    double progress() const;

    bool operator==(const MusicPlayback&) const = default;
};

// One snapshot of the Mac's status for the tablet's strip. Built field by field (designated
// initialisers in declaration order) or, by the reader, from the wire form with `fromWire`.
struct TouchBarState {
    bool wifiOn = false;
    bool bluetoothOn = false;
    bool dndOn = false;
    AirDropMode airDrop = AirDropMode::off;
    uint8_t weatherCode = 0;
    double temperatureC = 0;
    bool weatherValid = false;
    std::string cityName{};
    std::string activeFocusMode{};  // empty when no focus mode is on
    bool weatherIsDay = true;
    bool canSeek = false;
    int64_t humidity = 0;  // percent
    double windKph = 0;
    double apparentC = 0;
    std::vector<WeatherDay> forecast{};  // today first
    MusicPlayback playback{};
    bool systemMuted = false;
    UniversalControlState universalControl = UniversalControlState::unknown;

    static constexpr uint8_t wireVersion = 1;

    // Flag bits of the wire form. Night is the set bit so that a zero byte is a plain day.
    static constexpr uint8_t wifiBit = 0x01;
    static constexpr uint8_t bluetoothBit = 0x02;
    static constexpr uint8_t dndBit = 0x04;
    static constexpr uint8_t weatherValidBit = 0x08;
    static constexpr uint8_t nightBit = 0x10;
    static constexpr uint8_t canSeekBit = 0x20;
    static constexpr uint8_t systemMutedBit = 0x40;

    // Bit 7 is never set.
    uint8_t flags() const;

    // The reader's form: unpacks the seven flags from `flags` (bit 7 ignored) and stores the
    // rest unchanged.
    static TouchBarState fromWire(uint8_t flags, AirDropMode airDrop, uint8_t weatherCode, double temperatureC,
                                  std::string cityName, std::string activeFocusMode, int64_t humidity, double windKph,
                                  double apparentC, std::vector<WeatherDay> forecast, MusicPlayback playback = {},
                                  UniversalControlState universalControl = UniversalControlState::unknown);

    bool operator==(const TouchBarState&) const = default;
};
