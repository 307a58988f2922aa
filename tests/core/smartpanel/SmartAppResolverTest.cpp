/*
 * Checks how a bundle identifier, an app name and a document kind lead to an app key. Identifiers
 * under the WPS prefix are settled first, by the document kind. Other identifiers are looked up
 * whole or by prefix, and when they say nothing the name is tried, whole or by the keywords inside
 * it. The first test goes through the resolver's tables row by row and proves that the rows can be
 * reached; the second fixes the precedence and the text rules with single cases.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "core/smartpanel/SmartAppResolver.h"
#include "core/smartpanel/SmartAppResolverTables.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "platform/UnicodeText.h"

namespace {

using K = SmartAppKey;
using Kind = FrontmostDocumentKind;
namespace tables = SmartAppResolver::tables;

// Takes the array by reference so that its length is deduced and the range loop works on the table
// itself.
template <size_t N>
void expectLowerCaseAndDistinct(const tables::AppRow (&rows)[N], const char* name) {
    std::set<std::string_view> seen;
    for (const auto& row : rows) {
        // In a table where each text stands once, no row can contradict another.
        EXPECT_TRUE(seen.insert(row.text).second) << name << " twice: " << row.text;
        // The resolver lower-cases its input before comparing, so a row with a capital letter
        // could never match.
        EXPECT_EQ(platform::lowercased(row.text), row.text) << name;
        // An empty text is the start of, and is contained in, every string, so as a prefix or
        // keyword it would catch everything.
        EXPECT_FALSE(row.text.empty()) << name;
    }
}

// The sizes are typed in, so a row added to or lost from a table has to be acknowledged here.
TEST(SmartAppResolverTest, TablesHoldTheirRows) {
    EXPECT_EQ(std::size(tables::exact), 70u);
    EXPECT_EQ(std::size(tables::prefixes), 9u);
    EXPECT_EQ(std::size(tables::displayNameExact), 51u);
    EXPECT_EQ(std::size(tables::keywordRules), 44u);
    expectLowerCaseAndDistinct(tables::exact, "exact");
    expectLowerCaseAndDistinct(tables::prefixes, "prefixes");
    expectLowerCaseAndDistinct(tables::displayNameExact, "displayNameExact");
    expectLowerCaseAndDistinct(tables::keywordRules, "keywordRules");
    EXPECT_EQ(SmartAppResolver::wpsBundlePrefix, "com.kingsoft.");

    // Every row is reachable: whole identifiers and names by themselves, prefixes with more
    // after them, keywords inside a longer name unless an earlier keyword is part of them.
    for (const auto& row : tables::exact) {
        EXPECT_EQ(SmartAppResolver::appKey(row.text), row.key) << row.text;
    }
    for (const auto& row : tables::prefixes) {
        // The added "x" makes the identifier longer than the prefix, so a match on the whole text
        // would not be enough.
        EXPECT_EQ(SmartAppResolver::appKey(std::string(row.text) + "x"), row.key) << row.text;
    }
    for (const auto& row : tables::displayNameExact) {
        // This identifier is in no table, as the last case list shows, so the answer can come only
        // from the name.
        EXPECT_EQ(SmartAppResolver::appKey("org.example.app", row.text), row.key) << row.text;
    }
    // The keywords of the rows already passed, used to find those that cannot win in the
    // resolver's order.
    std::vector<std::string_view> earlier;
    for (const auto& row : tables::keywordRules) {
        bool shadowed = false;
        // If an earlier keyword is part of this one, any name holding this one holds the earlier
        // one too, and the earlier rule answers first.
        for (std::string_view word : earlier) shadowed |= row.text.find(word) != std::string::npos;
        // Done before the skip, because a shadowed keyword can still shadow a later one.
        earlier.push_back(row.text);
        if (shadowed) continue;
        // Words on both sides make sure that the keyword is found inside the name and not as the
        // whole of it.
        const std::string name = "my " + std::string(row.text) + " app";
        EXPECT_EQ(SmartAppResolver::appKey("org.example.app", name), row.key) << row.text;
    }
    // No keyword leads to these three.
    std::unordered_set<K> keywordKeys;
    for (const auto& row : tables::keywordRules) keywordKeys.insert(row.key);
    // Counts can't be negative, so a sum of 0 means that each of the three is 0. These apps need a
    // known identifier or an exact name, which is why "我的微信" finds nothing below.
    EXPECT_EQ(keywordKeys.count(K::wechat) + keywordKeys.count(K::photos) + keywordKeys.count(K::appleNotes), 0u);
}

// One call and its answer; an expected nullopt means that no app is recognised.
struct Case {
    const char* bundleID;
    const char* name;
    Kind kind;
    std::optional<K> expected;
};

// Most rows pair an input that matches with a close one that doesn't. "com.google.chrome.beta" is
// a browser but "com.google.chromex" is not, so the dot counts. A leading blank spoils an
// identifier, and " com.microsoft.word" named "Keynote" is then decided by its name. Names lose
// blanks at both ends, U+00A0 and U+3000 among them, but not line breaks. Among keywords the order
// decides: "wps 表格" gives Excel, while "WPS 文字" gives WPS itself.
TEST(SmartAppResolverTest, PrecedenceAndTextRules) {
    const Case cases[] = {
        // WPS goes by its document, whatever the name says.
        {"com.KingSoft.x", "Microsoft Excel", Kind::unknown, K::wps},
        {"com.KingSoft.x", "Microsoft Excel", Kind::text, K::word},
        {"com.KingSoft.x", "Keynote", Kind::sheet, K::excel},
        {"COM.KINGSOFT.wpsoffice", "", Kind::slide, K::powerpoint},
        {"com.kingsoft", "", Kind::text, std::nullopt},
        // The identifier is lower-cased, never trimmed; the kind counts only for WPS.
        {"COM.Microsoft.Word", "", Kind::unknown, K::word},
        {"com.microsoft.word", "Keynote", Kind::sheet, K::word},
        {" com.microsoft.word", "", Kind::unknown, std::nullopt},
        {" com.microsoft.word", "Keynote", Kind::unknown, K::keynote},
        {"com.microsoft.word\n", "", Kind::unknown, std::nullopt},
        // Prefixes: channels of the browsers, and JetBrains.
        {"com.google.chrome", "", Kind::unknown, K::safari},
        {"com.google.chrome.canary", "", Kind::unknown, K::safari},
        {"com.google.chrome.beta", "", Kind::unknown, K::safari},
        {"com.google.chromex", "", Kind::unknown, std::nullopt},
        {"org.mozilla.firefoxdeveloperedition", "", Kind::unknown, K::safari},
        {"org.mozilla.nightly", "", Kind::unknown, std::nullopt},
        {"com.microsoft.edgemac.beta", "", Kind::unknown, K::safari},
        {"com.microsoft.edgemac.dev", "", Kind::unknown, K::safari},
        {"com.jetbrains.x", "", Kind::unknown, K::vscode},
        {"com.jetbrains.pycharm", "PyCharm", Kind::text, K::vscode},
        // This resolver's own identifiers.
        {"com.quark.browser", "", Kind::unknown, K::safari},
        {"com.quark.desktop", "", Kind::unknown, std::nullopt},
        {"com.bytedance.doubao", "", Kind::unknown, K::safari},
        {"com.bytedance.doubao.browser", "", Kind::unknown, std::nullopt},
        {"com.bilibili.bilibilidesktop", "", Kind::unknown, K::music},
        {"tv.danmaku.bili", "", Kind::unknown, K::music},
        {"com.bilibili.bilibili", "", Kind::unknown, std::nullopt},
        {"com.apple.finalcuttrial", "", Kind::unknown, K::finalCutPro},
        // The name: lower-cased, then trimmed of blanks and tabs only.
        {"org.example.app", "\tMicrosoft Word ", Kind::unknown, K::word},
        {"org.example.app", "\xC2\xA0Slack\xE3\x80\x80", Kind::unknown, K::slack},
        {"org.example.app", "CODE", Kind::unknown, K::vscode},
        {"org.example.app", "Code", Kind::unknown, K::vscode},
        {"org.example.app", "微信 \t", Kind::unknown, K::wechat},
        {"org.example.app", "微信\n", Kind::unknown, std::nullopt},
        {"org.example.app", "我的微信", Kind::unknown, std::nullopt},
        {"org.example.app", "照片\r\n", Kind::unknown, std::nullopt},
        // Keywords in their order, as plain substrings.
        {"org.example.app", "wps 表格", Kind::unknown, K::excel},
        {"org.example.app", "WPS 文档", Kind::unknown, K::word},
        {"org.example.app", "WPS 文字", Kind::unknown, K::wps},
        {"org.example.app", "WPS Writer", Kind::unknown, K::wps},
        {"org.example.app", "swordfish", Kind::unknown, K::word},
        {"org.example.app", "Visual Studio Code - Insiders", Kind::unknown, K::vscode},
        {"org.example.app", "PDF Expert", Kind::unknown, K::preview},
        {"org.example.app", "哔哩哔哩", Kind::unknown, K::music},
        {"org.example.app", "Safari Technology Preview", Kind::unknown, K::safari},
        // Nothing left, or nothing matched.
        {"org.example.app", "", Kind::unknown, std::nullopt},
        {"org.example.app", " \t \t", Kind::text, std::nullopt},
        {"", "", Kind::slide, std::nullopt},
        {"org.example.app", "Terminal", Kind::unknown, std::nullopt},
        {"org.example.app", "ＷＯＲＤ", Kind::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes in the message make blanks at the ends of an identifier or name visible.
        EXPECT_EQ(SmartAppResolver::appKey(c.bundleID, c.name, c.kind), c.expected)
            << "\"" << c.bundleID << "\" \"" << c.name << "\" kind " << rawValue(c.kind);
    }
    // Without the other arguments the name is empty and the kind unknown: an unlisted identifier
    // then gives nothing, and one under the WPS prefix gives WPS.
    EXPECT_EQ(SmartAppResolver::appKey("org.example.app"), std::nullopt);
    EXPECT_EQ(SmartAppResolver::appKey("com.kingsoft.office"), K::wps);
}

}  // namespace
