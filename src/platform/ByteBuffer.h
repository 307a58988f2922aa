#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Base64.h"

// Big-endian packing and reading for every hand-laid payload (the tablet protocol, the display
// stream). Floats travel as their 32-bit IEEE bit patterns.
namespace platform {

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes initial) : out_(std::move(initial)) {}

    // Room for `size` more bytes, so a writer that knows its total length allocates once.
    ByteWriter& reserve(size_t size) {
        out_.reserve(out_.size() + size);
        return *this;
    }
    ByteWriter& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    ByteWriter& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    ByteWriter& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
    ByteWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
    ByteWriter& i8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    ByteWriter& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ByteWriter& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    ByteWriter& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    ByteWriter& f64(double v) { return u64(std::bit_cast<uint64_t>(v)); }
    ByteWriter& raw(const uint8_t* data, size_t size) {
        out_.insert(out_.end(), data, data + size);
        return *this;
    }
    ByteWriter& raw(std::span<const uint8_t> bytes) { return raw(bytes.data(), bytes.size()); }
    ByteWriter& raw(const Bytes& bytes) { return raw(bytes.data(), bytes.size()); }
    ByteWriter& raw(std::string_view text) { return raw(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

    const Bytes& bytes() const& { return out_; }
    Bytes bytes() && { return std::move(out_); }
    size_t size() const { return out_.size(); }

private:
    Bytes out_;
};

// Big-endian readers at an offset from the buffer's own first byte. Callers check the length
// first; a read that would pass the end gives 0 rather than touching memory beyond it. The
// offset test never adds to the offset, so no offset near the top of the range wraps.
inline uint16_t readUInt16(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}
inline uint32_t readUInt32(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}
inline uint64_t readUInt64(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8) return 0;
    return (uint64_t{readUInt32(bytes, offset)} << 32) | readUInt32(bytes, offset + 4);
}
inline int16_t readInt16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<int16_t>(readUInt16(bytes, offset));
}
inline float readFloat(std::span<const uint8_t> bytes, size_t offset) {
    return std::bit_cast<float>(readUInt32(bytes, offset));
}

}  // namespace platform
