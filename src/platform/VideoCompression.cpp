/*
 * Converts compressed video units between two framings, start codes (00 00 01) and four-byte
 * big-endian lengths. The split functions return spans into the caller's bytes, which must outlive
 * them; only the conversion copies.
 */
#include "platform/VideoCompression.h"

namespace platform {

std::vector<std::span<const uint8_t>> splitStartCodeUnits(std::span<const uint8_t> bytes) {
    // Positions where a start code begins and where its unit begins.
    std::vector<std::pair<size_t, size_t>> codes;
    const size_t n = bytes.size();
    for (size_t i = 0; i + 2 < n;) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // A zero just before the code belongs to it, not to the previous unit. In 00 00 00 01
            // 65 00 00 01 41 the codes begin at 0 and 5 and the units at 4 and 8, giving 65 and
            // 41.
            const size_t begin = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
            codes.emplace_back(begin, i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    std::vector<std::span<const uint8_t>> units;
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t from = codes[k].second;
        const size_t to = k + 1 < codes.size() ? codes[k + 1].first : n;
        // Codes back to back give no unit. Bytes ahead of the first code are dropped.
        if (to > from) units.push_back(bytes.subspan(from, to - from));
    }
    return units;
}

std::vector<uint8_t> startCodesToLengthPrefixed(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    // A three-byte code grows by one byte as a length; the spare room covers sixteen of those
    // before a reallocation.
    out.reserve(bytes.size() + 16);
    for (const auto unit : splitStartCodeUnits(bytes)) {
        const auto length = static_cast<uint32_t>(unit.size());
        out.push_back(static_cast<uint8_t>(length >> 24));
        out.push_back(static_cast<uint8_t>(length >> 16));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::optional<std::vector<std::span<const uint8_t>>> splitLengthPrefixedUnits(std::span<const uint8_t> bytes) {
    std::vector<std::span<const uint8_t>> units;
    size_t at = 0;
    while (at < bytes.size()) {
        // A cut-off length or unit rejects the whole input, while empty input gives an empty list.
        if (bytes.size() - at < 4) return std::nullopt;
        const size_t length = (size_t(bytes[at]) << 24) | (size_t(bytes[at + 1]) << 16) | (size_t(bytes[at + 2]) << 8) |
                              size_t(bytes[at + 3]);
        at += 4;
        // Comparing with what remains avoids a sum that could wrap. A zero length passes and
        // yields an empty unit.
        if (length > bytes.size() - at) return std::nullopt;
        units.push_back(bytes.subspan(at, length));
        at += length;
    }
    return units;
}

}  // namespace platform
