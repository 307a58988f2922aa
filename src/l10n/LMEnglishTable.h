#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

// The Chinese-to-English text map that LMText consults while English is in effect. A key is
// the Chinese text exactly as a caller passes it, placeholders included.
struct LMEnglishTable {
    struct Row {
        std::string_view key;
        std::string_view english;
    };

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using Map = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

    // Every insertion in its order, repeats included; a repeated key keeps its later value.
    static std::span<const Row> rows();
    // The finished map, built on first use and never changed afterwards.
    static const Map& shared();
};
