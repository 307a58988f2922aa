/*
 * Compares the app keys with a table typed out by hand: raw value, names in two languages, short
 * name and panel profile. Position matters as well, because row i of the table is held against
 * entry i of allCases(). The first test covers what does not depend on the language, and the last
 * one switches the language to see which names change and which stay. A new key therefore needs a
 * row at its own place in the table.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/smartpanel/SmartAppKey.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using K = SmartAppKey;
using P = SmartPanelProfile;

// What one key is expected to answer. displayName is the Chinese-language name, which also serves
// in English when english is null.
struct KeyRow {
    K key;
    const char* raw;
    const char* displayName;
    // The English name, or nothing where the name is the same in every language.
    const char* english;
    // One value only, since the short name is the same in both languages.
    const char* shortName;
    P profile;
};

// Typed from the key table, in declaration order.
const KeyRow kKeys[] = {
    {K::word, "word", "Microsoft Word", nullptr, "Word", P::text},
    {K::excel, "excel", "Microsoft Excel", nullptr, "Excel", P::sheet},
    {K::powerpoint, "powerpoint", "Microsoft PowerPoint", nullptr, "PowerPoint", P::slideShow},
    {K::pages, "pages", "Pages", nullptr, "Pages", P::text},
    {K::numbers, "numbers", "Numbers", nullptr, "Numbers", P::sheet},
    {K::keynote, "keynote", "Keynote", nullptr, "Keynote", P::slideShow},
    {K::wps, "wps", "WPS Office", nullptr, "WPS 文字", P::text},
    {K::onenote, "onenote", "OneNote", nullptr, "OneNote", P::text},
    {K::finder, "finder", "访达", "Finder", "访达", P::finder},
    {K::safari, "safari", "浏览器", "Browser", "浏览器", P::browser},
    {K::wechat, "wechat", "微信", "WeChat", "微信", P::wechat},
    {K::photos, "photos", "照片", "Photos", "照片", P::photos},
    {K::music, "music", "音乐", "Music", "音乐", P::media},
    {K::preview, "preview", "预览", "Preview", "预览", P::pdf},
    {K::appleNotes, "appleNotes", "备忘录", "Notes", "备忘录", P::notes},
    {K::vscode, "vscode", "VS Code", nullptr, "VS Code", P::code},
    {K::cursor, "cursor", "Cursor", nullptr, "Cursor", P::code},
    {K::xcode, "xcode", "Xcode", nullptr, "Xcode", P::code},
    {K::notion, "notion", "Notion", nullptr, "Notion", P::notes},
    {K::obsidian, "obsidian", "Obsidian", nullptr, "Obsidian", P::notes},
    {K::typora, "typora", "Typora", nullptr, "Typora", P::notes},
    {K::figma, "figma", "Figma", nullptr, "Figma", P::design},
    {K::photoshop, "photoshop", "Adobe Photoshop", nullptr, "Photoshop", P::design},
    {K::jianying, "jianying", "剪映专业版", "CapCut", "剪映", P::videoEdit},
    {K::finalCutPro, "finalCutPro", "Final Cut Pro", nullptr, "Final Cut", P::videoEdit},
    {K::feishu, "feishu", "飞书", "Lark / Feishu", "飞书", P::chat},
    {K::dingtalk, "dingtalk", "钉钉", "DingTalk", "钉钉", P::chat},
    {K::wecom, "wecom", "企业微信", "WeCom", "企业微信", P::chat},
    {K::slack, "slack", "Slack", nullptr, "Slack", P::chat},
    {K::weread, "weread", "微信读书", "WeRead", "微信读书", P::pdf},
};

// Passed to profile() for each key, to show that the argument makes no difference there.
constexpr FrontmostDocumentKind kKinds[] = {FrontmostDocumentKind::unknown, FrontmostDocumentKind::text,
                                            FrontmostDocumentKind::sheet, FrontmostDocumentKind::slide};

// Every row is checked in both directions, from key to raw value and back.
TEST(SmartAppKeyTest, CasesRawValuesNamesAndProfiles) {
    // An assertion, not an expectation: the loop indexes allCases() by the table's size and would
    // run past the end of a shorter list.
    ASSERT_EQ(K::allCases().size(), std::size(kKeys));
    std::unordered_set<K> seen;
    int localised = 0;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const KeyRow& row = kKeys[i];
        EXPECT_EQ(K::allCases()[i], row.key) << row.raw;
        EXPECT_EQ(row.key.rawValue(), row.raw);
        EXPECT_EQ(row.key.id(), row.raw);
        EXPECT_EQ(K::fromRawValue(row.raw), row.key);
        EXPECT_EQ(row.key.shortName(), row.shortName);
        EXPECT_EQ(row.key.profile(), row.profile) << row.raw;
        // The document kind never changes an app's profile.
        for (FrontmostDocumentKind kind : kKinds) EXPECT_EQ(row.key.profile(kind), row.profile);
        // insert reports false when an equal key is already in the set, which would mean that two
        // rows share one key.
        EXPECT_TRUE(seen.insert(row.key).second) << row.raw;
        if (row.english) ++localised;
    }
    // Guards the table itself: a null put in place of an English name, or the reverse, changes
    // this count.
    EXPECT_EQ(localised, 12);
    // The hash is that of the raw text, so it doesn't depend on the order of the keys.
    EXPECT_EQ(std::hash<K>{}(K::appleNotes), std::hash<std::string_view>{}("appleNotes"));
}

// No trimming and no case folding: "applenotes" is not "appleNotes", and a blank on either side is
// enough to miss.
TEST(SmartAppKeyTest, RawValuesMatchExactly) {
    for (const char* text : {"Word", "WORD", " word", "word ", "", "apple notes", "applenotes"}) {
        EXPECT_EQ(K::fromRawValue(text), std::nullopt) << text;
    }
}

// Asks for the same names before and after the switch. Rows with an English name must change, and
// rows without one must give the same text twice.
TEST(SmartAppKeyTest, OnlyTheMarkedNamesFollowTheLanguage) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // Starts in Chinese so that the first loop can compare with the displayName column directly.
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese);
    for (const KeyRow& row : kKeys) EXPECT_EQ(row.key.displayName(), row.displayName);
    scope.localization().set(LMLanguage::english);
    for (const KeyRow& row : kKeys) {
        // A null english means the name is not translated, so the first column is expected again.
        EXPECT_EQ(row.key.displayName(), row.english ? row.english : row.displayName) << row.raw;
        EXPECT_EQ(row.key.shortName(), row.shortName) << row.raw;
    }
    EXPECT_EQ(K::finder.displayName(), "Finder");
    // Still Chinese with English set: the short name ignores the language, unlike the display name
    // just above.
    EXPECT_EQ(K::finder.shortName(), "访达");
    EXPECT_EQ(K::word.displayName(), "Microsoft Word");
}

}  // namespace
