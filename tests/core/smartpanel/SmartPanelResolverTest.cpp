/*
 * Checks how a bundle identifier, a display name and a document kind are turned into a panel
 * profile. The first test reads the resolver's tables directly, checking their sizes, lower-case
 * text and order, and runs the whole identifiers and whole names through the resolver. The second
 * covers the choice by document kind alone. The last runs mixed inputs that show which evidence
 * wins: identifiers before names, whole names before keywords, and the app resolver only when
 * nothing earlier matched and the kind is known, with the general profile as the last resort.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartPanelResolver.h"
#include "core/smartpanel/SmartPanelResolverTables.h"
#include "platform/UnicodeText.h"

namespace {

using P = SmartPanelProfile;
using Kind = FrontmostDocumentKind;
namespace tables = SmartPanelResolver::tables;

// Listed by hand, so a new document kind has to be added here before the whole-identifier check
// covers it.
constexpr Kind kKinds[] = {Kind::unknown, Kind::text, Kind::sheet, Kind::slide};

TEST(SmartPanelResolverTest, TablesHoldTheirRows) {
    EXPECT_EQ(std::size(tables::exact), 119u);
    EXPECT_EQ(std::size(tables::prefixes), 2u);
    EXPECT_EQ(std::size(tables::displayNameExact), 11u);
    // This one must stop the test: the two arrays of expected groups below have eleven entries and
    // are indexed by the size of the real table, so a twelfth group would read past their end.
    ASSERT_EQ(std::size(tables::keywordGroups), 11u);

    std::set<std::string_view> seen;
    std::unordered_set<P> exactProfiles;
    for (const auto& row : tables::exact) {
        EXPECT_TRUE(seen.insert(row.text).second) << "twice: " << row.text;
        // Rows must already be in lower case, while the identifier handed in may have any case, as
        // COM.Apple.Finder shows further down.
        EXPECT_EQ(platform::lowercased(row.text), row.text);
        exactProfiles.insert(row.profile);
        // A whole identifier decides whatever the name and kind.
        for (Kind kind : kKinds) {
            EXPECT_EQ(SmartPanelResolver::profile(row.text, "Keynote", kind), row.profile) << row.text;
        }
    }
    // There are fifteen profiles. Fourteen distinct ones here, with general not among them, mean
    // that every other profile has at least one whole identifier, and that general is never chosen
    // by one.
    EXPECT_EQ(exactProfiles.size(), 14u);
    EXPECT_EQ(exactProfiles.count(P::general), 0u);

    std::set<std::string_view> names;
    for (const auto& row : tables::displayNameExact) {
        EXPECT_TRUE(names.insert(row.text).second) << "twice: " << row.text;
        EXPECT_EQ(platform::lowercased(row.text), row.text);
        // The made-up identifier matches no table and the kind is unknown, so the name alone has
        // to lead to the profile.
        EXPECT_EQ(SmartPanelResolver::profile("org.example.app", row.text, Kind::unknown), row.profile) << row.text;
    }

    const size_t groupSizes[] = {8, 9, 17, 13, 8, 8, 19, 13, 9, 9, 8};
    // The order is part of the behaviour: a name may hold words of several groups, and the earlier
    // group wins. Moving a group can therefore change answers even when no keyword changes.
    const P groupProfiles[] = {P::videoEdit, P::design, P::code,  P::chat,      P::pdf, P::browser,
                               P::media,     P::notes,  P::sheet, P::slideShow, P::text};
    size_t keywords = 0;
    for (size_t i = 0; i < std::size(tables::keywordGroups); ++i) {
        const auto& group = tables::keywordGroups[i];
        EXPECT_EQ(group.profile, groupProfiles[i]);
        EXPECT_EQ(group.keywords.size(), groupSizes[i]) << group.profile.rawValue();
        for (std::string_view word : group.keywords) {
            EXPECT_EQ(platform::lowercased(word), word);
        }
        keywords += group.keywords.size();
    }
    // The group sizes above add up to this, so a keyword added or dropped needs both numbers
    // changed.
    EXPECT_EQ(keywords, 121u);
}

// With only a kind to go by, unknown falls back to text, unlike the full lookup, which falls back
// to general. That is why the WPS identifier with an unknown kind gives text in the table below.
TEST(SmartPanelResolverTest, DocumentKindAlone) {
    EXPECT_EQ(SmartPanelResolver::profile(Kind::unknown), P::text);
    EXPECT_EQ(SmartPanelResolver::profile(Kind::text), P::text);
    EXPECT_EQ(SmartPanelResolver::profile(Kind::sheet), P::sheet);
    EXPECT_EQ(SmartPanelResolver::profile(Kind::slide), P::slideShow);
}

// One lookup and the profile it must give; an empty text stands for a missing identifier or name.
struct Case {
    const char* bundleID;
    const char* name;
    Kind kind;
    P expected;
};

TEST(SmartPanelResolverTest, PrecedenceAndFallback) {
    // Pairs of rows differing in little show each rule. QQ gives chat but QQ音乐 gives media, so a
    // short name must not win merely by being part of a longer one. The identifier
    // com.apple.finalcuttrial gives general with an unknown kind and videoEdit with a text kind,
    // because only then is the app resolver asked. The kind opens that step without naming the
    // answer: com.bytedance.doubao with a slide kind gives browser, and Zzz with a text kind still
    // gives general.
    const Case cases[] = {
        {"COM.Apple.Finder", "Safari", Kind::unknown, P::finder},
        // WPS goes by its document.
        {"com.kingsoft.wpsoffice", "WeChat", Kind::unknown, P::text},
        {"com.KINGSOFT.x", "WeChat", Kind::text, P::text},
        {"com.kingsoft.x", "Keynote", Kind::sheet, P::sheet},
        {"com.kingsoft.x", "Numbers", Kind::slide, P::slideShow},
        // A whole identifier beats a prefix.
        {"com.apple.iwork.numbers", "", Kind::unknown, P::sheet},
        {"com.apple.iwork.keynote", "", Kind::unknown, P::slideShow},
        {"com.apple.iwork.foo", "Excel", Kind::unknown, P::text},
        {"com.jetbrains.pycharm", "Notes", Kind::unknown, P::code},
        // This resolver's own identifiers.
        {"com.quark.desktop", "", Kind::unknown, P::browser},
        {"com.bytedance.doubao.browser", "", Kind::unknown, P::browser},
        {"com.bilibili.bilibili", "", Kind::unknown, P::media},
        {"com.apple.tv", "", Kind::unknown, P::media},
        // Whole names, then keywords by group order.
        {"org.example.app", "WeChat", Kind::unknown, P::wechat},
        {"org.example.app", "QQ", Kind::unknown, P::chat},
        {"org.example.app", "QQ音乐", Kind::unknown, P::media},
        {"org.example.app", "企业微信", Kind::unknown, P::chat},
        {"org.example.app", "微信读书", Kind::unknown, P::pdf},
        {"org.example.app", "Final Cut Pro", Kind::unknown, P::videoEdit},
        {"org.example.app", "Microsoft Edge", Kind::unknown, P::browser},
        {"org.example.app", "终端", Kind::unknown, P::code},
        {"org.example.app", "wps 表格", Kind::unknown, P::sheet},
        {"org.example.app", "Books", Kind::unknown, P::pdf},
        {"org.example.app", "Sketchbook Player", Kind::unknown, P::design},
        // Nothing trimmed: the name with a blank is no whole name, and no keyword is in it.
        {"org.example.app", "Terminal", Kind::unknown, P::general},
        {"org.example.app", " ", Kind::unknown, P::general},
        {"org.example.app", " ", Kind::text, P::general},
        {"org.example.app", " 微信", Kind::unknown, P::general},
        {"org.example.app", "微信\n", Kind::unknown, P::general},
        // With a kind, the app resolver gets the texts as they came, and trims them itself.
        {"org.example.app", " 微信", Kind::text, P::wechat},
        {"org.example.app", "微信\t", Kind::sheet, P::wechat},
        {"org.example.app", "微信\n", Kind::text, P::general},
        {"org.example.app", "Zzz", Kind::unknown, P::general},
        {"org.example.app", "Zzz", Kind::text, P::general},
        {"com.apple.finalcuttrial", "", Kind::unknown, P::general},
        {"com.apple.finalcuttrial", "", Kind::text, P::videoEdit},
        {"com.bytedance.doubao", "", Kind::slide, P::browser},
        {"tv.danmaku.bili", "", Kind::unknown, P::general},
        {"tv.danmaku.bili", "", Kind::sheet, P::media},
        {"com.quark.browser", "", Kind::text, P::browser},
        {"", "", Kind::unknown, P::general},
        {"", "", Kind::text, P::general},
    };
    for (const Case& c : cases) {
        // The message repeats all three inputs, with the texts in quotes so that blanks at their
        // ends can be seen.
        EXPECT_EQ(SmartPanelResolver::profile(c.bundleID, c.name, c.kind), c.expected)
            << "\"" << c.bundleID << "\" \"" << c.name << "\" kind " << rawValue(c.kind);
    }
}

}  // namespace
