#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// JSON text as the platform's JSON coder writes it in its default settings, which is what the
// tablet expects byte for byte: compact; "/" escaped as "\/"; other escapes as usual (\" \\ \b
// \f \n \r \t, remaining control characters as \u00xx); non-ASCII written as UTF-8; integral
// doubles without ".0", exponent form (1e-05, 1e+16) outside [1e-4, 2^53).
namespace platform::json {

// Nothing when a number is not finite (the platform's encoder refuses those). Invalid UTF-8
// in a string is written as U+FFFD, since the platform's strings are always valid.
std::optional<std::string> encode(const nlohmann::json& value);
// The same text with the members of each object in the order they were inserted, for records
// whose keys the platform writes in field order.
std::optional<std::string> encode(const nlohmann::ordered_json& value);

}  // namespace platform::json
