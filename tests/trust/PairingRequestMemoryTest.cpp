/*
 * Drives PairingRequestMemory with clock readings passed in as plain seconds, so a minute goes by
 * without waiting. An entry goes in through note() under a kind, an address and, where given, a
 * key, and is looked up through recent(), recentBesides(), sinceKey() or sinceAddress(). Lookups
 * are more than reads: one that comes after an entry's time is up also drops it, as the size
 * checks show. Each test, and each table row, therefore starts with a memory of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/PairingRequestMemory.h"

namespace {

using Kind = PairingRequestMemory::Kind;

// Both notes are made at 100 in each row, a prompt without a key and a refusal with key AAAA, so a
// row differs from them in just one respect at a time.
TEST(PairingRequestMemory, RemembersEachKindPerAddressAndKeyForAMinute) {
    struct Row {
        const char* name;
        Kind kind;
        std::string address;
        std::string key;
        // Seconds from the note at 100. The end of the minute is exclusive: 59.9 asks at 159.9 and
        // still finds the entry, 60 asks at 160 and does not. A reading of 95, before the note,
        // does not count as recent either.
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
        // A new memory per row, since a lookup past the minute would remove the entry that the
        // following rows rely on.
        PairingRequestMemory memory;
        ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.2", 100));
        ASSERT_TRUE(memory.note(Kind::refusal, "10.0.0.2", "AAAA", 100));
        EXPECT_EQ(memory.recent(row.kind, row.address, row.key, 100 + row.after), row.recent);
    }
}

// A prompt is kept with the key that asked: it holds back another key asking from its address
// for a minute, never the key itself.
TEST(PairingRequestMemory, APromptHoldsBackOnlyOtherKeysFromItsAddress) {
    struct Row {
        const char* name;
        std::string address;
        std::string key;
        double after;
        bool heldBack;
    };
    const std::vector<Row> rows = {
        {"another key, same address", "10.0.0.2", "BBBB", 30, true},
        {"its own key", "10.0.0.2", "AAAA", 30, false},
        {"another key, other address", "10.0.0.3", "BBBB", 30, false},
        {"another key, after the minute", "10.0.0.2", "BBBB", 60, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PairingRequestMemory memory;
        ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.2", "AAAA", 100));
        // The noted prompt came from AAAA at 100. BBBB asking at 130 from the same address is held
        // back, AAAA at 130 is not, and at 160 the minute is over for BBBB too.
        EXPECT_EQ(memory.recentBesides(Kind::prompt, row.address, row.key, 100 + row.after), row.heldBack);
    }
}

TEST(PairingRequestMemory, ANewNoteStartsTheMinuteAgain) {
    PairingRequestMemory memory;
    ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.2", 0));
    // The second note replaces the first one's time instead of adding an entry. At 100 the entry
    // is thus 50 seconds old, though the first note is 100 seconds back, and at 110 it is exactly
    // 60 and gone.
    ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.2", 50));
    EXPECT_EQ(memory.size(Kind::prompt), 1u);
    EXPECT_TRUE(memory.recent(Kind::prompt, "10.0.0.2", 100));
    EXPECT_FALSE(memory.recent(Kind::prompt, "10.0.0.2", 110));
    EXPECT_EQ(memory.size(Kind::prompt), 0u) << "forgotten, not only ignored";
}

// Full of entries inside their minute, a kind refuses a new one and keeps every one it holds: an
// address is never forgotten inside its minute to make room.
TEST(PairingRequestMemory, FullItRefusesNewEntriesAndForgetsNoneInsideTheirMinute) {
    PairingRequestMemory memory;
    const size_t n = PairingRequestMemory::kMaxEntries;
    for (size_t i = 0; i < n; ++i) {
        // Each address differs, so each note takes a place of its own, and the times lie 0.01 s
        // apart so that the entries run out one after another.
        ASSERT_TRUE(memory.note(Kind::refusal, "10.0.0." + std::to_string(i), "K", double(i) * 0.01));
    }
    EXPECT_FALSE(memory.note(Kind::refusal, "10.0.1.0", "K", 10));
    EXPECT_EQ(memory.size(Kind::refusal), n);
    EXPECT_TRUE(memory.recent(Kind::refusal, "10.0.0.0", "K", 10)) << "the oldest is still inside its minute";
    EXPECT_FALSE(memory.recent(Kind::refusal, "10.0.1.0", "K", 10));
    EXPECT_TRUE(memory.note(Kind::refusal, "10.0.0.5", "K", 20)) << "renewing one takes no room";
    // One kind filling up leaves the others alone.
    EXPECT_TRUE(memory.note(Kind::prompt, "10.0.0.0", 20));
    // Once the first ones' minute is over there is room again.
    EXPECT_TRUE(memory.note(Kind::refusal, "10.0.1.0", "K", 60.005));
    // At 60.005 the entry noted at 0 is over its minute, while the next one, noted at 0.01, is
    // 59.995 seconds old and stays. That single freed place is what the new address took.
    EXPECT_FALSE(memory.recent(Kind::refusal, "10.0.0.0", "K", 60.005));
}

// A lapse is kept two minutes, and found by its key from any address or by its address with any
// key, the latest one counting.
TEST(PairingRequestMemory, ALapseIsKeptTwoMinutesAndFoundByKeyOrByAddress) {
    PairingRequestMemory memory;
    ASSERT_TRUE(memory.note(Kind::lapse, "10.0.0.2", "AAAA", 100));
    ASSERT_TRUE(memory.note(Kind::lapse, "10.0.0.3", "AAAA", 130));
    // Two lapses carry AAAA, at 100 and at 130. By key the later one counts, 150 - 130 = 20, while
    // by address the first is still found with 150 - 100 = 50.
    EXPECT_EQ(memory.sinceKey(Kind::lapse, "AAAA", 150), 20.0);
    EXPECT_EQ(memory.sinceAddress(Kind::lapse, "10.0.0.2", 150), 50.0);
    EXPECT_FALSE(memory.sinceKey(Kind::lapse, "BBBB", 150));
    EXPECT_FALSE(memory.sinceAddress(Kind::lapse, "10.0.0.4", 150));
    EXPECT_FALSE(memory.sinceKey(Kind::refusal, "AAAA", 150)) << "another kind";
    // The two minutes end exclusively as well: 119.9 seconds after the note the lapse is found, at
    // exactly 120 it is not.
    EXPECT_EQ(memory.sinceAddress(Kind::lapse, "10.0.0.2", 219.9).has_value(), true);
    EXPECT_FALSE(memory.sinceAddress(Kind::lapse, "10.0.0.2", 220)) << "past two minutes";
    EXPECT_EQ(memory.sinceKey(Kind::lapse, "AAAA", 220), 90.0) << "the later one is still kept";
    EXPECT_EQ(memory.size(Kind::lapse), 1u);
}

TEST(PairingRequestMemory, AForgottenEntryLeavesTheOthers) {
    PairingRequestMemory memory;
    ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.2", "AAAA", 0));
    ASSERT_TRUE(memory.note(Kind::prompt, "10.0.0.3", 0));
    ASSERT_TRUE(memory.note(Kind::refusal, "10.0.0.2", "K", 0));
    // Forgetting takes a kind and an address but no key, so it removes the prompt that was noted
    // with AAAA. The prompt of the other address and the refusal from the same address must
    // survive it.
    memory.forget(Kind::prompt, "10.0.0.2");
    EXPECT_FALSE(memory.recentBesides(Kind::prompt, "10.0.0.2", "BBBB", 1)) << "whatever its key";
    EXPECT_TRUE(memory.recent(Kind::prompt, "10.0.0.3", 1));
    EXPECT_TRUE(memory.recent(Kind::refusal, "10.0.0.2", "K", 1));
}

}  // namespace
