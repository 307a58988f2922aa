/*
 * Writes a JSON tree as compact text by walking it recursively and appending to one string.
 * Strings and floating numbers have helpers of their own, since their form differs from what the
 * library prints. A value that cannot be written stops the walk, and encode() then drops the
 * partial text. Both encode() overloads share the walk, so member order is simply the iteration
 * order of the object type passed in.
 */
#include "platform/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace platform::json {
namespace {

// The dumped text already carries its quotes. Going byte by byte is fine for UTF-8, as no byte of
// a multibyte character equals '/'.
void appendString(const std::string& s, std::string& out) {
    // nlohmann's escaping matches the platform's except for the slash.
    const std::string quoted = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (char c : quoted) {
        if (c == '/') out += '\\';
        out += c;
    }
}

// Shortest digits that read back to the same double, laid out as the platform does.
void appendDouble(double d, std::string& out) {
    // Zero is handled apart to keep its sign: -0.0 becomes "-0".
    if (d == 0) {
        out += std::signbit(d) ? "-0" : "0";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that round-trip. The scientific form
    // separates digits from scale: 1234.5 gives "1.2345e+03", hence digits "12345" and exponent 3.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (negative) out += '-';
    const double magnitude = std::fabs(d);
    // Exponent form, with a point only when a second digit follows and the exponent padded to two
    // digits: 0.000015 becomes "1.5e-05".
    if (magnitude < 1e-4 || magnitude >= 9007199254740992.0) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int a = std::abs(exponent);
        if (a < 10) out += '0';
        out += std::to_string(a);
        return;
    }
    // Below one, the zeros after the point number one less than the exponent's size: 0.00123 has
    // digits "123" and exponent -3, so two zeros go in.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    // A whole number gets its trailing zeros back: 1200 has digits "12" and exponent 3, so four
    // integer digits are due and two zeros are added.
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
        return;
    }
    // The point falls inside the digits: 1234.5 takes four digits before it and "5" after.
    out.append(digits, 0, intDigits);
    out += '.';
    out.append(digits, intDigits);
}

// Returns false as soon as a nested value fails, leaving `out` half written. Recursion goes as
// deep as the value is nested.
template <class Json>
bool append(const Json& v, std::string& out) {
    using value_t = nlohmann::json::value_t;
    switch (v.type()) {
        case value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                appendString(it.key(), out);
                out += ':';
                if (!append(it.value(), out)) return false;
            }
            out += '}';
            return true;
        }
        case value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                if (!append(element, out)) return false;
            }
            out += ']';
            return true;
        }
        case value_t::string:
            appendString(v.template get_ref<const std::string&>(), out);
            return true;
        case value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            return true;
        case value_t::number_integer:
            out += std::to_string(v.template get<int64_t>());
            return true;
        case value_t::number_unsigned:
            out += std::to_string(v.template get<uint64_t>());
            return true;
        case value_t::number_float: {
            const double d = v.template get<double>();
            if (!std::isfinite(d)) return false;
            appendDouble(d, out);
            return true;
        }
        case value_t::binary:
            // Byte strings are put in as Base64 text by the records; raw binary has no JSON form.
            return false;
        case value_t::null:
        case value_t::discarded:
            out += "null";
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> encode(const nlohmann::json& value) {
    std::string out;
    if (!append(value, out)) return std::nullopt;
    return out;
}

std::optional<std::string> encode(const nlohmann::ordered_json& value) {
    std::string out;
    if (!append(value, out)) return std::nullopt;
    return out;
}

}  // namespace platform::json
