/*
 * Fixes the exact text the JSON encoder produces, byte for byte, for numbers, strings and
 * containers. Encoding yields an optional: a non-finite number makes it empty, while malformed
 * UTF-8 is repaired. The same rules hold for sorted and for insertion-ordered objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/JsonWriter.h"

namespace {

using nlohmann::json;

// The refusal marker is not valid JSON, so it cannot be mistaken for encoded output.
std::string encoded(const json& v) {
    auto text = platform::json::encode(v);
    return text ? *text : std::string("<refused>");
}

TEST(JsonWriterTest, NumbersAreWrittenAsThePlatformWritesThem) {
    struct Row {
        json value;
        const char* text;
    };
    // Whole doubles lose their fraction, so 100.0 becomes 100. Exponents appear from 1e16 upwards
    // and below 0.0001, with at least two digits, as in 1e-05.
    const Row rows[] = {
        {json(0), "0"},
        {json(255u), "255"},
        {json(-7), "-7"},
        {json(1700000000.0), "1700000000"},
        {json(1700000000.25), "1700000000.25"},
        {json(0.1), "0.1"},
        {json(-1.5), "-1.5"},
        {json(100.0), "100"},
        {json(0.0001), "0.0001"},
        {json(0.00001), "1e-05"},
        {json(0.000015), "1.5e-05"},
        {json(1e16), "1e+16"},
        {json(1.25e20), "1.25e+20"},
        {json(9007199254740991.0), "9007199254740991"},
        {json(0.0), "0"},
        {json(5e-324), "5e-324"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(encoded(r.value), r.text);
    }
}

TEST(JsonWriterTest, NonFiniteNumbersAreRefusedAnywhere) {
    EXPECT_FALSE(platform::json::encode(json(std::nan(""))));
    // One infinity inside a nested array refuses the entire document, not just that element.
    EXPECT_FALSE(platform::json::encode(json::object({{"a", {1, 2, INFINITY}}})));
    EXPECT_FALSE(platform::json::encode(json(-INFINITY)));
}

TEST(JsonWriterTest, StringsEscapeSlashAndControlsButNotUnicode) {
    EXPECT_EQ(encoded(json("a/b+c==")), R"("a\/b+c==")");
    EXPECT_EQ(encoded(json("q\"b\\")), R"("q\"b\\")");
    EXPECT_EQ(encoded(json("\b\f\n\r\t")), R"("\b\f\n\r\t")");
    EXPECT_EQ(encoded(json(std::string("\x01\x1f", 2))), R"("\u0001\u001f")");
    EXPECT_EQ(encoded(json("中文 ✓")), "\"中文 ✓\"");
    // DEL lies above the escaped control range, which ends at 0x1f, so it passes through raw.
    EXPECT_EQ(encoded(json("\x7f")), "\"\x7f\"");
    // Invalid UTF-8 is replaced rather than refused.
    EXPECT_EQ(encoded(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWriterTest, CompactStructures) {
    json v = json::object();
    v["k/ey"] = json::array({true, false, json::object(), json::array()});
    v["n"] = 1;
    EXPECT_EQ(encoded(v), R"({"k\/ey":[true,false,{},[]],"n":1})");
}

// Records in field order: members keep their insertion order, nested ones too, under the
// same text rules.
TEST(JsonWriterTest, OrderedObjectsKeepInsertionOrder) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["z"] = "a/b";
    v["a"] = nlohmann::ordered_json::object({{"y", 2.5}, {"b", nullptr}});
    v["m"] = nlohmann::ordered_json::array({1, -1, 1e16});
    EXPECT_EQ(platform::json::encode(v), R"({"z":"a\/b","a":{"y":2.5,"b":null},"m":[1,-1,1e+16]})");
    // The same value encoded a moment ago; the added NaN alone turns the result empty.
    v["m"].push_back(std::nan(""));
    EXPECT_EQ(platform::json::encode(v), std::nullopt);
}

}  // namespace
