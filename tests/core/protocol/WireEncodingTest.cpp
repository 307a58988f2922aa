/*
 * Checks the wire functions from both sides: what the appenders write into a ByteWriter byte for
 * byte, and what the readers make of whole, cut-off or invalid payloads. Multi-byte numbers are
 * big-endian throughout, and lengths count bytes, not characters. Readers of string lists and
 * plain integers carry on with whatever they could read, while the JSON block reader returns an
 * error. The text tests cover UTF-8 repair and decimal parsing, which work on text alone and need
 * no writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/protocol/WireEncoding.h"
#include "platform/UnicodeText.h"

namespace {

// Uses a fresh writer for each call, so byte 0 of the result is the list's count and byte 1 starts
// the first length field.
Bytes written(const std::vector<std::string>& strings) {
    ByteWriter w;
    wire::appendStringList(strings, w);
    return std::move(w).bytes();
}

TEST(WireEncodingTest, TenthsRoundHalfAwayFromZeroAndClamp) {
    struct Row {
        double value;
        int16_t expected;
    };
    const Row rows[] = {
        {21.5, 215}, {-3.25, -33}, {4000.0, 32767}, {3276.75, 32767},  {-3276.9, -32768},   {0.05, 1},
        {-0.05, -1}, {0.0, 0},     {NAN, 0},        {INFINITY, 32767}, {-INFINITY, -32768},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wire::tenths(r.value), r.expected) << r.value;
    }
    ByteWriter w;
    // -21.5 is -215 tenths. In two's complement that is 65536 - 215 = 65321, or 0xFF29, with the
    // high byte first.
    wire::appendTenths(-21.5, w);
    EXPECT_EQ(w.bytes(), (Bytes{0xFF, 0x29}));
    const Bytes stored{0xFF, 0x29};
    EXPECT_DOUBLE_EQ(wire::readTenths(stored, 0), -21.5);
}

// A list is one count byte, then for each string a two-byte length and its bytes. An empty string
// still takes its two zero length bytes, so it survives the trip as an item.
TEST(WireEncodingTest, StringListBytes) {
    EXPECT_EQ(written({}), (Bytes{0x00}));
    EXPECT_EQ(written({"ab", ""}), (Bytes{0x02, 0x00, 0x02, 'a', 'b', 0x00, 0x00}));
    // One character, but the length field says 3, because it counts UTF-8 bytes.
    EXPECT_EQ(written({"\xE4\xB8\xAD"}), (Bytes{0x01, 0x00, 0x03, 0xE4, 0xB8, 0xAD}));
}

// The count is a single byte, so 255 strings are the most it can announce; the 45 after that are
// dropped.
TEST(WireEncodingTest, StringListKeepsFirst255Strings) {
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(std::to_string(i));
    const Bytes bytes = written(many);
    // Stops here on a wrong count, since the checks on the read list below would then mean little.
    ASSERT_EQ(bytes[0], 255);
    const auto read = wire::readStringListEnding(bytes, 0);
    ASSERT_EQ(read.items.size(), 255u);
    EXPECT_EQ(read.items.back(), "254");
    // The reader ends exactly at the last byte, so nothing of the dropped strings was written
    // behind the counted ones.
    EXPECT_EQ(read.end, bytes.size());
}

// A two-byte length can say at most 65,535. A longer string loses a quarter of its characters,
// again and again until it fits, so the result may be well below the limit.
TEST(WireEncodingTest, OverlongStringsAreCutByWholeCharacters) {
    // 70,000 one-byte characters lose a quarter once.
    EXPECT_EQ(wire::cutToWireLength(std::string(70'000, 'a')).size(), 52'500u);
    // 30,000 three-byte characters (90,000 bytes): 22,500 after one cut (67,500 bytes),
    // 16,875 after the second.
    std::string han;
    for (int i = 0; i < 30'000; ++i) han += "\xE6\xB1\x89";
    EXPECT_EQ(wire::cutToWireLength(han).size(), 16'875u * 3);
    // A letter with combining marks is one character and never split.
    std::string clusters;
    // Each cluster is an "e" and a two-byte accent, 3 bytes in all, making 75,000. One cut leaves
    // 18,750 clusters, or 56,250 bytes.
    for (int i = 0; i < 25'000; ++i) clusters += "e\xCC\x81";
    const std::string cut = wire::cutToWireLength(clusters);
    EXPECT_EQ(cut.size(), 18'750u * 3);
    // Three huge characters lose one at a time.
    std::string giant = "e";
    for (int i = 0; i < 15'000; ++i) giant += "\xCC\x81";  // 30,001 bytes, one character
    // 90,003 bytes: one dropped gives 60,002, still too long, so a second goes.
    EXPECT_EQ(wire::cutToWireLength(giant + giant + giant).size(), giant.size());
    // Already within the limit, so it comes back whole.
    EXPECT_EQ(wire::cutToWireLength(std::string(60'000, 'b')).size(), 60'000u);

    // The list writer applies the same cut by itself. The 3 extra bytes are the count and the
    // length field, and that field holds the length after the cut.
    const Bytes bytes = written({std::string(70'000, 'a')});
    EXPECT_EQ(bytes.size(), 3u + 52'500u);
    EXPECT_EQ(wire::readUInt16(bytes, 1), 52'500);
}

// A damaged list never fails: the reader returns the strings it got and the offset where it
// stopped. A lone byte of a length field is not consumed (end 4), but a complete length field is,
// even when its text runs past the data (end 6). An offset beyond the payload comes back
// unchanged.
TEST(WireEncodingTest, StringListReadingIsLenient) {
    struct Row {
        const char* name;
        Bytes payload;
        size_t offset;
        std::vector<std::string> items;
        size_t end;
    };
    const std::vector<Row> rows = {
        {"at end", {0x01}, 1, {}, 1},
        {"past end", {}, 3, {}, 3},
        {"zero count", {0x00, 0x09}, 0, {}, 1},
        {"complete", {0x02, 0x00, 0x01, 'a', 0x00, 0x01, 'b', 0x7F}, 0, {"a", "b"}, 7},
        // The second string is not UTF-8: left out, reading goes on.
        {"invalid utf8 skipped", {0x03, 0x00, 0x01, 'a', 0x00, 0x02, 0xC3, 0x28, 0x00, 0x01, 'c'}, 0, {"a", "c"}, 11},
        // Count says 3, data ends after the first.
        {"short list", {0x03, 0x00, 0x01, 'a'}, 0, {"a"}, 4},
        {"half length field", {0x02, 0x00, 0x01, 'a', 0x00}, 0, {"a"}, 4},
        {"length beyond end", {0x02, 0x00, 0x01, 'a', 0x00, 0x09, 'x'}, 0, {"a"}, 6},
        {"at offset", {0xEE, 0x01, 0x00, 0x00}, 1, {""}, 4},
    };
    for (const Row& r : rows) {
        const auto read = wire::readStringListEnding(r.payload, r.offset);
        EXPECT_EQ(read.items, r.items) << r.name;
        EXPECT_EQ(read.end, r.end) << r.name;
    }
}

// The block is a four-byte length followed by the text. Both ways of falling short report the size
// of the payload that was given, not the number of bytes wanted.
TEST(WireEncodingTest, JsonBlockNeedsItsLengthAndText) {
    const Bytes ok{0x00, 0x00, 0x00, 0x02, '{', '}', 0xAA};
    const auto read = wire::readJsonBlock(ok);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->text, "{}");
    // 4 length bytes and 2 of text; the 0xAA behind them is left for the caller.
    EXPECT_EQ(read->end, 6u);

    const Bytes shortLength{0x00, 0x00, 0x00};
    EXPECT_EQ(wire::readJsonBlock(shortLength).error(), LumaroError::payloadTooShort(3));
    const Bytes shortText{0x00, 0x00, 0x00, 0x05, '{', '}'};
    EXPECT_EQ(wire::readJsonBlock(shortText).error(), LumaroError::payloadTooShort(6));
    // The largest length there is. Added to the 4 header bytes in 32 bits it would wrap round to 3
    // and seem to fit in 6 bytes, so the bounds check must not overflow.
    const Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, '{', '}'};
    EXPECT_EQ(wire::readJsonBlock(huge).error(), LumaroError::payloadTooShort(6));
}

// Repair puts one U+FFFD in place of each maximal invalid piece. E6 B1 is a good start of a
// three-byte character and costs one mark, while in ED A0 80 no two bytes can begin a character,
// so each byte gets its own.
TEST(WireEncodingTest, Utf8ValidityAndRepair) {
    struct Row {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::vector<Row> rows = {
        {"plain", true, "plain"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, fffd + fffd},              // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},   // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE6\xB1", false, fffd},                     // truncated: one maximal subpart
        {"a\xE6\xB1" "b", false, "a" + fffd + "b"},
        {"\xFF", false, fffd},
    };
    // clang-format on
    for (const Row& r : rows) {
        const Bytes b(r.bytes.begin(), r.bytes.end());
        EXPECT_EQ(platform::isValidUTF8(b.data(), b.size()), r.valid) << r.bytes;
        EXPECT_EQ(wire::repairedUtf8(b), r.repaired) << r.bytes;
    }
}

// Accepts one optional sign and then at least one ASCII digit, with nothing before or after.
// Leading zeros are fine. INT64_MIN must parse although its magnitude is one more than INT64_MAX,
// so digits can't simply be gathered as a positive number and negated.
TEST(WireEncodingTest, DecimalIntegers) {
    struct Row {
        const char* text;
        std::optional<int64_t> value;
    };
    const Row rows[] = {
        {"0", 0},
        {"+7", 7},
        {"-0", 0},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
        {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const Row& r : rows) EXPECT_EQ(wire::decimalInteger(r.text), r.value) << r.text;
}

// A field that would cross the end reads as 0 instead of touching memory outside: two bytes at
// offset 2 of 3, or four bytes at offset 0. A caller can't tell this 0 from a stored one.
TEST(WireEncodingTest, IntegerReadersStayInsideThePayload) {
    const Bytes b{0x12, 0x34, 0x56};
    EXPECT_EQ(wire::readUInt16(b, 1), 0x3456);
    EXPECT_EQ(wire::readUInt16(b, 2), 0);
    EXPECT_EQ(wire::readUInt32(b, 0), 0u);
    EXPECT_EQ(wire::readInt16(b, 0), 0x1234);
}

}  // namespace
