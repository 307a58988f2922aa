/*
 * Checks how a transfer packet header is read from and written to JSON. One file chunk exists
 * twice, as hand-written text and as a packet value, and most tests compare the two or alter one
 * of them. fromJSONText takes raw text and fromJSON an already parsed object; both return an empty
 * optional on bad input, as jsonText does for a time it cannot write. The remaining tests cover
 * the values derived from a packet and the numbers behind TransferOp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/JsonCoding.h"
#include "transfer/wire/TransferPacket.h"

namespace {

using Json = nlohmann::json;

// A file chunk as the tablet sends it, typed by hand.
const std::string chunkText = R"({"op":2,"id":"8F0C6A51-2B7E-4C0E-9D1A-3E5B7C9D0F12","senderName":"Ann’s iPad",)"
                              R"("source":"ipad","sentAt":1700000000.25,"text":"","fileName":"","mimeType":"",)"
                              R"("totalBytes":0,"offset":49152,"chunkBytes":49152})";

// Must stay equal to chunkText field by field, since the decoding and encoding tests compare
// against it. The time ends in .25, which a double holds exactly, so plain equality works.
TransferPacket chunkPacket() {
    return TransferPacket{TransferOp::fileChunk,
                          "8F0C6A51-2B7E-4C0E-9D1A-3E5B7C9D0F12",
                          "Ann’s iPad",
                          "ipad",
                          1700000000.25,
                          "",
                          "",
                          "",
                          0,
                          49152,
                          49152};
}

TEST(TransferPacketTest, HandWrittenHeaderDecodes) {
    EXPECT_EQ(TransferPacket::fromJSONText(chunkText), chunkPacket());
    // Key order and spacing carry no meaning.
    const std::string reordered =
        R"({ "chunkBytes" : 49152, "offset":49152, "totalBytes":0, "mimeType":"", "fileName":"",)"
        R"( "text":"", "sentAt":1700000000.25, "source":"ipad", "senderName":"Ann’s iPad",)"
        R"( "id":"8F0C6A51-2B7E-4C0E-9D1A-3E5B7C9D0F12", "op":2 })";
    EXPECT_EQ(TransferPacket::fromJSONText(reordered), chunkPacket());
}

TEST(TransferPacketTest, EncodesAllElevenKeys) {
    auto text = chunkPacket().jsonText();
    ASSERT_TRUE(text);
    // Byte for byte as the tablet's coder writes it: compact, keys in sorted order.
    EXPECT_EQ(*text, R"({"chunkBytes":49152,"fileName":"","id":"8F0C6A51-2B7E-4C0E-9D1A-3E5B7C9D0F12",)"
                     R"("mimeType":"","offset":49152,"op":2,"senderName":"Ann’s iPad",)"
                     R"("sentAt":1700000000.25,"source":"ipad","text":"","totalBytes":0})");
    auto parsed = platform::json::parseObject(*text);
    ASSERT_TRUE(parsed);
    // Comparing parsed objects ignores key order, so this holds although chunkText lists its keys
    // in another order than the writer.
    EXPECT_EQ(*parsed, Json::parse(chunkText));
    EXPECT_EQ(parsed->size(), 11u);
    EXPECT_NE(text->find(R"("op":2)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("text":"")"), std::string::npos) << *text;
    // Compact: the one blank is the one inside the sender's name.
    EXPECT_EQ(std::count(text->begin(), text->end(), ' '), 1) << *text;
    EXPECT_EQ(TransferPacket::fromJSONText(*text), chunkPacket());
}

TEST(TransferPacketTest, TextMessageRoundTripsWithNumberForms) {
    // The text holds a slash, quotes, a line break and an emoji, so it covers the characters that
    // need escaping as well as one that is written as plain UTF-8.
    TransferPacket packet{TransferOp::text, "id-1", "Mac", "mac", 1700000000, "a/b \"q\"\n😀", "", "", 0, 0, 0};
    auto text = packet.jsonText();
    ASSERT_TRUE(text);
    // The platform writer's forms: a whole time without fraction, "/" escaped.
    EXPECT_NE(text->find(R"("sentAt":1700000000,)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"(a\/b \"q\"\n😀)"), std::string::npos) << *text;
    EXPECT_EQ(TransferPacket::fromJSONText(*text), packet);
}

TEST(TransferPacketTest, NonFiniteTimeIsNotWritten) {
    TransferPacket packet = chunkPacket();
    // JSON has no form for NaN or infinity, so the writer gives back nothing instead of text that
    // no reader would accept.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        packet.sentAt = bad;
        EXPECT_FALSE(packet.jsonText());
    }
}

TEST(TransferPacketTest, EveryKeyIsRequired) {
    const Json valid = Json::parse(chunkText);
    // Walks over the keys of the valid header itself, so each one is tested without a second list.
    // Every variant starts from a fresh copy and so has a single defect. An empty string is a
    // valid value, but the key must still be there.
    for (const auto& [key, value] : valid.items()) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_FALSE(TransferPacket::fromJSON(missing)) << "without " << key;
        Json null = valid;
        null[key] = nullptr;
        EXPECT_FALSE(TransferPacket::fromJSON(null)) << key << " null";
        // A string where a number belongs, or the reverse.
        Json swapped = valid;
        swapped[key] = value.is_string() ? Json(0) : Json("0");
        EXPECT_FALSE(TransferPacket::fromJSON(swapped)) << key << " of the other type";
    }
}

TEST(TransferPacketTest, ValuesOutsideTheirRange) {
    struct Row {
        const char* key;
        Json value;
        bool reads;
    };
    // Integer fields accept a number by value, not by spelling: 2.0 and 1e3 read, 2.5 does not.
    // The upper bound is INT64_MAX; one more fails, and so does 1e19, although it is whole. The
    // boolean true is not taken as 1. An offset of -1 reads, so decoding does not check the sign,
    // and code using the offset cannot assume it is positive.
    const Row rows[] = {
        {"op", 3, true},
        {"op", 4, false},
        {"op", -1, false},
        {"op", 2.0, true},  // the platform's decoder takes an integral number
        {"op", 2.5, false},
        {"op", "2", false},
        {"op", true, false},
        {"offset", 1.5, false},
        {"offset", -1, true},
        {"totalBytes", 1e3, true},
        {"totalBytes", 9223372036854775807LL, true},
        {"totalBytes", 9223372036854775808ULL, false},
        {"chunkBytes", 1e19, false},
        {"sentAt", 0, true},
        {"sentAt", -12.5, true},
        {"sentAt", "1700000000", false},
        {"id", Json::array(), false},
        {"text", Json::object(), false},
    };
    for (const Row& row : rows) {
        Json object = Json::parse(chunkText);
        object[row.key] = row.value;
        EXPECT_EQ(TransferPacket::fromJSON(object).has_value(), row.reads) << row.key << " = " << row.value.dump();
    }
}

TEST(TransferPacketTest, TextThatIsNotOneObject) {
    // Some of these are valid JSON but not an object ("[]", "null", "2"); others are cut short,
    // have a second object after the first, or wrap the object in an array.
    for (const char* text : {"", "[]", "null", "2", "{", R"({"op":2} {})", "\xFF", R"([{"op":2}])"}) {
        EXPECT_FALSE(TransferPacket::fromJSONText(text)) << text;
    }
    std::string invalidUtf8 = chunkText;
    // 0xC3 opens a two-byte UTF-8 sequence and must be followed by a byte from 0x80 to 0xBF, which
    // 0x28 is not. The rest of the header stays valid, so only the encoding can cause the refusal.
    invalidUtf8.replace(invalidUtf8.find("Ann"), 3, "\xC3\x28n");
    EXPECT_FALSE(TransferPacket::fromJSONText(invalidUtf8));
}

TEST(TransferPacketTest, UnknownKeysAreIgnored) {
    Json object = Json::parse(chunkText);
    // An added key changes nothing in the decoded packet, so a sender may add fields without
    // breaking this reader.
    object["extra"] = Json::array({1, 2});
    EXPECT_EQ(TransferPacket::fromJSON(object), chunkPacket());
}

TEST(TransferPacketTest, DerivedValues) {
    TransferPacket packet = chunkPacket();
    // The type must start with "image/" in lower case: another case or a bare "image" without the
    // slash does not count.
    packet.mimeType = "image/png";
    EXPECT_TRUE(packet.isImage());
    packet.mimeType = "Image/png";
    EXPECT_FALSE(packet.isImage());
    packet.mimeType = "image";
    EXPECT_FALSE(packet.isImage());
    packet.totalBytes = 1'048'576;
    // The size comes from totalBytes; the chunkBytes of 49,152 in the same packet would give "48
    // KB".
    EXPECT_EQ(packet.sizeText(), "1.0 MB");
}

TEST(TransferPacketTest, OpRawValues) {
    // These numbers travel as "op" in the header, so renumbering the enum would change the meaning
    // of packets. 4 is the first value without an operation, in line with the refused "op" row
    // above.
    EXPECT_EQ(platform::rawValue(TransferOp::text), 0);
    EXPECT_EQ(platform::rawValue(TransferOp::fileBegin), 1);
    EXPECT_EQ(platform::rawValue(TransferOp::fileChunk), 2);
    EXPECT_EQ(platform::rawValue(TransferOp::fileEnd), 3);
    EXPECT_EQ(platform::fromRaw<TransferOp>(4), std::nullopt);
}

}  // namespace
