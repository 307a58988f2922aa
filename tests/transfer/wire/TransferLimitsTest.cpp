/*
 * Checks the fixed transfer limits and three helpers: one guesses a MIME type from the first bytes
 * of a file, one maps a MIME type to a file extension, and one formats a byte count for display.
 * Each helper is run over a table of inputs and expected results, with rows on both sides of the
 * length and size boundaries. The tests are independent of each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "transfer/wire/TransferLimits.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace std::string_view_literals;

// Copies just the characters, with no terminating zero, so the length rows mean what they say:
// "PK" is two bytes.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An ISO media header: a box size, "ftyp" and the brand.
Bytes ftyp(std::string_view brand) {
    // The size field reads 0x18, or 24, though only the start of the box is built. The brand
    // begins at offset 8, so a four-letter brand gives exactly 12 bytes and "qt " only 11.
    Bytes head{0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p'};
    head.insert(head.end(), brand.begin(), brand.end());
    return head;
}

TEST(TransferLimitsTest, Constants) {
    // 49,152 is 48 × 1024 and 1,073,741,824 is 1024 cubed; SizeText below shows them as "48 KB"
    // and "1.0 GB".
    EXPECT_EQ(TransferLimits::chunkBytes, 49'152);
    EXPECT_EQ(TransferLimits::maxFileBytes, 1'073'741'824);
    EXPECT_EQ(TransferLimits::maxTextCharacters, 8'000);
    EXPECT_DOUBLE_EQ(TransferLimits::chunkInterval, 0.012);
}

TEST(TransferLimitsTest, SniffMime) {
    struct Row {
        Bytes head;
        const char* mime;
    };
    // Signatures are paired with near misses that are one byte short or one bit off. For MPEG
    // audio the second byte needs its top three bits set: 0xE0 is 11100000 and matches, 0xDF is
    // 11011111 and does not. An ftyp box with an unrecognised brand, even one that is not text,
    // counts as video/mp4.
    const std::vector<Row> rows{
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}, "image/png"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, "application/octet-stream"},  // 7 bytes
        {{0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
        {{0xFF, 0xD8, 0xFF}, "image/jpeg"},
        {ascii("GIF8"sv), "image/gif"},
        {ascii("GIF"sv), "application/octet-stream"},
        {ascii("RIFF\x10\x20\x30\x40WEBP"sv), "image/webp"},
        {ascii("RIFF\x10\x20\x30\x40WAVE"sv), "application/octet-stream"},
        {ascii("RIFF\x10\x20\x30\x40WEB"sv), "application/octet-stream"},  // 11 bytes
        {ascii("%PDF-1.7"sv), "application/pdf"},
        {ascii("%PD"sv), "application/octet-stream"},
        {ascii("PK\x03\x04"sv), "application/zip"},
        {ascii("PK"sv), "application/zip"},
        {ascii("ID3\x04"sv), "audio/mpeg"},
        {{0xFF, 0xFB, 0x90}, "audio/mpeg"},
        {{0xFF, 0xE0}, "audio/mpeg"},
        {{0xFF, 0xDF}, "application/octet-stream"},
        {ftyp("isom"), "video/mp4"},
        {ftyp("M4A "), "audio/mp4"},
        {ftyp("M4B "), "audio/mp4"},
        {ftyp("qt  "), "video/quicktime"},
        {Bytes{0, 0, 0, 0x14, 'f', 't', 'y', 'p', 0xFF, 0xFE, 0x00, 0x01}, "video/mp4"},
        {ftyp("qt "), "application/octet-stream"},  // 11 bytes
        {{'P'}, "application/octet-stream"},
        {{}, "application/octet-stream"},
        // Only the first 12 bytes count: a 13th byte does not make 12 become "more".
        {ftyp("M4A xyz"), "audio/mp4"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TransferLimits::sniffMime(row.head), row.mime) << ::testing::PrintToString(row.head);
    }
}

TEST(TransferLimitsTest, FileExtension) {
    struct Row {
        const char* mime;
        const char* extension;
    };
    // The lookup is exact: upper case, a trailing blank, the alias image/jpg and an empty type all
    // fall back to "dat".
    const Row rows[] = {
        {"image/png", "png"},       {"image/jpeg", "jpg"},
        {"image/gif", "gif"},       {"image/webp", "webp"},
        {"application/pdf", "pdf"}, {"application/zip", "zip"},
        {"text/plain", "txt"},      {"audio/mpeg", "mp3"},
        {"audio/mp4", "m4a"},       {"video/mp4", "mp4"},
        {"video/quicktime", "mov"}, {"IMAGE/JPEG", "dat"},
        {"image/jpg", "dat"},       {"", "dat"},
        {"image/png ", "dat"},
    };
    for (const Row& row : rows) EXPECT_EQ(TransferLimits::fileExtension(row.mime), row.extension);
}

TEST(TransferLimitsTest, SizeText) {
    struct Row {
        int64_t bytes;
        const char* text;
    };
    // The unit is picked from the byte count before rounding, so 1,048,575 is still in KB and
    // rounds up to "1024 KB". KB has no decimals (1,536 / 1024 = 1.5 gives "2 KB"), while MB and
    // GB have one. GB is the largest unit, and negative counts stay in bytes; INT64_MIN is
    // included because it cannot be negated in 64 bits.
    const Row rows[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1'023, "1023 B"},
        {1'024, "1 KB"},
        {1'536, "2 KB"},
        {49'152, "48 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1.0 MB"},
        {1'073'741'823, "1024.0 MB"},
        {1'073'741'824, "1.0 GB"},
        {5'000'000'000'000, "4656.6 GB"},
        {-7, "-7 B"},
        {INT64_MIN, "-9223372036854775808 B"},
    };
    for (const Row& row : rows) EXPECT_EQ(TransferLimits::sizeText(row.bytes), row.text) << row.bytes;
}

}  // namespace
