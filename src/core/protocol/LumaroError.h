#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

// Why one frame did not decode. It never leaves the codec and the reassembler: a frame that
// fails is dropped there, so callers only ever see decoded messages.
class LumaroError {
public:
    enum class Code : uint8_t {
        unknownMessageType,    // value: the kind byte
        payloadTooShort,       // value: the payload length found (not the length needed)
        unknownCommandAction,  // value: the byte that has no meaning
        malformedFrame,        // value: 0
    };

    static LumaroError unknownMessageType(uint8_t kind) { return {Code::unknownMessageType, kind}; }
    static LumaroError payloadTooShort(int64_t found) { return {Code::payloadTooShort, found}; }
    static LumaroError unknownCommandAction(uint8_t byte) { return {Code::unknownCommandAction, byte}; }
    static LumaroError malformedFrame() { return {Code::malformedFrame, 0}; }

    Code code() const { return code_; }
    int64_t value() const { return value_; }
    // "payloadTooShort(4)", for log lines and test output.
    std::string description() const;

    bool operator==(const LumaroError&) const = default;

private:
    LumaroError(Code code, int64_t value) : code_(code), value_(value) {}

    Code code_;
    int64_t value_;
};

// A decoded value or the reason it could not be decoded; the codec's readers return this
// instead of throwing.
template <class T>
class LumaroResult {
public:
    LumaroResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    LumaroResult(LumaroError error) : v_(std::in_place_index<1>, error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T* operator->() const { return &std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    const LumaroError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, LumaroError> v_;
};
