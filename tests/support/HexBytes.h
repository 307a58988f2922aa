#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// Bytes typed as hex text ("00ff10", or "00 FF 10": blanks are ignored), for hand-written
// expectations. A character that is no hex digit, or an odd number of digits, is a typing
// mistake in the test and throws.
inline std::vector<uint8_t> hexBytes(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c == ' ' || c == '\n') {
            continue;
        } else {
            throw std::invalid_argument("not a hex digit");
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}
