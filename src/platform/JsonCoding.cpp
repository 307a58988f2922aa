/*
 * Parses JSON text and reads typed values by key, reporting every mismatch as an empty result. The
 * keyed getters go through member(), which folds a non-object and an absent key into one null
 * pointer, and then check the stored JSON type before they convert. Integers take one more step,
 * because the same number may be stored as signed, unsigned or floating.
 */
#include "platform/JsonCoding.h"

namespace platform::json {

namespace {

// The pointer looks into `object`, so it lasts only while that value lives and is not changed. A
// key holding JSON null still gives a pointer; the callers' type checks turn it down.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

// An integral double within [lo, hi], exactly.
template <class T>
std::optional<T> exactIntegral(double d) {
    // Turns away NaN, the infinities and fractions such as 2.5.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^63 and 2^64 are exact doubles; the comparisons keep the cast defined.
    constexpr double upper = std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0;
    constexpr double lower = std::is_signed_v<T> ? -9223372036854775808.0 : 0.0;
    // The upper bound is excluded because 2^63 is one more than int64_t holds, while -2^63 fits
    // exactly and is let in.
    if (d < lower || d >= upper) return std::nullopt;
    return static_cast<T>(d);
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
    // The last argument turns exceptions off, so bad text comes back as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> number(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<int64_t> int64(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    // This test comes first because is_number_integer() is also true for unsigned values. The
    // parser stores 42 as unsigned; a value above 2^63-1 is refused here instead of wrapping to a
    // negative.
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) return exactIntegral<int64_t>(v->get<double>());
    return std::nullopt;
}

std::optional<uint64_t> uint64(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // Only signed storage gets this far. Without the sign check, -1 would turn into 2^64-1.
    if (v->is_number_integer()) {
        int64_t i = v->get<int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<uint64_t>(i);
    }
    if (v->is_number_float()) return exactIntegral<uint64_t>(v->get<double>());
    return std::nullopt;
}

const Json* array(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

const Json* objectValue(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

std::optional<std::vector<std::string>> strings(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        // One element of another type drops the whole list; an empty array gives an empty list.
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace platform::json
