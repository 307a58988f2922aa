/*
 * Formats a double in fixed notation through a stack buffer; text longer than 384 characters gives
 * an empty string.
 */
#include "platform/NumberText.h"

#include <array>
#include <charconv>

namespace platform {

std::string fixedText(double value, int decimals) {
    // Fits the largest double: 309 integer digits, sign, point and 73 decimals.
    std::array<char, 384> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return {};
    return std::string(buffer.data(), result.ptr);
}

}  // namespace platform
