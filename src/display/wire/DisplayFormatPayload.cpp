/*
 * Packs the codec, the parameter sets and the capture mode into one byte string and takes them
 * apart again. encode() appends the fields in order; decode() finds each later length from the
 * lengths before it, holds that set against the end, and copies bytes only after the third check
 * has passed.
 */
#include "display/wire/DisplayFormatPayload.h"

namespace {

using DisplayWire::Bytes;

// Checks no bounds itself; decode() has held offset plus length against the payload's size before
// it calls.
Bytes copied(std::span<const uint8_t> payload, uint64_t offset, uint64_t length) {
    const auto* first = payload.data() + offset;
    return Bytes(first, first + length);
}

}  // namespace

Bytes DisplayFormatPayload::encode(DisplayWire::Codec codec, std::span<const uint8_t> sps, std::span<const uint8_t> pps,
                                   std::optional<std::span<const uint8_t>> vps, DisplayWire::CaptureMode captureMode) {
    const std::span<const uint8_t> v = vps.value_or(std::span<const uint8_t>{});
    platform::ByteWriter out;
    out.reserve(14 + sps.size() + pps.size() + v.size());
    out.u8(platform::rawValue(codec));
    out.u32(static_cast<uint32_t>(sps.size())).raw(sps);
    out.u32(static_cast<uint32_t>(pps.size())).raw(pps);
    out.u32(static_cast<uint32_t>(v.size())).raw(v);
    out.u8(platform::rawValue(captureMode));
    return std::move(out).bytes();
}

std::optional<DisplayFormatPayload::Decoded> DisplayFormatPayload::decode(std::span<const uint8_t> payload) {
    // Every sum below is 64-bit, so lengths near 2^32 neither wrap nor pass the end.
    const uint64_t size = payload.size();
    // 13 is the codec byte and three 4-byte lengths. The mode byte is not counted, so a message
    // that ends without it still decodes.
    if (size < 13) return std::nullopt;
    const auto codec = platform::fromRaw<DisplayWire::Codec>(payload[0]);
    if (!codec) return std::nullopt;

    const uint64_t s = DisplayWire::readUInt32(payload, 1);
    if (size < 13 + s) return std::nullopt;
    const uint64_t p = DisplayWire::readUInt32(payload, 5 + s);
    if (size < 13 + s + p) return std::nullopt;
    const uint64_t v = DisplayWire::readUInt32(payload, 9 + s + p);
    if (size < 13 + s + p + v) return std::nullopt;

    Decoded d;
    d.codec = *codec;
    // With s = 3 and p = 2 the SPS starts at 5, the PPS at 12 and the VPS at 18.
    d.sps = copied(payload, 5, s);
    d.pps = copied(payload, 9 + s, p);
    d.vps = copied(payload, 13 + s + p, v);
    const uint64_t modeAt = 13 + s + p + v;
    d.captureMode =
        (modeAt < size && payload[modeAt] == 1) ? DisplayWire::CaptureMode::virtual_ : DisplayWire::CaptureMode::mirror;
    return d;
}
