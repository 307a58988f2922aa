#pragma once

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

// Enumerations with a fixed raw value (the byte on the wire or the number in JSON). Each one
// lists its cases once by specialising EnumCases; lookup by raw value and `allCases` follow
// from that list, so a raw value without a case gives nothing.
namespace platform {

template <class E>
struct EnumCases;  // static constexpr std::array<E, N> values{...}; in raw-value order

template <class E>
constexpr const auto& allCases() {
    return EnumCases<E>::values;
}

template <class E>
constexpr std::underlying_type_t<E> rawValue(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

template <class E, class Raw>
constexpr std::optional<E> fromRaw(Raw raw) {
    static_assert(std::is_integral_v<Raw>);
    for (E value : allCases<E>()) {
        if (std::cmp_equal(raw, rawValue(value))) return value;
    }
    return std::nullopt;
}

}  // namespace platform
