#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

// Standard Base64 with padding, as the platform's JSON coder writes byte strings.
std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }
// Strict: no white space, length a multiple of 4, padding only at the end.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace platform
