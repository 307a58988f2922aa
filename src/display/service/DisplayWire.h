#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/RawEnum.h"

// The display stream's framing constants: the channel byte of each frame, the codec byte of
// the format payload and the capture-mode byte.
namespace DisplayWire {

// The largest payload a reader accepts.
inline constexpr size_t maxPayload = 8'388'608;

enum class Channel : uint8_t { video = 0, format = 1, control = 2, cursor = 3 };
enum class Codec : uint8_t { h264 = 0, hevc = 1 };
// `virtual` is a keyword, hence the trailing underscore.
enum class CaptureMode : uint8_t { mirror = 0, virtual_ = 1 };

// What a reader takes where a capture-mode byte is neither 0 nor 1.
inline constexpr CaptureMode missing = CaptureMode::mirror;

}  // namespace DisplayWire

template <>
struct platform::EnumCases<DisplayWire::Channel> {
    static constexpr std::array values{DisplayWire::Channel::video, DisplayWire::Channel::format,
                                       DisplayWire::Channel::control, DisplayWire::Channel::cursor};
};
template <>
struct platform::EnumCases<DisplayWire::Codec> {
    static constexpr std::array values{DisplayWire::Codec::h264, DisplayWire::Codec::hevc};
};
template <>
struct platform::EnumCases<DisplayWire::CaptureMode> {
    static constexpr std::array values{DisplayWire::CaptureMode::mirror,
                                       DisplayWire::CaptureMode::virtual_};
};
