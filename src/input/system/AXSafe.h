/*
 * Wraps attribute reads so that callers get either the type they asked for or nothing. The typed
 * readers all go through `raw`, which drops failed reads, and then pick the matching alternative
 * of the variant. The reason for a failure is lost on the way, so a caller that needs the error
 * code must call `copyAttribute` itself.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/WindowAccessibility.h"

// Reads of one attribute as one expected type: any error code, a missing value or a value of
// another type is simply nothing (an empty list for `elements`). Logs nothing, keeps nothing.
namespace AXSafe {

// A value box: a point, a size or a rectangle.
using Value = std::variant<platform::Point, platform::Size, platform::Rect>;

inline std::optional<platform::AttributeValue> raw(platform::WindowAccessibility& ax,
                                                   platform::AccessibleElement element, std::string_view attribute) {
    auto read = ax.copyAttribute(element, attribute);
    if (read.error != platform::ax_error::success) return std::nullopt;
    return std::move(read.value);
}

inline std::optional<platform::AccessibleElement> element(platform::WindowAccessibility& ax,
                                                          platform::AccessibleElement of, std::string_view attribute) {
    const auto v = raw(ax, of, attribute);
    if (!v) return std::nullopt;
    // `get_if` gives null for another type, where `std::get` would throw.
    if (const auto* e = std::get_if<platform::AccessibleElement>(&*v)) return *e;
    return std::nullopt;
}

// Only the three geometric alternatives are repacked into the narrower `Value`; a string, an
// element or a list gives nothing.
inline std::optional<Value> value(platform::WindowAccessibility& ax, platform::AccessibleElement of,
                                  std::string_view attribute) {
    const auto v = raw(ax, of, attribute);
    if (!v) return std::nullopt;
    if (const auto* p = std::get_if<platform::Point>(&*v)) return Value{*p};
    if (const auto* s = std::get_if<platform::Size>(&*v)) return Value{*s};
    if (const auto* r = std::get_if<platform::Rect>(&*v)) return Value{*r};
    return std::nullopt;
}

inline std::optional<std::string> string(platform::WindowAccessibility& ax, platform::AccessibleElement of,
                                         std::string_view attribute) {
    auto v = raw(ax, of, attribute);
    if (!v) return std::nullopt;
    // `v` is not const here, so the text can be moved out instead of copied.
    if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
    return std::nullopt;
}

// An empty result may mean a failed read, another type or a list that is really empty; the caller
// cannot tell them apart.
inline std::vector<platform::AccessibleElement> elements(platform::WindowAccessibility& ax,
                                                         platform::AccessibleElement of, std::string_view attribute) {
    auto v = raw(ax, of, attribute);
    if (!v) return {};
    if (auto* list = std::get_if<std::vector<platform::AccessibleElement>>(&*v)) return std::move(*list);
    // A single element where a list was expected is returned as a list of one.
    if (const auto* e = std::get_if<platform::AccessibleElement>(&*v)) return {*e};
    return {};
}

}  // namespace AXSafe
