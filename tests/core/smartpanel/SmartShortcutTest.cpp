/*
 * Covers a single shortcut record: its JSON form in both directions, its equality, and what is
 * derived from its key code and modifiers. Golden texts fix the exact output, while a larger table
 * feeds the reader one deviation at a time and expects either a full record or nothing. The
 * remaining tests check the destructive rule, the displayed key combination with its key count,
 * the limits on that count, the fixed list of frequent items and the glossary that explains
 * combinations. Most are tables, so a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include "core/smartpanel/KeyComboGlossary.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartShortcut.h"

namespace {

using M = ShortcutModifiers;
// The stored numbers below fix the raw values: shift is 131072, control 262144, option 524288,
// command 1048576 and function 8388608. Changing one would alter the meaning of saved records.
const M none{};
const M ctl = M::control;
const M opt = M::option;
const M sft = M::shift;
const M cmd = M::command;
const M fn = M::function;

// Golden texts typed by hand from the record's documented layout.
struct Golden {
    const char* name;
    SmartShortcut item;
    const char* text;
};

// The texts fix details a general JSON writer may do differently: the key order, "/" written as
// "\/", Chinese text left unescaped, "destructive" written even when false, and "payload" left out
// when there is none. In the third row the five modifiers add up to 10354688.
const Golden kGolden[] = {
    {"trash",
     {"f.trash", "移到废纸篓", "trash", 51, cmd, true},
     R"({"id":"f.trash","title":"移到废纸篓","symbol":"trash","keyCode":51,"modifiers":1048576,"destructive":true})"},
    {"slashInTitle",
     {"m.playPause", "播放/暂停", "playpause", 49, none},
     R"({"id":"m.playPause","title":"播放\/暂停","symbol":"playpause","keyCode":49,"modifiers":0,"destructive":false})"},
    {"payload",
     {"x.expose", "调度中心", "rectangle.3.group", 65535, ctl | opt | sft | cmd | fn, false,
      ModulePayload::windowExpose(3)},
     R"({"id":"x.expose","title":"调度中心","symbol":"rectangle.3.group","keyCode":65535,"modifiers":10354688,"destructive":false,"payload":{"kind":"windowExpose","raw":"3"}})"},
    {"escapes",
     {"q\"uote", "tab\there\nline", "back\\slash", 0, M(0xFFFFFFFFu)},
     R"({"id":"q\"uote","title":"tab\there\nline","symbol":"back\\slash","keyCode":0,"modifiers":4294967295,"destructive":false})"},
};

TEST(SmartShortcutJSONTest, GoldenTextsBothWays) {
    for (const Golden& g : kGolden) {
        // jsonText() gives an optional text, so a failed write compares unequal to the golden text
        // and fails the row.
        EXPECT_EQ(g.item.jsonText(), g.text) << g.name;
        EXPECT_EQ(SmartShortcut::fromJSONText(g.text), g.item) << g.name;
    }
}

// One row per deviation from a sound record; `expected` nothing means the record fails.
struct DecodeRow {
    const char* text;
    std::optional<SmartShortcut> expected;
};

// The rows separate three outcomes: a field that may be missing takes a fallback, a field of the
// wrong type or range fails the whole record, and an unknown key is ignored. A wrong type is never
// treated as a missing field: "destructive" given as "yes" or 1 fails, while null falls back.
TEST(SmartShortcutJSONTest, DecodeTable) {
    // The limits are tested on both sides: key code 65535 reads and 65536 fails, modifiers
    // 4294967295 read and 4294967296 fails. For whole numbers the value counts and not the
    // spelling, so 3.0 reads as 3 while 3.5 fails.
    const DecodeRow rows[] = {
        // "destructive": missing or null takes the built-in mark; an own false wins.
        {R"({"id":"f.trash","title":"x","symbol":"trash","keyCode":51,"modifiers":1048576})",
         SmartShortcut{"f.trash", "x", "trash", 51, cmd, true}},
        {R"({"id":"f.trash","title":"x","symbol":"trash","keyCode":51,"modifiers":1048576,"destructive":null})",
         SmartShortcut{"f.trash", "x", "trash", 51, cmd, true}},
        {R"({"id":"f.trash","title":"x","symbol":"trash","keyCode":51,"modifiers":1048576,"destructive":false})",
         SmartShortcut{"f.trash", "x", "trash", 51, cmd, false}},
        {R"({"id":"f.trash","title":"x","symbol":"trash","keyCode":51,"modifiers":1048576,"destructive":"yes"})",
         std::nullopt},
        {R"({"id":"f.trash","title":"x","symbol":"trash","keyCode":51,"modifiers":1048576,"destructive":1})",
         std::nullopt},
        // The general list marks it, the catalogue's system group does not: the list wins.
        {R"({"id":"s.forceQuit","title":"强制退出","symbol":"s","keyCode":53,"modifiers":1572864})",
         SmartShortcut{"s.forceQuit", "强制退出", "s", 53, opt | cmd, true}},
        // Only in the catalogue.
        {R"({"id":"f.duplicate","title":"t","symbol":"s","keyCode":2,"modifiers":1048576})",
         SmartShortcut{"f.duplicate", "t", "s", 2, cmd, true}},
        // Only in an app's own set: Finder's duplicate asks first.
        {R"({"id":"fd.duplicate","title":"x","symbol":"x","keyCode":2,"modifiers":1048576})",
         SmartShortcut{"fd.duplicate", "x", "x", 2, cmd, true}},
        {R"({"id":"wd.find","title":"x","symbol":"x","keyCode":3,"modifiers":1048576})",
         SmartShortcut{"wd.find", "x", "x", 3, cmd, false}},
        {R"({"id":"w.fullscreen","title":"t","symbol":"s","keyCode":3,"modifiers":1310720})",
         SmartShortcut{"w.fullscreen", "t", "s", 3, ctl | cmd, false}},
        {R"({"id":"zz.unknown","title":"t","symbol":"s","keyCode":51,"modifiers":1048576})",
         SmartShortcut{"zz.unknown", "t", "s", 51, cmd, false}},
        // "keyCode" must be a whole number from 0 to 65535.
        {R"({"id":"a","title":"t","symbol":"s","keyCode":65535,"modifiers":0})",
         SmartShortcut{"a", "t", "s", 65535, none}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":3.0,"modifiers":0})", SmartShortcut{"a", "t", "s", 3, none}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":70000,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":65536,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":-1,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":3.5,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":"3","modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":null,"modifiers":0})", std::nullopt},
        // "modifiers" is one unsigned 32-bit number.
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":1179648})",
         SmartShortcut{"a", "t", "s", 1, sft | cmd}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":4294967295})",
         SmartShortcut{"a", "t", "s", 1, M(0xFFFFFFFFu)}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":-1})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":4294967296})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0.5})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":[1048576]})", std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1})", std::nullopt},
        // "payload": null is none; a present payload must read.
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0,"payload":null})",
         SmartShortcut{"a", "t", "s", 1, none}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0,"payload":{"kind":"inputSource","raw":""}})",
         SmartShortcut{"a", "t", "s", 1, none, false, ModulePayload::inputSource}},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0,"payload":{"kind":"InputSource","raw":""}})",
         std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0,"payload":{"kind":"inputSource"}})",
         std::nullopt},
        {R"({"id":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0,"payload":"inputSource"})", std::nullopt},
        // Extra keys are ignored, key order does not matter, names match exactly.
        {R"({"note":"hi","modifiers":0,"keyCode":1,"symbol":"s","title":"t","id":"a","destructive":true})",
         SmartShortcut{"a", "t", "s", 1, none, true}},
        {R"({"ID":"a","title":"t","symbol":"s","keyCode":1,"modifiers":0})", std::nullopt},
        // Required texts.
        {R"({"title":"t","symbol":"s","keyCode":1,"modifiers":0})", std::nullopt},
        {R"({"id":"a","symbol":"s","keyCode":1,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":"t","keyCode":1,"modifiers":0})", std::nullopt},
        {R"({"id":7,"title":"t","symbol":"s","keyCode":1,"modifiers":0})", std::nullopt},
        {R"({"id":"a","title":null,"symbol":"s","keyCode":1,"modifiers":0})", std::nullopt},
        {R"([])", std::nullopt},
        {R"("f.trash")", std::nullopt},
    };
    for (const DecodeRow& row : rows) {
        // The fallback mark is looked up by id, not worked out from the keys: zz.unknown on key 51
        // with command reads as unmarked, although isDestructive() would answer true for that
        // combination.
        EXPECT_EQ(SmartShortcut::fromJSONText(row.text), row.expected) << row.text;
    }
}

// An item built from five values is unmarked and has no payload. Equality covers both of these
// fields, as the changes to the copies show.
TEST(SmartShortcutTest, InitialiserDefaultsAndEquality) {
    const SmartShortcut item{"g.selectAll", "全选", "square.dashed", 0, cmd};
    EXPECT_FALSE(item.destructive);
    EXPECT_EQ(item.payload, std::nullopt);
    SmartShortcut other = item;
    other.payload = ModulePayload::systemKey("e\xCC\x81");
    EXPECT_NE(item, other);
    SmartShortcut same = item;
    // The first payload spells é as "e" plus a combining accent, this one as a single code point.
    // The bytes differ but the items must be equal, so the text is compared by canonical
    // equivalence.
    same.payload = ModulePayload::systemKey("\xC3\xA9");
    EXPECT_EQ(other, same);
    // The two items were equal just before, so the mark alone has to make them differ.
    same.destructive = true;
    EXPECT_NE(other, same);
}

// The answer is true if the item carries its own mark, or if command is held with key 12, 51 or
// 117. Other modifiers beside command don't change that, and without command these keys are
// harmless unless marked.
TEST(SmartShortcutTest, IsDestructive) {
    struct Row {
        uint16_t keyCode;
        M modifiers;
        bool marked;
        bool expected;
    };
    // Rows come in contrasts: key 12 counts with command but not alone or with option only, and
    // key 13 with command does not count. The row with key 0 and no modifiers isolates the item's
    // own mark.
    const Row rows[] = {
        {12, cmd, false, true},                                 // ⌘Q
        {12, opt | cmd, false, true},                           // ⌥⌘Q
        {12, ctl | cmd, false, true},                           // ⌃⌘Q
        {12, none, false, false},                               // Q
        {12, opt, false, false},      {13, cmd, false, false},  // ⌘W
        {117, cmd, false, true},                                // ⌘ Forward Delete
        {51, cmd, false, true},                                 // ⌘⌫
        {51, sft | cmd, false, true},                           // ⇧⌘⌫
        {51, opt, false, false},                                // ⌥⌫
        {51, none, false, false},     {0, none, true, true},    // the own mark alone
        {0, cmd, false, false},
    };
    for (const Row& row : rows) {
        SmartShortcut item{"x", "t", "s", row.keyCode, row.modifiers, row.marked};
        EXPECT_EQ(item.isDestructive(), row.expected) << row.keyCode << " " << row.modifiers.rawValue();
    }
}

// The text lists modifiers in the fixed order ⌃⌥⇧⌘ whatever order they were combined in, with "fn
// " in front, and the key last. The count is one per named modifier plus one for the key, so all
// five with key 53 give 6.
TEST(SmartShortcutTest, ComboTextAndKeyCount) {
    struct Row {
        uint16_t keyCode;
        M modifiers;
        const char* combo;
        int keys;
    };
    // Key 200 has no name and shows as "?", yet it still counts as a key: command plus it makes 2.
    // In the last row the extra bit 0x100 is dropped from both the text and the count.
    const Row rows[] = {
        {0, none, "A", 1},
        {45, sft | cmd, "⇧⌘N", 3},
        {49, none, "空格", 1},
        {117, fn, "fn Delete", 2},
        {200, cmd, "⌘?", 2},
        {53, cmd | sft | opt | ctl, "⌃⌥⇧⌘⎋", 5},
        {53, ctl | opt | sft | cmd | fn, "fn ⌃⌥⇧⌘⎋", 6},
        // Bits outside the five named ones show and count nothing.
        {51, M(0x00000100u) | cmd, "⌘⌫", 2},
    };
    for (const Row& row : rows) {
        const SmartShortcut item{"x", "t", "s", row.keyCode, row.modifiers};
        EXPECT_EQ(item.comboText(), row.combo) << row.keyCode;
        EXPECT_EQ(item.keyCount(), row.keys) << row.keyCode;
    }
}

// A valid count lies between 1 and 4, both ends included. Combinations with 5 or 6 keys, as in the
// table above, can be shown and counted but are outside the limit.
TEST(SmartPanelLimitsTest, ConstantsAndValidKeyCounts) {
    EXPECT_EQ(SmartPanelLimits::defaultItemCount, 6);
    EXPECT_EQ(SmartPanelLimits::minKeysPerShortcut, 1);
    EXPECT_EQ(SmartPanelLimits::maxKeysPerShortcut, 4);
    const std::pair<int, bool> rows[] = {{-1, false}, {0, false}, {1, true}, {2, true},
                                         {4, true},   {5, false}, {6, false}};
    for (const auto& [count, valid] : rows) {
        EXPECT_EQ(SmartPanelLimits::isValidKeyCount(count), valid) << count;
    }
}

// The order belongs to the contract, since whole vectors are compared. These ids start with "u."
// and their records hold only the five basic values, so they are unmarked and have no payload.
TEST(SmartShortcutTest, UltraFrequentItems) {
    const std::vector<SmartShortcut> expected{
        {"u.copy", "复制", "doc.on.doc", 8, cmd},
        {"u.paste", "粘贴", "doc.on.clipboard", 9, cmd},
        {"u.undo", "撤销", "arrow.uturn.backward", 6, cmd},
        {"u.find", "查找", "magnifyingglass", 3, cmd},
        {"u.save", "保存", "square.and.arrow.down", 1, cmd},
    };
    EXPECT_EQ(SmartShortcut::ultraFrequentItems(), expected);
    // Both calls must return the same object, so a reference a caller keeps refers to one shared
    // list.
    EXPECT_EQ(&SmartShortcut::ultraFrequentItems(), &SmartShortcut::ultraFrequentItems());
}

// A meaning depends on the key and on the modifiers. Key 12 with command means quitting, adding
// control turns it into a forced quit, and adding option changes nothing. Where the glossary has
// no entry, meaning() gives no value and the annotated text is the bare combination.
TEST(KeyComboGlossaryTest, MeaningsAndAnnotatedText) {
    struct Row {
        uint16_t keyCode;
        M modifiers;
        std::optional<std::string_view> meaning;
        const char* annotated;
    };
    // The meaning is put in full-width parentheses after the combination. It is inserted
    // unchanged, so the entry for key 51, which contains parentheses itself, ends in two closing
    // ones.
    const Row rows[] = {
        {12, cmd, "退出 App", "⌘Q（退出 App）"},
        {12, ctl | cmd, "强制退出", "⌃⌘Q（强制退出）"},
        {12, opt | cmd, "退出 App", "⌥⌘Q（退出 App）"},
        {13, cmd, "关闭窗口 / 标签页", "⌘W（关闭窗口 / 标签页）"},
        {13, ctl, std::nullopt, "⌃W"},
        {17, cmd, "新建标签页", "⌘T（新建标签页）"},
        {30, cmd, "前进", "⌘]（前进）"},
        {33, cmd, "后退", "⌘[（后退）"},
        {45, cmd, "新建", "⌘N（新建）"},
        {45, opt | sft | cmd, "新建文件夹 / 窗口", "⌥⇧⌘N（新建文件夹 / 窗口）"},
        {51, cmd, "删除（移到废纸篓）", "⌘⌫（删除（移到废纸篓））"},
        {117, sft | cmd, "清空废纸篓", "⇧⌘Delete（清空废纸篓）"},
        {51, sft, std::nullopt, "⇧⌫"},
        {0, cmd, std::nullopt, "⌘A"},
        {200, cmd, std::nullopt, "⌘?"},
    };
    for (const Row& row : rows) {
        // The optional tells a missing meaning from an empty one, so rows without an entry expect
        // no value rather than an empty text.
        EXPECT_EQ(KeyComboGlossary::meaning(row.keyCode, row.modifiers), row.meaning) << row.annotated;
        EXPECT_EQ(KeyComboGlossary::annotatedText(row.keyCode, row.modifiers), row.annotated);
    }
}

}  // namespace
