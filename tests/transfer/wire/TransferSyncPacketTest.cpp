/*
 * Checks the JSON form of the sync packet, which carries an operation, a newest time, a count and
 * a list of entries. A hand-written batch and the equal packet value serve as the reference: tests
 * compare the two, write and reread them, or alter one field and see whether the read still
 * succeeds. The rest covers times that cannot be written, the order of entries in comparisons, and
 * the fixed operation numbers and entry limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/JsonCoding.h"
#include "transfer/wire/TransferSyncPacket.h"

namespace {

using Json = nlohmann::json;

const std::string batchText = R"({"op":1,"newestAt":1700000100.5,"count":2,"entries":[)"
                              R"({"id":"A","at":1700000000,"source":"mac","text":"你好"},)"
                              R"({"id":"B","at":1700000100.5,"source":"ipad","text":"[图片]"}]})";

// The value form of batchText; change both together. One entry has a whole time and the other a
// fractional one, so both number forms are covered.
TransferSyncPacket batchPacket() {
    return TransferSyncPacket{TransferSyncOp::batch,
                              1700000100.5,
                              2,
                              {{"A", 1700000000, "mac", "你好"}, {"B", 1700000100.5, "ipad", "[图片]"}}};
}

TEST(TransferSyncPacketTest, HandWrittenBatchDecodesAndRoundTrips) {
    EXPECT_EQ(TransferSyncPacket::fromJSONText(batchText), batchPacket());
    auto text = batchPacket().jsonText();
    ASSERT_TRUE(text);
    // Keys are sorted inside each entry as well as in the outer object, while the entries keep
    // their list order.
    EXPECT_EQ(*text, R"({"count":2,"entries":[)"
                     R"({"at":1700000000,"id":"A","source":"mac","text":"你好"},)"
                     R"({"at":1700000100.5,"id":"B","source":"ipad","text":"[图片]"}],)"
                     R"("newestAt":1700000100.5,"op":1})");
    EXPECT_EQ(Json::parse(*text), Json::parse(batchText));
    EXPECT_EQ(TransferSyncPacket::fromJSONText(*text), batchPacket());
}

TEST(TransferSyncPacketTest, WantIsWrittenWithEmptyEntries) {
    // With no entries the list is still written as [], because the reader refuses a packet without
    // the "entries" key.
    const TransferSyncPacket want{TransferSyncOp::want, 1700000000.125, 0, {}};
    auto text = want.jsonText();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"count":0,"entries":[],"newestAt":1700000000.125,"op":2})");
    EXPECT_EQ(Json::parse(*text), Json::parse(R"({"op":2,"newestAt":1700000000.125,"count":0,"entries":[]})"));
    EXPECT_EQ(TransferSyncPacket::fromJSONText(*text), want);
}

TEST(TransferSyncPacketTest, StrictReading) {
    struct Row {
        const char* what;
        std::function<void(Json&)> change;
        bool reads;
    };
    // Reading checks that each field is present and has the right type, but not that fields agree:
    // a count of 7 over two entries reads, and so does op 0 with a batch's entries. Code that
    // relies on the count therefore has to look at the entries themselves. One bad entry refuses
    // the whole packet, and unknown keys are ignored at both levels.
    const std::vector<Row> rows{
        {"as written", [](Json&) {}, true},
        {"op 3", [](Json& j) { j["op"] = 3; }, false},
        {"op 0", [](Json& j) { j["op"] = 0; }, true},
        {"op text", [](Json& j) { j["op"] = "1"; }, false},
        {"no op", [](Json& j) { j.erase("op"); }, false},
        {"no newestAt", [](Json& j) { j.erase("newestAt"); }, false},
        {"no count", [](Json& j) { j.erase("count"); }, false},
        {"no entries", [](Json& j) { j.erase("entries"); }, false},
        {"null entries", [](Json& j) { j["entries"] = nullptr; }, false},
        {"entries an object", [](Json& j) { j["entries"] = Json::object(); }, false},
        {"count fractional", [](Json& j) { j["count"] = 2.5; }, false},
        {"count not what entries hold", [](Json& j) { j["count"] = 7; }, true},
        {"newestAt text", [](Json& j) { j["newestAt"] = "1"; }, false},
        {"entry without text", [](Json& j) { j["entries"][1].erase("text"); }, false},
        {"entry without id", [](Json& j) { j["entries"][0].erase("id"); }, false},
        {"entry at null", [](Json& j) { j["entries"][0]["at"] = nullptr; }, false},
        {"entry source a number", [](Json& j) { j["entries"][0]["source"] = 1; }, false},
        {"entry not an object", [](Json& j) { j["entries"][0] = "A"; }, false},
        {"extra keys",
         [](Json& j) {
             j["x"] = 1;
             j["entries"][0]["y"] = 2;
         },
         true},
    };
    for (const Row& row : rows) {
        // Parsed anew for every row, so changes do not add up. Each row then goes through both
        // entry points, the parsed object and its text, which must agree.
        Json object = Json::parse(batchText);
        row.change(object);
        EXPECT_EQ(TransferSyncPacket::fromJSON(object).has_value(), row.reads) << row.what;
        EXPECT_EQ(TransferSyncPacket::fromJSONText(object.dump()).has_value(), row.reads) << row.what;
    }
    EXPECT_FALSE(TransferSyncPacket::fromJSONText("[]"));
    EXPECT_FALSE(TransferSyncPacket::fromJSONText(""));
}

TEST(TransferSyncPacketTest, NonFiniteTimesAreNotWritten) {
    TransferSyncPacket packet = batchPacket();
    packet.newestAt = NAN;
    EXPECT_FALSE(packet.jsonText());
    // Restores the finite newestAt, so the second refusal can come only from the time inside an
    // entry.
    packet = batchPacket();
    packet.entries[1].at = INFINITY;
    EXPECT_FALSE(packet.jsonText());
}

TEST(TransferSyncPacketTest, EqualityComparesEntriesInOrder) {
    TransferSyncPacket swapped = batchPacket();
    // Count, newest time and the set of entries stay the same, so only the order can make the
    // packets unequal.
    std::swap(swapped.entries[0], swapped.entries[1]);
    EXPECT_NE(swapped, batchPacket());
}

TEST(TransferSyncPacketTest, OpRawValuesAndLimits) {
    // The numbers are the wire values of "op". 3 is the first one without an operation, which fits
    // the refused "op 3" row above.
    EXPECT_EQ(platform::rawValue(TransferSyncOp::state), 0);
    EXPECT_EQ(platform::rawValue(TransferSyncOp::batch), 1);
    EXPECT_EQ(platform::rawValue(TransferSyncOp::want), 2);
    EXPECT_EQ(platform::fromRaw<TransferSyncOp>(3), std::nullopt);
    EXPECT_EQ(TransferSyncLimits::maxEntries, 500);
}

}  // namespace
