/*
 * Checks the JSON form of a history manifest and the choice of entries to restore from it. The
 * entry tests write a manifest with jsonText, compare the exact text, and read it back with
 * fromJSONText, then feed in altered text to see what is ignored and what makes the read fail. The
 * manifest tests build entries in memory, pass a count limit and a byte limit to
 * entriesForRestore, and compare the ids that come back, in order. The tests share two small
 * helpers and no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "transfer/wire/TransferHistory.h"

namespace {

using Kind = TransferHistoryEntry::Kind;

// The initialiser is positional, so it must follow the member order of TransferHistoryEntry. The
// failed flag is not listed and keeps its default, and the entry counts as received because fromMe
// is false.
TransferHistoryEntry entry(std::string id, double at, Kind kind = Kind::text, int64_t bytes = 0) {
    return TransferHistoryEntry{std::move(id), false,        at,          kind, std::nullopt, "", "",
                                bytes,         std::nullopt, std::nullopt};
}

// Reducing the result to ids lets one comparison check both which entries were chosen and their
// order.
std::vector<std::string> ids(const std::vector<TransferHistoryEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(TransferHistoryEntryTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    const TransferHistoryEntry bare{"A",     true, 1700000000.5, Kind::file,   std::nullopt,
                                    "a.pdf", "",   12,           std::nullopt, std::nullopt};
    const auto text = TransferHistoryManifest{1, {bare}}.jsonText();
    ASSERT_TRUE(text);
    // Keys come out sorted, and the three absent optionals (text, payloadPath, source) have no key
    // at all, while the empty mime is still written as "".
    EXPECT_EQ(*text, R"({"entries":[{"at":1700000000.5,"bytes":12,"fromMe":true,"id":"A","kind":"file",)"
                     R"("mime":"","name":"a.pdf"}],"version":1})");
    EXPECT_EQ(TransferHistoryManifest::fromJSONText(*text), (TransferHistoryManifest{1, {bare}}));
    const std::string withNulls =
        R"({"version":1,"entries":[{"id":"A","fromMe":true,"at":1700000000.5,"kind":"file","name":"a.pdf",)"
        R"("mime":"","bytes":12,"text":null,"payloadPath":null,"source":null,"extra":[1]}]})";
    // An explicit null for an optional gives the same entry as leaving the key out, and the
    // unknown "extra" key is dropped, so this text equals the bare entry too.
    EXPECT_EQ(TransferHistoryManifest::fromJSONText(withNulls), (TransferHistoryManifest{1, {bare}}));

    const TransferHistoryEntry full{"B", false, 3, Kind::image, "t", "图片", "image/png", 9, "/p/b.png", "ipad"};
    const auto again = TransferHistoryManifest::fromJSONText(*TransferHistoryManifest{1, {full}}.jsonText());
    ASSERT_TRUE(again);
    // With every optional set and a name outside ASCII, equality here shows that no field is lost
    // on the way out and back.
    EXPECT_EQ(again->entries.at(0), full);
}

TEST(TransferHistoryEntryTest, AFailedWriteIsMarkedOnlyWhenItFailed) {
    TransferHistoryEntry failed{"F", false, 2, Kind::file, std::nullopt, "big.bin", "", 5, std::nullopt, "ipad"};
    failed.failed = true;
    const auto text = TransferHistoryManifest{1, {failed}}.jsonText();
    ASSERT_TRUE(text);
    // The "failed" key is written only when the flag is true; the bare entry in the test above has
    // the flag unset and its text has no such key.
    EXPECT_EQ(*text, R"({"entries":[{"at":2,"bytes":5,"failed":true,"fromMe":false,"id":"F","kind":"file",)"
                     R"("mime":"","name":"big.bin","source":"ipad"}],"version":1})");
    EXPECT_EQ(TransferHistoryManifest::fromJSONText(*text), (TransferHistoryManifest{1, {failed}}));
    // Anything but true is an extra key, ignored: the entry reads as received.
    for (const char* value : {"false", "null", "1", R"("yes")"}) {
        const std::string other = R"({"version":1,"entries":[{"id":"F","fromMe":false,"at":2,"kind":"file",)"
                                  R"("name":"big.bin","mime":"","bytes":5,"source":"ipad","failed":)" +
                                  std::string(value) + "}]}";
        const auto read = TransferHistoryManifest::fromJSONText(other);
        ASSERT_TRUE(read) << value;
        EXPECT_FALSE(read->entries.at(0).failed) << value;
    }
}

TEST(TransferHistoryEntryTest, BadEntriesFailTheWholeManifest) {
    const std::string good = R"({"id":"A","fromMe":false,"at":1,"kind":"text","name":"","mime":"","bytes":1})";
    // Puts a good entry in front of the one under test, so a refusal shows that one bad entry
    // rejects the whole manifest instead of being skipped.
    const auto manifest = [&](const std::string& second) {
        return R"({"version":1,"entries":[)" + good + "," + second + "]}";
    };
    // The control case: the same frame reads when the second entry is good. Both entries then
    // carry the id "A", so a repeated id is no reason to refuse.
    EXPECT_TRUE(TransferHistoryManifest::fromJSONText(manifest(good)));
    // Each object breaks one rule: an unknown kind, a fractional size, a number for a boolean, no
    // name, or an optional of the wrong type. An optional may be null or absent, but a value of
    // another type is an error. The last row is a string where an object belongs.
    const std::vector<std::string> bad = {
        R"({"id":"B","fromMe":false,"at":1,"kind":"video","name":"","mime":"","bytes":1})",
        R"({"id":"B","fromMe":false,"at":1,"kind":"text","name":"","mime":"","bytes":1.5})",
        R"({"id":"B","fromMe":0,"at":1,"kind":"text","name":"","mime":"","bytes":1})",
        R"({"id":"B","fromMe":false,"at":1,"kind":"text","mime":"","bytes":1})",
        R"({"id":"B","fromMe":false,"at":1,"kind":"text","name":"","mime":"","bytes":1,"text":5})",
        R"({"id":"B","fromMe":false,"at":1,"kind":"text","name":"","mime":"","bytes":1,"payloadPath":[]})",
        R"("B")",
    };
    for (const auto& entryText : bad) {
        EXPECT_FALSE(TransferHistoryManifest::fromJSONText(manifest(entryText))) << entryText;
    }
    EXPECT_FALSE(TransferHistoryManifest::fromJSONText(R"({"version":1})"));
    EXPECT_FALSE(TransferHistoryManifest::fromJSONText(R"({"entries":[]})"));
    // A higher version still reads and is handed back as 2, so the reader itself does not refuse
    // it.
    auto later = TransferHistoryManifest::fromJSONText(R"({"version":2,"entries":[]})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->version, 2);
}

TEST(TransferHistoryManifestTest, EntriesForRestore) {
    const int64_t most = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        std::vector<TransferHistoryEntry> entries;
        int64_t maxCount;
        int64_t maxBytes;
        std::vector<std::string> expected;
    };
    // Selection runs from the newest entry back, and the result is turned oldest first. Files of
    // 4, 4, 4 within 10 add up to 4, then 8; a third would make 12, so f1 stays out. The newest
    // file is taken even at 50 against 10, but the total is then over the limit and even the free
    // text t2 is left out. Two sizes of INT64_MAX must saturate: a wrapped sum would be negative
    // and seem to fit. Saturated, the total exceeds a limit of most - 1 but equals a limit of
    // most.
    const std::vector<Case> cases = {
        {"equal times at the cut keep the later written",
         {entry("old", 1), entry("first", 5), entry("second", 5), entry("new", 9)},
         2,
         most,
         {"second", "new"}},
        {"unsorted input comes back oldest first",
         {entry("c", 3), entry("a", 1), entry("b", 2)},
         5,
         most,
         {"a", "b", "c"}},
        {"a count of zero", {entry("a", 1)}, 0, most, {}},
        {"the newest file is taken however large",
         {entry("t1", 1), entry("t2", 2), entry("big", 3, Kind::file, 50)},
         5,
         10,
         {"big"}},
        {"files of 4, 4, 4 within 10",
         {entry("f1", 1, Kind::file, 4), entry("f2", 2, Kind::image, 4), entry("f3", 3, Kind::file, 4)},
         5,
         10,
         {"f2", "f3"}},
        {"texts cost nothing", {entry("t", 1, Kind::text, 1000), entry("f", 2, Kind::file, 10)}, 5, 10, {"t", "f"}},
        {"negative sizes cost nothing",
         {entry("n", 1, Kind::file, -5), entry("f", 2, Kind::file, 10)},
         5,
         10,
         {"n", "f"}},
        {"huge sizes saturate rather than wrap",
         {entry("a", 1, Kind::file, most), entry("b", 2, Kind::file, most), entry("c", 3, Kind::file, most)},
         5,
         most - 1,
         {"c"}},
        {"a saturated total still fits the largest limit",
         {entry("a", 1, Kind::file, most), entry("b", 2, Kind::file, most)},
         5,
         most,
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(TransferHistoryManifest{1, c.entries}.entriesForRestore(c.maxCount, c.maxBytes)), c.expected)
            << c.name;
    }
}

TEST(TransferHistoryManifestTest, RestoreTakesTheNewestHundredOfOneHundredFifty) {
    TransferHistoryManifest manifest;
    // Filled from 149 down to 0, with the time equal to the id, so the entries arrive newest first
    // and the result has to be reordered. The newest hundred are 50 to 149.
    for (int i = 149; i >= 0; --i) manifest.entries.push_back(entry(std::to_string(i), i));
    const auto chosen = manifest.entriesForRestore(100, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(chosen.size(), 100u);
    EXPECT_EQ(chosen.front().id, "50");
    EXPECT_EQ(chosen.back().id, "149");
}

}  // namespace
