/*
 * Covers a set of modifier keys held as one 32-bit number, in which five bits have names. The
 * tests go from the text and count derived from those bits, through set algebra and in-place
 * changes, to the JSON form. Bits without a name are carried through set operations and hashing
 * but stay out of the text and the count.
 */
#include <gtest/gtest.h>

#include "core/protocol/ShortcutModifiers.h"

namespace {

using M = ShortcutModifiers;

TEST(ShortcutModifiersTest, GlyphsAndCountsFollowTheTableOrder) {
    struct Row {
        M set;
        const char* symbols;
        int count;
    };
    // Rows two and three list the same keys in opposite order and expect the same text, because a
    // set of bits keeps no order. The \"fn \" glyph carries its own trailing space, even when it
    // stands alone.
    const Row rows[] = {
        {M(), "", 0},
        {M{M::command, M::shift}, "⇧⌘", 2},
        {M{M::shift, M::command}, "⇧⌘", 2},
        {M{M::command, M::option, M::function, M::shift, M::control}, "fn ⌃⌥⇧⌘", 5},
        {M::function, "fn ", 1},
        {M::control | M::option, "⌃⌥", 2},
        // Bits outside the five add nothing.
        {M(0x0001'0000u | 0x200u), "", 0},
        {M(0x100000u | 0x1u), "⌘", 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.set.symbolText(), r.symbols) << r.set.rawValue();
        EXPECT_EQ(r.set.modifierCount(), r.count) << r.set.rawValue();
    }
}

TEST(ShortcutModifiersTest, RawValuesAreThePlatformsEventFlags) {
    EXPECT_EQ(M::shift.rawValue(), 0x20000u);
    EXPECT_EQ(M::control.rawValue(), 0x40000u);
    EXPECT_EQ(M::option.rawValue(), 0x80000u);
    EXPECT_EQ(M::command.rawValue(), 0x100000u);
    EXPECT_EQ(M::function.rawValue(), 0x800000u);
    // Five flags are checked above but the options list has four entries, so it can't serve as a
    // list of all flags.
    ASSERT_EQ(M::options().size(), 4u);
    EXPECT_EQ(M::options()[0].modifier, M::control);
    EXPECT_EQ(M::options()[3].name, "Command");
}

TEST(ShortcutModifiersTest, SetOperationsKeepForeignBits) {
    const M foreign(0x1u);
    const M a = M{M::command, M::shift} | foreign;
    EXPECT_EQ((a & M::command), M::command);
    // The value of a is 0x120001; toggling command off clears 0x100000 and leaves 0x20001, with
    // the foreign bit intact.
    EXPECT_EQ((a ^ M::command).rawValue(), 0x20001u);
    EXPECT_EQ((a - M::shift).rawValue(), 0x100001u);
    EXPECT_TRUE(a.contains(M::command | M::shift));
    EXPECT_FALSE(a.contains(M::command | M::option));
    EXPECT_TRUE(M::command.isSubset(a));
    EXPECT_TRUE(a.isDisjoint(M::option));
    EXPECT_TRUE(M().isEmpty());
    EXPECT_EQ(std::hash<M>()(a), std::hash<uint32_t>()(a.rawValue()));
}

TEST(ShortcutModifiersTest, InsertRemoveUpdateReportWhatWasThere) {
    M set{M::shift};
    const auto again = set.insert(M::shift);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(set, M::shift);
    const auto fresh = set.insert(M::command);
    EXPECT_TRUE(fresh.inserted);
    EXPECT_EQ(fresh.memberAfterInsert, M::command);
    EXPECT_EQ(set.remove(M::option), std::nullopt);
    // remove returns the part of its argument that was present: option is absent, so shift alone
    // comes back.
    EXPECT_EQ(set.remove(M::shift | M::option), M::shift);
    EXPECT_EQ(set, M::command);
    // update returns the earlier member, so the first call yields nullopt and the repeat yields
    // control.
    EXPECT_EQ(set.update(M::control), std::nullopt);
    EXPECT_EQ(set.update(M::control), M::control);
    EXPECT_EQ(set, M::command | M::control);
}

TEST(ShortcutModifiersTest, JsonIsThePlainRawNumber) {
    // 1179648 is 0x120000, the sum of command 0x100000 and shift 0x20000.
    const auto decoded = M::fromJSON(nlohmann::json::parse("1179648"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, M::command | M::shift);
    EXPECT_EQ(decoded->toJSON().dump(), "1179648");
    EXPECT_EQ(M::fromJSON(nlohmann::json::parse("4294967295"))->rawValue(), 0xFFFFFFFFu);
    // One past the largest 32-bit value has to be refused, not wrapped to 0.
    EXPECT_FALSE(M::fromJSON(nlohmann::json::parse("4294967296")));
    EXPECT_FALSE(M::fromJSON(nlohmann::json::parse("-1")));
    EXPECT_FALSE(M::fromJSON(nlohmann::json::parse("\"1\"")));
    EXPECT_FALSE(M::fromJSON(nlohmann::json::parse("{\"rawValue\":1}")));
}

}  // namespace
