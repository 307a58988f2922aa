/*
 * Pins the catalogue of shortcuts in two forms: the fixed groups with their flat list, and the
 * regrouping made for one profile. A hand-typed table of ids fixes the group order, and further
 * tests check repeats, sampled records and destructive marks. The regrouping tests run once per
 * language, since the title of the profile's own group is localised while the catalogue titles
 * stay Chinese. They show the rule behind the regrouping: the profile's defaults come first, an id
 * appears only where it is first met, and a group left without items disappears.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartShortcutCatalog.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using P = SmartPanelProfile;
using M = ShortcutModifiers;
using Group = SmartShortcutCatalog::Group;

// One expected group. The position in the table matters too, because the test compares it with the
// catalogue index by index.
struct GroupIDs {
    const char* title;
    std::vector<std::string> ids;
};

// Every id of the catalogue, group by group, as listed for the tablet's picker.
const GroupIDs kGroups[] = {
    {"窗口与桌面",
     {"w.fullscreen", "w.minimize", "w.hide", "w.hideOthers", "w.closeWindow", "w.closeAllWindows", "w.quit",
      "w.cycleWindow", "w.switchApp"}},
    {"通用",
     {"g.selectAll", "g.new", "g.open", "w.hide", "w.minimize", "w.closeWindow", "w.closeAllWindows", "w.quit",
      "s.forceQuit"}},
    {"通用补充", {"g.new", "g.open", "g.print", "g.findNext", "g.prefs", "g.help", "g.cut", "g.redo"}},
    {"访达",
     {"f.newFolder", "f.trash", "f.emptyTrash", "f.enclosing", "f.info", "f.goTo", "f.deskTop", "f.downloads",
      "f.hidden", "f.columnView", "f.galleryView", "f.newTab", "f.duplicate", "f.newWindow"}},
    {"前进后退与翻页", {"n.forward", "n.back", "n.next", "n.prev"}},
    {"浏览器",
     {"b.newTab", "b.closeTab", "b.reopenTab", "b.address", "b.reload", "b.bookmark", "b.back", "b.forward",
      "b.nextTab", "b.history", "b.find", "b.downloads", "b.home"}},
    {"文本编辑",
     {"t.bold",      "t.italic",     "t.underline",   "t.link",       "t.selLineEnd",  "t.delWord",      "t.lineStart",
      "t.lineEnd",   "t.delForward", "t.docStart",    "t.docEnd",     "t.selDocStart", "t.delToLineEnd", "t.wordFwd",
      "t.paragraph", "t.fontBigger", "t.fontSmaller", "t.copyFormat", "t.pasteFormat", "t.newDoc",       "t.printDoc"}},
    {"演示放映",
     {"p.playFromStart", "p.playFromCurrent", "p.slideNext", "p.slideNextSpace", "p.slidePrev", "p.exitSlideshow"}},
    {"电子表格",
     {"xl.sum", "xl.fillDown", "xl.fillRight", "xl.find", "xl.replace", "xl.filter", "xl.numberFormat", "xl.insertRow",
      "xl.deleteRow"}},
    {"演示文稿",
     {"pp.showFromCurrent", "pp.showFromStart", "pp.nextSlide", "pp.prevSlide", "pp.newSlide", "pp.duplicateSlide",
      "pp.firstSlide", "pp.lastSlide", "pp.deleteSlide"}},
    {"代码开发",
     {"cd.quickOpen", "cd.cmdPalette", "cd.globalSearch", "cd.comment", "cd.sidebar", "cd.terminal", "cd.saveAll",
      "cd.closeTab"}},
    {"笔记与文档",
     {"nt.quickSearch", "nt.newNote", "nt.bold", "nt.italic", "nt.code", "nt.sidebar", "nt.back", "nt.forward"}},
    {"平面设计",
     {"ds.zoomIn", "ds.zoomOut", "ds.zoom100", "ds.group", "ds.ungroup", "ds.duplicate", "ds.toggleUI", "ds.export"}},
    {"视频剪辑",
     {"ve.playPause", "ve.split", "ve.zoomIn", "ve.zoomOut", "ve.zoomFit", "ve.framePrev", "ve.frameNext",
      "ve.export"}},
    {"即时通讯", {"ch.quickJump", "ch.search", "ch.close", "ch.prevChat", "ch.nextChat", "ch.prefs", "ch.mute"}},
    {"阅读与预览",
     {"pd.zoomIn", "pd.zoomOut", "pd.actualSize", "pd.fitWindow", "pd.prevPage", "pd.nextPage", "pd.rotateLeft",
      "pd.rotateRight"}},
    {"影音播放",
     {"m.playPause", "m.next", "m.prev", "m.volUp", "m.volDown", "m.fullscreen", "m.frameNext", "m.framePrev",
      "m.skipFwd", "m.skipBack"}},
    {"系统", {"s.spotlight", "s.screenshot", "s.emoji", "s.lock", "s.forceQuit"}},
    {"微信",
     {"wc.newChat", "wc.closeChat", "wc.transfer", "wc.prefs", "wc.send", "wc.favorites", "wc.moments", "wc.mute",
      "wc.note", "wc.unread"}},
    {"照片",
     {"ph.quickView", "ph.delete", "ph.info", "ph.zoomIn", "ph.zoomOut", "ph.prev", "ph.next", "ph.rotateLeft",
      "ph.rotateRight", "ph.hide"}},
};

// Keeps order and repeats, so comparing the result also catches a moved or doubled item.
std::vector<std::string> idsOf(const std::vector<SmartShortcut>& items) {
    std::vector<std::string> ids;
    for (const SmartShortcut& item : items) ids.push_back(item.id);
    return ids;
}

// The size is asserted first because the loop indexes kGroups by the catalogue's own length; a
// longer catalogue would otherwise read past the table.
TEST(SmartShortcutCatalogTest, GroupsInOrderWithTheirIds) {
    const auto& groups = SmartShortcutCatalog::groups();
    ASSERT_EQ(groups.size(), std::size(kGroups));
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].title, kGroups[i].title) << i;
        EXPECT_EQ(groups[i].id(), groups[i].title);
        EXPECT_EQ(idsOf(groups[i].items), kGroups[i].ids) << kGroups[i].title;
    }
    // The profile groups hold their default lists whole.
    EXPECT_EQ(groups[1].items, P::generalDefaults());
    // The finder group has 14 items: its first 8 are the profile's defaults, and the other 6
    // belong to the catalogue alone. Changing the order within the group breaks this split.
    EXPECT_EQ(std::vector<SmartShortcut>(groups[3].items.begin(), groups[3].items.begin() + 8), P::finderDefaults());
    EXPECT_EQ(groups[19].items, P::photosDefaults());
    // Comparing addresses proves that repeated calls return the same object rather than a rebuilt
    // one.
    EXPECT_EQ(&SmartShortcutCatalog::groups(), &groups);
}

// The twenty groups add up to 184 items. Eight ids stand in two groups each, which leaves 184 - 8
// = 176 different ids. Adding or removing an item changes the first number, and the second too
// unless its id is a repeat.
TEST(SmartShortcutCatalogTest, FlatListCountsAndRepeats) {
    const auto& all = SmartShortcutCatalog::all();
    EXPECT_EQ(all.size(), 184u);
    std::map<std::string, std::vector<SmartShortcut>> byID;
    // Items are appended in catalogue order, so for a repeated id index 0 is the copy from the
    // earlier group. The force-quit check below relies on this.
    for (const SmartShortcut& item : all) byID[item.id].push_back(item);
    EXPECT_EQ(byID.size(), 176u);
    std::set<std::string> repeated;
    for (const auto& [id, items] : byID) {
        if (items.size() > 1) repeated.insert(id);
    }
    EXPECT_EQ(repeated, (std::set<std::string>{"w.minimize", "w.hide", "w.closeWindow", "w.closeAllWindows", "w.quit",
                                               "g.new", "g.open", "s.forceQuit"}));
    // Five of these ids are shared by the window and general groups, g.new and g.open by the
    // general group and its supplement, and s.forceQuit by the general and system groups.
    for (const std::string& id : repeated) {
        const auto& items = byID[id];
        ASSERT_EQ(items.size(), 2u) << id;
        // Only the two force-quit entries differ: the general list marks its own.
        if (id == "s.forceQuit") {
            EXPECT_TRUE(items[0].destructive);
            EXPECT_FALSE(items[1].destructive);
            // Clearing the mark on a copy and comparing again proves that the mark is the only
            // field in which the two entries differ.
            SmartShortcut unmarked = items[0];
            unmarked.destructive = false;
            EXPECT_EQ(unmarked, items[1]);
        } else {
            EXPECT_EQ(items[0], items[1]) << id;
        }
    }
    // Rebuilds the flat list by joining the groups, so all() must follow group order and keep the
    // repeats.
    std::vector<SmartShortcut> flat;
    for (const Group& group : SmartShortcutCatalog::groups()) {
        flat.insert(flat.end(), group.items.begin(), group.items.end());
    }
    EXPECT_EQ(all, flat);
    for (const SmartShortcut& item : all) EXPECT_EQ(item.payload, std::nullopt) << item.id;
}

// Rows of the catalogue's own items, typed from its tables.
TEST(SmartShortcutCatalogTest, SampledOwnRecords) {
    const M cmd = M::command;
    std::map<std::string, SmartShortcut> firstByID;
    // try_emplace leaves an existing entry alone, so a repeated id keeps its first record, as the
    // map's name says.
    for (const SmartShortcut& item : SmartShortcutCatalog::all()) firstByID.try_emplace(item.id, item);
    const SmartShortcut rows[] = {
        {"w.cycleWindow", "切换同 App 窗口", "rectangle.on.rectangle", 50, cmd},
        {"w.switchApp", "切换 App", "macwindow.on.rectangle", 48, cmd},
        {"g.help", "帮助", "questionmark.circle", 44, M::shift | cmd},
        {"f.duplicate", "创建副本", "square.on.square", 2, cmd, true},
        {"f.hidden", "显示隐藏文件", "eye", 47, M::shift | cmd},
        {"n.prev", "上一张", "arrow.left", 123, M()},
        {"b.nextTab", "下一个标签页", "chevron.right.square", 48, M::control},
        {"t.delToLineEnd", "删除到行尾", "delete.right", 40, M::control},
        {"t.printDoc", "打印", "printer", 35, cmd},
        {"p.exitSlideshow", "退出放映", "escape", 53, M()},
        {"m.skipBack", "回退一段", "gobackward.15", 123, M::option | M::shift},
        {"s.spotlight", "Spotlight", "magnifyingglass.circle.fill", 49, cmd},
        {"s.lock", "锁定屏幕", "lock.fill", 12, M::control | cmd},
    };
    // at() throws for an unknown id, which fails the test instead of comparing with a default
    // record.
    for (const SmartShortcut& row : rows) EXPECT_EQ(firstByID.at(row.id), row);
    // Only the finder group's own copy is marked among the catalogue's own items.
    std::set<std::string> marked;
    for (const SmartShortcut& item : SmartShortcutCatalog::all()) {
        // The set collects ids, not copies: s.forceQuit gets in through the general list's entry
        // even though the system group's entry is unmarked.
        if (item.destructive) marked.insert(item.id);
    }
    EXPECT_EQ(marked, (std::set<std::string>{"s.forceQuit", "f.newFolder", "f.trash", "f.emptyTrash", "f.duplicate",
                                             "ph.delete", "pp.deleteSlide"}));
}

// The count is compared in any case; the ids are listed only where the exact selection and order
// matter.
struct Expected {
    std::string title;
    std::vector<std::string> ids;  // empty: only the count is checked
    size_t count;
};

// Checks only the leading groups, so a test need not list the whole catalogue. The size assertion
// keeps got[i] in range; when it fails it ends this helper, not the calling test.
void expectPrefix(const std::vector<Group>& got, const std::vector<Expected>& want) {
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].title, want[i].title) << i;
        EXPECT_EQ(got[i].items.size(), want[i].count) << want[i].title;
        if (!want[i].ids.empty()) EXPECT_EQ(idsOf(got[i].items), want[i].ids) << want[i].title;
    }
}

// Returns the first match, or null when no group has the title. The pointer refers into the given
// vector and is valid only while that vector lives unchanged.
const Group* titled(const std::vector<Group>& groups, std::string_view title) {
    for (const Group& group : groups) {
        if (group.title == title) return &group;
    }
    return nullptr;
}

std::vector<std::string> titlesOf(const std::vector<Group>& groups) {
    std::vector<std::string> titles;
    for (const Group& group : groups) titles.push_back(group.title);
    return titles;
}

// Each test of this fixture runs once per language given at the end of the file. Expected titles
// must go through shown() where the profile's own title is meant.
class PreferredGroupsTest : public ::testing::TestWithParam<LMLanguage::Case> {
protected:
    // The order of these members matters: the executor is built on the clock, and the localization
    // scope on the executor's main queue. They are destroyed in reverse, so each outlives what
    // uses it.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization scope{executor.mainQueue(), GetParam()};
    bool english() const { return GetParam() == LMLanguage::english; }
    std::string shown(const char* chinese, const char* inEnglish) const { return english() ? inEnglish : chinese; }
};

// The nine defaults take g.new and g.open from the supplement (8 - 2 = 6) and five entries from
// the window group (9 - 5 = 4). The system group loses only s.forceQuit.
TEST_P(PreferredGroupsTest, General) {
    const auto groups = SmartShortcutCatalog::groups(P::general);
    expectPrefix(groups, {
                             {shown("通用", "General"), {}, 9},
                             {"通用补充", {"g.print", "g.findNext", "g.prefs", "g.help", "g.cut", "g.redo"}, 6},
                             {"窗口与桌面", {"w.fullscreen", "w.hideOthers", "w.cycleWindow", "w.switchApp"}, 4},
                         });
    EXPECT_EQ(groups[0].items, P::generalDefaults());
    // The catalogue group of the same title is all defaults and goes.
    EXPECT_EQ(titled(groups, "通用"), english() ? nullptr : &groups[0]);
    const Group* system = titled(groups, "系统");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(idsOf(system->items), (std::vector<std::string>{"s.spotlight", "s.screenshot", "s.emoji", "s.lock"}));
}

// The finder's 14 items split into 8 defaults and a "更多" group with the other 6. The window group
// comes next and stays whole, so the general group after it loses the five ids they share and
// keeps 4.
TEST_P(PreferredGroupsTest, Finder) {
    const auto groups = SmartShortcutCatalog::groups(P::finder);
    const std::string title = shown("访达", "Finder");
    expectPrefix(groups, {
                             {title, {}, 8},
                             {title + " · 更多",
                              {"f.hidden", "f.columnView", "f.galleryView", "f.newTab", "f.duplicate", "f.newWindow"},
                              6},
                             {"窗口与桌面", {}, 9},
                             {"通用", {"g.selectAll", "g.new", "g.open", "s.forceQuit"}, 4},
                         });
    // The general group comes before the system group, so its marked force-quit entry is the one
    // that survives.
    EXPECT_TRUE(groups[3].items.back().destructive);  // the general list's entry
    EXPECT_EQ(groups[0].items, P::finderDefaults());
}

// The text profile shows 9 defaults and 12 more, the catalogue group's 21 items. The slide show
// group is moved up behind them, ahead of the window group that otherwise leads the rest.
TEST_P(PreferredGroupsTest, Text) {
    const auto groups = SmartShortcutCatalog::groups(P::text);
    const std::string title = shown("文本编辑", "Text Editing");
    expectPrefix(groups, {{title, {}, 9}, {title + " · 更多", {}, 12}, {"演示放映", {}, 6}});
    // The rest in catalogue order.
    EXPECT_EQ(titlesOf(groups), (std::vector<std::string>{title,        title + " · 更多", "演示放映", "窗口与桌面",
                                                          "通用",       "通用补充",        "访达",     "前进后退与翻页",
                                                          "浏览器",     "电子表格",        "演示文稿", "代码开发",
                                                          "笔记与文档", "平面设计",        "视频剪辑", "即时通讯",
                                                          "阅读与预览", "影音播放",        "系统",     "微信",
                                                          "照片"}));
}

// This profile's defaults cover all 8 items of the reading group, so nothing is left over and no
// "更多" group may appear.
TEST_P(PreferredGroupsTest, Pdf) {
    const auto groups = SmartShortcutCatalog::groups(P::pdf);
    expectPrefix(groups, {{shown("阅读与预览", "Reading & Preview"), {}, 8}, {"窗口与桌面", {}, 9}});
    for (const Group& group : groups) {
        EXPECT_EQ(group.title.find(" · 更多"), std::string::npos) << group.title;
    }
    EXPECT_EQ(titled(groups, "阅读与预览"), english() ? nullptr : &groups[0]);
}

// Whatever the profile, every id of the catalogue shows exactly once.
TEST_P(PreferredGroupsTest, EveryProfileShowsEachIdOnce) {
    // insert() reports whether the id was new, which catches an id shown in two groups. Together
    // with the total of 176, the number of different ids in the catalogue, it also catches an id
    // that got lost.
    for (P profile : P::allCases()) {
        const auto groups = SmartShortcutCatalog::groups(profile);
        std::set<std::string> ids;
        size_t count = 0;
        for (const Group& group : groups) {
            EXPECT_FALSE(group.items.empty()) << group.title;
            for (const SmartShortcut& item : group.items) {
                EXPECT_TRUE(ids.insert(item.id).second) << profile.rawValue() << " " << item.id;
                ++count;
            }
        }
        EXPECT_EQ(count, 176u) << profile.rawValue();
        // The profile's own group must lead, under its localised title.
        EXPECT_EQ(groups.front().title, profile.title());
    }
}

// The language's raw value becomes the suffix of the test name; GoogleTest requires such suffixes
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Languages, PreferredGroupsTest, ::testing::Values(LMLanguage::chinese, LMLanguage::english),
                         [](const auto& info) { return std::string(LMLanguage(info.param).rawValue()); });

}  // namespace
