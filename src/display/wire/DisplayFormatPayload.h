#pragma once

#include <optional>
#include <span>

#include "display/wire/DisplayWire.h"

// The format message sent before the first picture of each encoder configuration: the codec
// byte, the SPS, PPS and VPS each behind a 4-byte big-endian length (the VPS length is 0 for
// H.264), then the capture-mode byte of the stream.
struct DisplayFormatPayload {
    struct Decoded {
        DisplayWire::Codec codec = DisplayWire::Codec::h264;
        DisplayWire::Bytes sps;
        DisplayWire::Bytes pps;
        DisplayWire::Bytes vps;  // empty when the length is 0
        DisplayWire::CaptureMode captureMode = DisplayWire::CaptureMode::mirror;
        bool operator==(const Decoded&) const = default;
    };

    // An absent and an empty VPS write the same bytes.
    static DisplayWire::Bytes encode(DisplayWire::Codec codec, std::span<const uint8_t> sps,
                                     std::span<const uint8_t> pps,
                                     std::optional<std::span<const uint8_t>> vps = std::nullopt,
                                     DisplayWire::CaptureMode captureMode = DisplayWire::CaptureMode::mirror);

    // Nothing for fewer than 13 bytes, an unknown codec byte or a parameter set that runs past
    // the end. The capture mode is `virtual` only for a trailing byte 1; without one, `mirror`.
    static std::optional<Decoded> decode(std::span<const uint8_t> payload);
};
