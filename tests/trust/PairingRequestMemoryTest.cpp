#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/PairingRequestMemory.h"

namespace {

using Kind = PairingRequestMemory::Kind;

TEST(PairingRequestMemory, RemembersEachKindPerAddressAndKeyForAMinute) {
    struct Row {
        const char* name;
        Kind kind;
        std::string address;
        std::string key;
        double after;
        bool recent;
    };
    const std::vector<Row> rows = {
        {"same address, within the minute", Kind::prompt, "10.0.0.2", "", 59.9, true},
        {"same address, at the minute", Kind::prompt, "10.0.0.2", "", 60, false},
        {"other address", Kind::prompt, "10.0.0.3", "", 1, false},
        {"unknown address is an address of its own", Kind::prompt, "", "", 1, false},
        {"another kind", Kind::greeting, "10.0.0.2", "", 1, false},
        {"refusal of the same key", Kind::refusal, "10.0.0.2", "AAAA", 30, true},
        {"refusal of another key", Kind::refusal, "10.0.0.2", "BBBB", 30, false},
        {"refusal of the key from another address", Kind::refusal, "10.0.0.3", "AAAA", 30, false},
        {"the clock reads before the entry", Kind::prompt, "10.0.0.2", "", -5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PairingRequestMemory memory;
        memory.note(Kind::prompt, "10.0.0.2", 100);
        memory.note(Kind::refusal, "10.0.0.2", "AAAA", 100);
        EXPECT_EQ(memory.recent(row.kind, row.address, row.key, 100 + row.after), row.recent);
    }
}

TEST(PairingRequestMemory, ANewNoteStartsTheMinuteAgain) {
    PairingRequestMemory memory;
    memory.note(Kind::prompt, "10.0.0.2", 0);
    memory.note(Kind::prompt, "10.0.0.2", 50);
    EXPECT_EQ(memory.size(Kind::prompt), 1u);
    EXPECT_TRUE(memory.recent(Kind::prompt, "10.0.0.2", 100));
    EXPECT_FALSE(memory.recent(Kind::prompt, "10.0.0.2", 110));
    EXPECT_EQ(memory.size(Kind::prompt), 0u) << "forgotten, not only ignored";
}

TEST(PairingRequestMemory, BoundedInEntriesTheOldestGoingFirst) {
    PairingRequestMemory memory;
    const size_t n = PairingRequestMemory::kMaxEntries;
    for (size_t i = 0; i <= n; ++i) memory.note(Kind::refusal, "10.0.0." + std::to_string(i), "K", double(i) * 0.01);
    EXPECT_EQ(memory.size(Kind::refusal), n);
    EXPECT_FALSE(memory.recent(Kind::refusal, "10.0.0.0", "K", 1));
    EXPECT_TRUE(memory.recent(Kind::refusal, "10.0.0.1", "K", 1));
    EXPECT_TRUE(memory.recent(Kind::refusal, "10.0.0." + std::to_string(n), "K", 1));
    // One kind filling up leaves the others alone.
    memory.note(Kind::prompt, "10.0.0.0", 1);
    for (size_t i = 0; i < 3 * n; ++i) memory.note(Kind::greeting, "g" + std::to_string(i), 1);
    EXPECT_TRUE(memory.recent(Kind::prompt, "10.0.0.0", 2));
    EXPECT_EQ(memory.size(Kind::greeting), n);
}

}  // namespace
