/*
 * Builds the frame header and the video payload byte by byte, highest byte first, so the result
 * does not depend on the machine's byte order. parseVideoPayload() takes apart what videoPayload()
 * builds.
 */
#include "display/wire/DisplayWire.h"

#include <algorithm>
#include <cstring>

namespace DisplayWire {

Bytes frame(Channel channel, std::span<const uint8_t> payload) {
    Bytes out(headerLength + payload.size());
    const auto n = static_cast<uint32_t>(payload.size());
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    out[4] = platform::rawValue(channel);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(out.data() + headerLength, payload.data(), payload.size());
    return out;
}

Bytes videoPayload(std::span<const uint8_t> avcc, int64_t encodedAtMs) {
    const auto at = static_cast<uint64_t>(std::max<int64_t>(encodedAtMs, 0));
    Bytes out(8 + avcc.size());
    // Byte 0 takes the shift by 56, byte 7 the shift by 0; a time of 258 ends in the bytes 1, 2.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(at >> (56 - 8 * i));
    if (!avcc.empty()) std::memcpy(out.data() + 8, avcc.data(), avcc.size());
    return out;
}

std::optional<VideoPayload> parseVideoPayload(std::span<const uint8_t> payload) {
    if (payload.size() < 8) return std::nullopt;
    return VideoPayload{Bytes(payload.begin() + 8, payload.end()), readUInt64(payload, 0)};
}

}  // namespace DisplayWire
