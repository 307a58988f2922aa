#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace platform::plist {

// Property lists are carried as JSON values: dictionaries as objects, arrays, texts, booleans,
// integers (signed 64-bit), reals, data as JSON binary values and dates as reals (seconds
// since 2001-01-01).

// The largest property list `read` hands to the parser at all.
inline constexpr size_t kMaxReadBytes = 1u << 20;
// Containers nested deeper than this are refused, so that hostile input cannot exhaust the
// stack.
inline constexpr int kMaxDepth = 32;

// An XML property list (version 1.0) of `value`. Absent when the value holds something a
// property list cannot: null, a negative integer, a text with a NUL character.
std::optional<std::string> writeXml(const nlohmann::json& value);

// Reads an XML or binary property list. Absent when the bytes are more than `maxBytes`, are
// no property list, or nest deeper than `kMaxDepth`.
std::optional<nlohmann::json> read(std::span<const uint8_t> bytes, size_t maxBytes = kMaxReadBytes);

}  // namespace platform::plist
