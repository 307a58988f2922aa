#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// JSON read as the platform's decoder does it, without exceptions: strict typed reads of one
// key (the writer is JsonWriter.h). A record reader fails as a whole when any required key is
// missing, null or of another type, so each getter gives nothing for all of those.
namespace platform::json {

using Json = nlohmann::json;

// Nothing for text that is not one JSON value (or holds invalid UTF-8).
std::optional<Json> parse(std::string_view text);
// Like `parse`, but only an object is accepted.
std::optional<Json> parseObject(std::string_view text);

std::optional<std::string> string(const Json& object, std::string_view key);
std::optional<bool> boolean(const Json& object, std::string_view key);
// Any JSON number, as a double.
std::optional<double> number(const Json& object, std::string_view key);
// An integral number that fits: a number with a fractional part, or one out of range, gives
// nothing. 3.0 and 3e0 count as 3, as the platform's decoder reads them.
std::optional<int64_t> int64(const Json& object, std::string_view key);
std::optional<uint64_t> uint64(const Json& object, std::string_view key);

template <class T>
std::optional<T> integer(const Json& object, std::string_view key) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if constexpr (std::is_signed_v<T>) {
        auto v = int64(object, key);
        if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(*v);
    } else {
        auto v = uint64(object, key);
        if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(*v);
    }
}

// One record from JSON text: the text must be one object, which `Record::fromJSON` reads.
template <class Record>
std::optional<Record> readRecord(std::string_view text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    return Record::fromJSON(*object);
}

// The value under `key` when it is present and of the wanted JSON type.
const Json* array(const Json& object, std::string_view key);
const Json* objectValue(const Json& object, std::string_view key);

// `value` as a list of texts; nothing unless it is an array of texts only.
std::optional<std::vector<std::string>> strings(const Json& value);

}  // namespace platform::json
