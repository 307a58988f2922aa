#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Big-endian packing for the hand-laid payloads. Floats travel as their 32-bit IEEE bit
// patterns. The reader never reads past its end: every read reports whether the bytes were
// there, and a failed read leaves the position where it was.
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

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const Bytes& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t remaining() const { return size_ - pos_; }
    size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == size_; }

    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return data_[pos_++];
    }
    std::optional<bool> boolean() {
        auto v = u8();
        if (!v) return std::nullopt;
        return *v != 0;
    }
    std::optional<uint16_t> u16() { return readBig<uint16_t>(); }
    std::optional<uint32_t> u32() { return readBig<uint32_t>(); }
    std::optional<uint64_t> u64() { return readBig<uint64_t>(); }
    std::optional<int16_t> i16() { return cast<int16_t>(u16()); }
    std::optional<int32_t> i32() { return cast<int32_t>(u32()); }
    std::optional<int64_t> i64() { return cast<int64_t>(u64()); }
    std::optional<float> f32() {
        auto v = u32();
        if (!v) return std::nullopt;
        return std::bit_cast<float>(*v);
    }
    std::optional<double> f64() {
        auto v = u64();
        if (!v) return std::nullopt;
        return std::bit_cast<double>(*v);
    }
    std::optional<Bytes> raw(size_t count) {
        if (remaining() < count) return std::nullopt;
        Bytes out(data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return out;
    }
    std::optional<std::string> text(size_t count) {
        if (remaining() < count) return std::nullopt;
        std::string out(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return out;
    }
    Bytes rest() {
        Bytes out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

private:
    template <class T>
    std::optional<T> readBig() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | data_[pos_ + i]);
        pos_ += sizeof(T);
        return v;
    }
    template <class S, class U>
    static std::optional<S> cast(std::optional<U> v) {
        if (!v) return std::nullopt;
        return static_cast<S>(*v);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
