/*
 * Checks how the panel store turns a map from profile name to shortcut list into JSON text and
 * back, and how it fills in when a profile has no list of its own. The text tests pin exact output
 * and the difference between the two readers: on unreadable input decode gives an empty map, while
 * tryDecode gives no value. The later tests work on a map in memory, covering the fallback to
 * built-in defaults and the migration of an older general list. The helpers that build items and
 * extract ids serve the migration test.
 */
#include <gtest/gtest.h>

#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartPanelStore.h"

namespace {

using P = SmartPanelProfile;
using M = ShortcutModifiers;
using Panels = SmartPanelStore::Panels;
const M cmd = M::command;

// The first record has no "payload" key and must read as an item without a payload; the second
// one's raw "1" must read as windowExpose(1). The number 1048576 is the raw value of the command
// modifier, bit 20.
const char kTwoProfiles[] =
    R"({"general":[{"id":"g.selectAll","title":"全选","symbol":"square.dashed","keyCode":0,"modifiers":1048576,"destructive":false},)"
    R"({"id":"x.expose","title":"调度中心","symbol":"rectangle.3.group","keyCode":0,"modifiers":0,"destructive":false,"payload":{"kind":"windowExpose","raw":"1"}}],)"
    R"("finder":[]})";

// Built on the first call and then shared, so these objects with constructors don't depend on the
// order in which globals are initialised.
const Panels& twoProfiles() {
    static const Panels panels{
        {"general",
         {{"g.selectAll", "全选", "square.dashed", 0, cmd},
          {"x.expose", "调度中心", "rectangle.3.group", 0, M(), false, ModulePayload::windowExpose(1)}}},
        {"finder", {}},
    };
    return panels;
}

TEST(SmartPanelStoreTest, GoldenTexts) {
    EXPECT_EQ(SmartPanelStore::encode({}), "{}");
    EXPECT_EQ(SmartPanelStore::decode("{}"), Panels{});
    EXPECT_EQ(SmartPanelStore::decode(kTwoProfiles), twoProfiles());
    EXPECT_EQ(SmartPanelStore::tryDecode(kTwoProfiles), twoProfiles());
    // Members are written in key order; readers do not care.
    EXPECT_EQ(
        SmartPanelStore::encode(twoProfiles()),
        R"({"finder":[],"general":[{"id":"g.selectAll","title":"全选","symbol":"square.dashed","keyCode":0,"modifiers":1048576,"destructive":false},)"
        R"({"id":"x.expose","title":"调度中心","symbol":"rectangle.3.group","keyCode":0,"modifiers":0,"destructive":false,"payload":{"kind":"windowExpose","raw":"1"}}]})");
}

TEST(SmartPanelStoreTest, RoundTripsEveryBuiltInList) {
    Panels panels;
    for (P profile : P::allCases()) panels[std::string(profile.rawValue())] = profile.defaults();
    // A name outside the profile list, a title with a quote, a slash and a backslash, the highest
    // key code and a full 32-bit modifier value go through the same round trip as the built-in
    // lists.
    panels["someday"] = {{"z", "t/\"\\", "s", 65535, M(0xFFFFFFFFu), true, ModulePayload::inputSource}};
    const std::string text = SmartPanelStore::encode(panels);
    ASSERT_FALSE(text.empty());
    // The encoded text must stay on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(SmartPanelStore::decode(text), panels);
}

TEST(SmartPanelStoreTest, UnreadableTextEmptiesEverything) {
    const char* rows[] = {
        "[]",
        "null",
        "\"general\"",
        "{",
        R"({"general":{}})",
        R"({"general":[1]})",
        R"({"general":null})",
        // One item without "id" loses the sound panel beside it too.
        R"({"finder":[],"general":[{"title":"t","symbol":"s","keyCode":1,"modifiers":0}]})",
        R"({"general":[{"id":"a","title":"t","symbol":"s","keyCode":70000,"modifiers":0}],"finder":[]})",
        "{}x",
    };
    // One bad value anywhere discards the whole map: no row yields a partial result, even where a
    // valid "finder" list stands before or after the bad one.
    for (const char* text : rows) {
        EXPECT_EQ(SmartPanelStore::decode(text), Panels{}) << text;
        EXPECT_EQ(SmartPanelStore::tryDecode(text), std::nullopt) << text;
    }
    // The empty text is the store that was never written, not an unreadable one.
    EXPECT_EQ(SmartPanelStore::decode(""), Panels{});
    // Here the optional holds an empty map, unlike the rows above, where it holds nothing. A
    // caller can therefore tell an empty store from a damaged one.
    EXPECT_EQ(SmartPanelStore::tryDecode(""), Panels{});
    // Names that are no profile are kept as they are.
    EXPECT_EQ(SmartPanelStore::decode(R"({"someday":[]})"), (Panels{{"someday", {}}}));
}

TEST(SmartPanelStoreTest, ItemsFallBackToTheDefaults) {
    Panels panels;
    EXPECT_EQ(SmartPanelStore::items(P::finder, panels), P::finderDefaults());
    EXPECT_FALSE(SmartPanelStore::isCustomized(P::finder, panels));
    // Storing an empty list creates an entry, and the entry's presence, not its content, decides.
    // The panel is then customized and shows nothing instead of falling back to the defaults.
    SmartPanelStore::setItems({}, P::finder, panels);
    EXPECT_TRUE(SmartPanelStore::items(P::finder, panels).empty());
    EXPECT_TRUE(SmartPanelStore::isCustomized(P::finder, panels));
    EXPECT_EQ(SmartPanelStore::encode(panels), R"({"finder":[]})");

    const std::vector<SmartShortcut> mine{{"u.copy", "复制", "doc.on.doc", 8, cmd}};
    SmartPanelStore::setItems(mine, P::slideShow, panels);
    EXPECT_EQ(SmartPanelStore::items(P::slideShow, panels), mine);
    EXPECT_EQ(panels.count("slideShow"), 1u);
    EXPECT_TRUE(SmartPanelStore::items(P::finder, panels).empty());
    EXPECT_EQ(SmartPanelStore::items(P::general, panels), P::generalDefaults());
    // A list equal to the defaults still counts as customized, because it is not compared with
    // them.
    SmartPanelStore::setItems(P::finderDefaults(), P::finder, panels);
    EXPECT_EQ(SmartPanelStore::items(P::finder, panels), P::finderDefaults());
    EXPECT_TRUE(SmartPanelStore::isCustomized(P::finder, panels));
}

// Title, key and modifier differ from the built-in records, so comparing whole items shows whether
// the stored record or the default with the same id was kept.
std::vector<SmartShortcut> itemsWithIDs(std::initializer_list<const char*> ids) {
    std::vector<SmartShortcut> items;
    for (const char* id : ids) items.push_back({id, std::string("mine ") + id, "s", 7, M::option});
    return items;
}

std::vector<std::string> idsOf(const std::vector<SmartShortcut>& items) {
    std::vector<std::string> ids;
    for (const SmartShortcut& item : items) ids.push_back(item.id);
    return ids;
}

// Of the six stored ids, g.cut, g.redo and g.print are dropped and three stay in their order. The
// six defaults whose ids are not among them follow, which makes nine.
TEST(SmartPanelStoreTest, MigrateLegacyGeneralPanel) {
    const auto stored = itemsWithIDs({"g.selectAll", "g.cut", "g.redo", "g.print", "g.new", "g.open"});
    const auto migrated = SmartPanelStore::migrateLegacyGeneralPanel(stored);
    ASSERT_TRUE(migrated);
    EXPECT_EQ(idsOf(*migrated),
              (std::vector<std::string>{"g.selectAll", "g.new", "g.open", "w.hide", "w.minimize", "w.closeWindow",
                                        "w.closeAllWindows", "w.quit", "s.forceQuit"}));
    // The user's own records first, then the defaults' own.
    EXPECT_EQ((*migrated)[0], stored[0]);
    EXPECT_EQ((*migrated)[1], stored[4]);
    EXPECT_EQ((*migrated)[2], stored[5]);
    // The three kept ids are also the first three defaults, so the appended tail must equal the
    // defaults from index 3 on.
    EXPECT_EQ(std::vector<SmartShortcut>(migrated->begin() + 3, migrated->end()),
              std::vector<SmartShortcut>(P::generalDefaults().begin() + 3, P::generalDefaults().end()));

    // No value means the list is left as it is. The first list has a dropped id but already holds
    // w.quit, the second has no dropped id, and the third is empty.
    EXPECT_EQ(SmartPanelStore::migrateLegacyGeneralPanel(itemsWithIDs({"g.cut", "w.quit"})), std::nullopt);
    EXPECT_EQ(SmartPanelStore::migrateLegacyGeneralPanel(itemsWithIDs({"g.selectAll", "u.copy"})), std::nullopt);
    EXPECT_EQ(SmartPanelStore::migrateLegacyGeneralPanel({}), std::nullopt);

    // A repeat the user stored stays; the defaults never add one of a kept id.
    const auto repeated =
        SmartPanelStore::migrateLegacyGeneralPanel(itemsWithIDs({"u.copy", "g.print", "u.copy", "g.new"}));
    // Only g.print goes, leaving three records. Of the nine defaults g.new is already present, so
    // eight are added, giving eleven.
    ASSERT_TRUE(repeated);
    EXPECT_EQ(idsOf(*repeated),
              (std::vector<std::string>{"u.copy", "u.copy", "g.new", "g.selectAll", "g.open", "w.hide", "w.minimize",
                                        "w.closeWindow", "w.closeAllWindows", "w.quit", "s.forceQuit"}));
}

}  // namespace
