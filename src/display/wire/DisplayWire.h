#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ByteBuffer.h"
#include "platform/RawEnum.h"

// The display stream's bytes, shared with the tablet: the frame every message travels in on the
// video and cursor connections (a 4-byte big-endian payload length, the channel byte, the
// payload), the video payload, and the one-byte channel, codec and capture-mode values.
namespace DisplayWire {

using platform::Bytes;

// The largest payload a reader accepts.
inline constexpr size_t maxPayload = 8'388'608;
// The frame's length and channel bytes.
inline constexpr size_t headerLength = 5;

enum class Channel : uint8_t { video = 0, format = 1, control = 2, cursor = 3 };
enum class Codec : uint8_t { h264 = 0, hevc = 1 };
// `virtual` is a keyword, hence the trailing underscore.
enum class CaptureMode : uint8_t { mirror = 0, virtual_ = 1 };

// What a reader takes where a capture-mode byte is neither 0 nor 1.
inline constexpr CaptureMode missing = CaptureMode::mirror;

// The frame around `payload`. The length is not held against maxPayload: what we send (encoded
// pictures, cursor images) stays far below it.
Bytes frame(Channel channel, std::span<const uint8_t> payload);

// The encoder's wall-clock time in whole milliseconds since 1 January 2001 UTC (8 bytes; a time
// before then goes out as 0), then the encoded picture as the encoder gave it.
Bytes videoPayload(std::span<const uint8_t> avcc, int64_t encodedAtMs);

struct VideoPayload {
    Bytes avcc;
    uint64_t encodedAtMs = 0;
    bool operator==(const VideoPayload&) const = default;
};
// Nothing for a payload shorter than its 8-byte time; the picture may be empty.
std::optional<VideoPayload> parseVideoPayload(std::span<const uint8_t> payload);

// The readers every display decoder uses (offsets from the buffer's own first byte).
using platform::readFloat;
using platform::readUInt16;
using platform::readUInt32;
using platform::readUInt64;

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
    static constexpr std::array values{DisplayWire::CaptureMode::mirror, DisplayWire::CaptureMode::virtual_};
};
