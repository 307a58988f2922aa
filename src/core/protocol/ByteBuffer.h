#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Big-endian packing for the hand-laid payloads. Floats travel as their 32-bit IEEE bit
// patterns. Payloads are read at offsets with the readers of WireEncoding.h.
using Bytes = std::vector<uint8_t>;

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes initial) : out_(std::move(initial)) {}

    ByteWriter& u8(uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    ByteWriter& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    ByteWriter& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
    ByteWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
    ByteWriter& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ByteWriter& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    ByteWriter& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    ByteWriter& f64(double v) { return u64(std::bit_cast<uint64_t>(v)); }
    ByteWriter& raw(const uint8_t* data, size_t size) {
        out_.insert(out_.end(), data, data + size);
        return *this;
    }
    ByteWriter& raw(const Bytes& bytes) { return raw(bytes.data(), bytes.size()); }
    ByteWriter& raw(std::string_view text) {
        return raw(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    const Bytes& bytes() const& { return out_; }
    Bytes bytes() && { return std::move(out_); }
    size_t size() const { return out_.size(); }

private:
    Bytes out_;
};
