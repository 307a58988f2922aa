/*
 * Pins what callers can rely on in the shortcut key catalogue: six titled groups in a set order,
 * 73 keys that share no code, and the text shown for a code.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/protocol/ShortcutKeyCatalog.h"

namespace {

TEST(ShortcutKeyCatalogTest, GroupsHoldSeventyThreeDistinctKeys) {
    const auto& groups = ShortcutKeyCatalog::groups();
    ASSERT_EQ(groups.size(), 6u);
    const char* titles[] = {"字母", "数字", "符号", "方向与翻页", "功能键", "特殊键"};
    const size_t sizes[] = {26, 10, 11, 8, 12, 6};
    std::set<uint16_t> codes;
    size_t total = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].title, titles[i]);
        EXPECT_EQ(groups[i].keys.size(), sizes[i]) << titles[i];
        // The set drops repeats, so 73 entries beside a total of 73 (26+10+11+8+12+6) shows that
        // no code occurs twice, within a group or across groups.
        for (const auto& k : groups[i].keys) codes.insert(k.code);
        total += groups[i].keys.size();
    }
    EXPECT_EQ(total, 73u);
    EXPECT_EQ(codes.size(), 73u);
    EXPECT_EQ(groups[2].keys, ShortcutKeyCatalog::symbols());
}

TEST(ShortcutKeyCatalogTest, Labels) {
    struct Row {
        uint16_t code;
        const char* label;
    };
    // Codes 10 and 65535 expect a question mark, not an empty string.
    const Row rows[] = {
        {49, "空格"}, {53, "⎋"}, {10, "?"}, {0, "A"},        {6, "Z"},      {29, "0"},
        {42, "\\"},   {43, ","}, {50, "`"}, {117, "Delete"}, {121, "PgDn"}, {111, "F12"},
        {36, "↩"},    {48, "⇥"}, {51, "⌫"}, {123, "←"},      {65535, "?"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ShortcutKeyCatalog::label(r.code), r.label) << r.code;
    }
}

}  // namespace
