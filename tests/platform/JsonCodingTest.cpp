/*
 * Pins down how JSON text is parsed and how typed values are read out of it without exceptions.
 * Text first becomes a value through parse or parseObject, then readers fetch a member by key and
 * report a missing key or a wrong type as an empty result. No reader converts between kinds,
 * except that a number may be written in any form that denotes the wanted integer.
 */
#include <gtest/gtest.h>

#include "platform/JsonCoding.h"

namespace {

namespace json = platform::json;
using json::Json;

// Dereferences the parse result unchecked, so the text passed here must be a valid JSON object.
Json object(const char* text) { return *json::parseObject(text); }

TEST(JsonCodingTest, ParseWithoutExceptions) {
    EXPECT_TRUE(json::parse("[1]"));
    EXPECT_TRUE(json::parse("2"));
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{"));
    // Text left over after the first complete value fails the whole parse.
    EXPECT_FALSE(json::parse("{} {}"));
    EXPECT_FALSE(json::parse("\"\xC3\x28\""));  // invalid UTF-8
    EXPECT_FALSE(json::parse(R"("\ud800")"));   // lone surrogate
    EXPECT_FALSE(json::parseObject("[]"));
    EXPECT_TRUE(json::parseObject(R"( {"a":1} )"));
}

TEST(JsonCodingTest, IntegersMustBeIntegralAndFit) {
    struct Row {
        const char* value;
        std::optional<int64_t> asInt64;
        std::optional<uint64_t> asUInt64;
        std::optional<uint8_t> asUInt8;
    };
    // The spelling does not matter, only the value: 3.0 and 3e0 read as 3, while 3.5 is refused
    // rather than truncated. 9223372036854775808 is one past INT64_MAX, so only the unsigned
    // reader takes it, and 18446744073709551616 is 2^64, one past what uint64_t holds.
    const Row rows[] = {
        {"3", 3, 3u, 3},
        {"3.0", 3, 3u, 3},
        {"3e0", 3, 3u, 3},
        {"3.5", std::nullopt, std::nullopt, std::nullopt},
        {"-1", -1, std::nullopt, std::nullopt},
        {"256", 256, 256u, std::nullopt},
        {"9223372036854775807", INT64_MAX, 9223372036854775807u, std::nullopt},
        {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt, std::nullopt},
        {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const Json o = object((std::string(R"({"k":)") + row.value + "}").c_str());
        EXPECT_EQ(json::int64(o, "k"), row.asInt64) << row.value;
        EXPECT_EQ(json::uint64(o, "k"), row.asUInt64) << row.value;
        EXPECT_EQ(json::integer<uint8_t>(o, "k"), row.asUInt8) << row.value;
    }
    // The lower bound is inclusive: -32768 fits int16_t and one less does not.
    EXPECT_EQ(json::integer<int16_t>(object(R"({"k":-32769})"), "k"), std::nullopt);
    EXPECT_EQ(json::integer<int16_t>(object(R"({"k":-32768})"), "k"), int16_t{-32768});
}

TEST(JsonCodingTest, OtherTypesAreStrict) {
    const Json o = object(R"({"s":"x","b":true,"n":1,"f":1.5,"z":null,"a":[],"o":{}})");
    EXPECT_EQ(json::string(o, "s"), "x");
    EXPECT_EQ(json::string(o, "n"), std::nullopt);
    EXPECT_EQ(json::string(o, "z"), std::nullopt);
    EXPECT_EQ(json::string(o, "missing"), std::nullopt);
    EXPECT_EQ(json::boolean(o, "b"), true);
    EXPECT_EQ(json::boolean(o, "n"), std::nullopt);
    EXPECT_EQ(json::number(o, "n"), 1.0);
    EXPECT_EQ(json::number(o, "f"), 1.5);
    EXPECT_EQ(json::number(o, "s"), std::nullopt);
    // Containers come back as pointers, so a mismatch is nullptr here instead of nullopt.
    EXPECT_NE(json::array(o, "a"), nullptr);
    EXPECT_EQ(json::array(o, "o"), nullptr);
    EXPECT_NE(json::objectValue(o, "o"), nullptr);
    EXPECT_EQ(json::objectValue(o, "a"), nullptr);
    // A value that is not an object has no keys.
    EXPECT_EQ(json::string(Json::array({"s"}), "s"), std::nullopt);
}

TEST(JsonCodingTest, StringsAreAnArrayOfTextsOnly) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(json::strings(*json::parse(R"(["a","b"])")), (Texts{"a", "b"}));
    // An empty array is a valid empty list, distinct from the nullopt that a wrong shape gives.
    // One element that is not a string rejects the whole array.
    EXPECT_EQ(json::strings(*json::parse("[]")), Texts{});
    EXPECT_EQ(json::strings(*json::parse(R"(["a",1])")), std::nullopt);
    EXPECT_EQ(json::strings(*json::parse(R"(["a",null])")), std::nullopt);
    EXPECT_EQ(json::strings(*json::parse(R"("a")")), std::nullopt);
    EXPECT_EQ(json::strings(*json::parse(R"({"0":"a"})")), std::nullopt);
}

}  // namespace
