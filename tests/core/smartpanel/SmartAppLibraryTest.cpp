/*
 * Checks the shortcut library, which holds one entry for each app key, in the order of the keys.
 * An entry's items are the defaults of the app's panel profile followed by the app's own extras,
 * and extras() gives back just that second part. The tests hold the entries against typed tables
 * of sizes, end ids and sampled records, then go through the extras for rules that apply across
 * apps. WPS shares Word's items, so the tests that count or collect ids leave it out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/smartpanel/SmartAppLibrary.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using K = SmartAppKey;
using M = ShortcutModifiers;
// No modifier at all. Extras are compared with it below to find shortcuts that are a single key.
const M none{};
const M ctl = M::control;
const M opt = M::option;
const M sft = M::shift;
const M cmd = M::command;

// Expected size and ends of one app's extras. Checking the count with the first and last id
// notices a lost, added or misplaced row at either end without repeating the whole list.
struct EntryRow {
    K key;
    // A pointer to the accessor, not the entry, so the test can call it twice and compare the
    // addresses it gets.
    const SmartAppLibraryEntry& (*entry)();
    size_t extras;
    // Null, like lastExtra, when the app has no extras; the test reads both only when extras is
    // above 0.
    const char* firstExtra;
    const char* lastExtra;
};

// Sizes and ends of each app's own list, typed from its table; wps takes Word's.
const EntryRow kEntries[] = {
    {K::word, SmartAppLibrary::word, 36, "wd.find", "wd.subscript"},
    {K::excel, SmartAppLibrary::excel, 3, "xl.timeFormat", "xl.generalFormat"},
    {K::powerpoint, SmartAppLibrary::powerpoint, 10, "pp.normalView", "pp.sendToBack"},
    {K::pages, SmartAppLibrary::pages, 11, "pg.find", "pg.zoomFit"},
    {K::numbers, SmartAppLibrary::numbers, 3, "nm.copyStyle", "nm.inspector"},
    {K::keynote, SmartAppLibrary::keynote, 5, "kn.find", "kn.inspector"},
    {K::wps, SmartAppLibrary::wps, 36, "wd.find", "wd.subscript"},
    {K::onenote, SmartAppLibrary::onenote, 5, "on.newSection", "on.checkSpelling"},
    {K::finder, SmartAppLibrary::finder, 9, "fd.hidden", "fd.goHome"},
    {K::safari, SmartAppLibrary::safari, 6, "sf.back", "sf.home"},
    {K::wechat, SmartAppLibrary::wechat, 0, nullptr, nullptr},
    {K::photos, SmartAppLibrary::photos, 0, nullptr, nullptr},
    {K::music, SmartAppLibrary::music, 4, "mu.frameNext", "mu.skipBack"},
    {K::preview, SmartAppLibrary::preview, 2, "pv.markup", "pv.sidebar"},
    {K::appleNotes, SmartAppLibrary::appleNotes, 2, "an.checklist", "an.title"},
    {K::vscode, SmartAppLibrary::vscode, 3, "vs.format", "vs.splitEditor"},
    {K::cursor, SmartAppLibrary::cursor, 3, "cr.aiChat", "cr.composer"},
    {K::xcode, SmartAppLibrary::xcode, 4, "xc.run", "xc.openQuickly"},
    {K::notion, SmartAppLibrary::notion, 2, "no.newWindow", "no.toggleDark"},
    {K::obsidian, SmartAppLibrary::obsidian, 3, "ob.quickSwitch", "ob.cmdPalette"},
    {K::typora, SmartAppLibrary::typora, 2, "tp.sourceMode", "tp.outline"},
    {K::figma, SmartAppLibrary::figma, 3, "fg.autoLayout", "fg.zoomFit"},
    {K::photoshop, SmartAppLibrary::photoshop, 3, "ps.freeTransform", "ps.deselect"},
    {K::jianying, SmartAppLibrary::jianying, 2, "jy.deleteLeft", "jy.deleteRight"},
    {K::finalCutPro, SmartAppLibrary::finalCutPro, 2, "fc.blade", "fc.select"},
    {K::feishu, SmartAppLibrary::feishu, 1, "fs.screenshot", "fs.screenshot"},
    {K::dingtalk, SmartAppLibrary::dingtalk, 1, "dt.screenshot", "dt.screenshot"},
    {K::wecom, SmartAppLibrary::wecom, 1, "ww.screenshot", "ww.screenshot"},
    {K::slack, SmartAppLibrary::slack, 1, "sl.unread", "sl.unread"},
    {K::weread, SmartAppLibrary::weread, 1, "wr.toc", "wr.toc"},
};

// Works on a copy, so the library's own lists stay as they are.
std::vector<SmartShortcut> joined(const std::vector<SmartShortcut>& a, const std::vector<SmartShortcut>& b) {
    std::vector<SmartShortcut> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Reaches each entry in three ways, through its own accessor, by key and by position in apps(),
// and expects the same content from all of them.
TEST(SmartAppLibraryTest, EntriesInKeyOrderEachWithItsOwnSet) {
    const auto& apps = SmartAppLibrary::apps();
    // Has to stop the test on a mismatch, because apps is indexed by the table's row number below.
    ASSERT_EQ(apps.size(), std::size(kEntries));
    size_t ownExtras = 0;
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        const EntryRow& row = kEntries[i];
        const SmartAppLibraryEntry& entry = row.entry();
        // Adds the key's raw value to any failure in this round, so the messages need not name the
        // app.
        SCOPED_TRACE(row.key.rawValue());
        EXPECT_EQ(entry.key, row.key);
        EXPECT_EQ(K::allCases()[i], row.key);
        EXPECT_EQ(apps[i], entry);
        EXPECT_EQ(SmartAppLibrary::entry(row.key), entry);
        EXPECT_EQ(SmartAppLibrary::entry(row.key).key, row.key);
        EXPECT_EQ(entry.id(), row.key.rawValue());
        // Compares addresses, not contents: the entry must hand out the profile's own list and not
        // a copy of it.
        EXPECT_EQ(&entry.panelDefaults(), &row.key.profile().defaults());

        const std::vector<SmartShortcut> extras = entry.extras();
        // Must stop on a wrong size, since front() and back() on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(extras.size(), row.extras);
        if (row.extras > 0) {
            EXPECT_EQ(extras.front().id, row.firstExtra);
            EXPECT_EQ(extras.back().id, row.lastExtra);
        }
        // The defaults open the set whole and in order; the extras follow.
        EXPECT_EQ(joined(entry.panelDefaults(), extras), entry.items);
        // The 36 extras of wps are Word's again. Counting them would give 164 instead of the 128
        // that are distinct.
        if (row.key != K::wps) ownExtras += extras.size();
        // Built once.
        EXPECT_EQ(&row.entry(), &entry);
    }
    EXPECT_EQ(ownExtras, 128u);
    EXPECT_EQ(SmartAppLibrary::entry(K::appleNotes).id(), "appleNotes");
}

// Both apps have the text profile, so their defaults match too and the split between defaults and
// extras falls at the same place.
TEST(SmartAppLibraryTest, WpsTakesWordsSet) {
    EXPECT_EQ(SmartAppLibrary::wps().items, SmartAppLibrary::word().items);
    EXPECT_EQ(SmartAppLibrary::wps().panelDefaults(), SmartPanelProfile::textDefaults());
    EXPECT_EQ(SmartAppLibrary::wps().extras(), SmartAppLibrary::word().extras());
    // With no extras, an entry is its profile's defaults and nothing more.
    EXPECT_EQ(SmartAppLibrary::wechat().items, SmartPanelProfile::wechatDefaults());
    EXPECT_EQ(SmartAppLibrary::photos().items, SmartPanelProfile::photosDefaults());
}

// Gathers the ids of all extras, then the ones that stand out in some way, and compares each set
// as a whole. A new shortcut that is destructive, has no modifier or has three must be added to
// the list here, so it can't slip in unnoticed.
TEST(SmartAppLibraryTest, ExtrasAreFreshPlainCombinations) {
    std::set<std::string> destructive;
    std::set<std::string> bare;
    std::set<std::string> threeModifiers;
    std::set<std::string> ids;
    for (const SmartAppLibraryEntry& entry : SmartAppLibrary::apps()) {
        // Word's ids would come round a second time and fail the check for duplicates.
        if (entry.key == K::wps) continue;
        // The three characters up to and including the dot, such as "wd.", taken from the first
        // extra. For an app without extras it stays empty and goes unused, because the loop below
        // has nothing to visit.
        const std::string prefix = entry.extras().empty() ? "" : entry.extras().front().id.substr(0, 3);
        for (const SmartShortcut& item : entry.extras()) {
            // The set spans all apps, so an id has to be unique in the library and not just within
            // its app.
            EXPECT_TRUE(ids.insert(item.id).second) << "twice: " << item.id;
            // Each app's own prefix, never an id of its defaults.
            EXPECT_EQ(item.id.substr(0, 3), prefix) << item.id;
            // Extras are plain key combinations; none of them carries a module payload.
            EXPECT_EQ(item.payload, std::nullopt) << item.id;
            if (item.destructive) destructive.insert(item.id);
            if (item.modifiers == none) bare.insert(item.id);
            if (item.modifiers.modifierCount() == 3) threeModifiers.insert(item.id);
        }
    }
    EXPECT_EQ(ids.size(), 128u);
    EXPECT_EQ(destructive, (std::set<std::string>{"fd.duplicate"}));
    // These are pressed without any modifier.
    EXPECT_EQ(bare, (std::set<std::string>{"pp.endShow", "vs.definition", "jy.deleteLeft", "jy.deleteRight", "fc.blade",
                                           "fc.select"}));
    // Shift, option and command together, as in its sampled record below.
    EXPECT_EQ(threeModifiers, (std::set<std::string>{"pp.ungroupObjects"}));
}

// A few rows typed from the tables, across apps and modifier shapes, to catch a shifted column.
TEST(SmartAppLibraryTest, SampledRecords) {
    // Searches the full items, defaults included. A missing id gives nullopt, which differs from
    // any expected record, so the test fails with both values shown instead of reading something
    // that isn't there.
    auto find = [](const SmartAppLibraryEntry& entry, std::string_view id) -> std::optional<SmartShortcut> {
        for (const SmartShortcut& item : entry.items) {
            if (item.id == id) return item;
        }
        return std::nullopt;
    };
    // Whole records are compared, so a swapped title, symbol, key number or modifier in these rows
    // is noticed. Only fd.duplicate gives a sixth value; the others rely on the default, which is
    // not destructive.
    const std::pair<const SmartAppLibraryEntry& (*)(), SmartShortcut> rows[] = {
        {SmartAppLibrary::word, {"wd.goTo", "定位（转到）", "arrow.forward.to.line", 5, opt | cmd}},
        {SmartAppLibrary::word,
         {"wd.selectLineStart", "选中到行首", "text.line.first.and.arrowtriangle.forward", 123, sft | cmd}},
        {SmartAppLibrary::word, {"wd.caseCycle", "大小写切换", "textformat.abc", 99, sft}},
        {SmartAppLibrary::wps, {"wd.styleHeading3", "标题 3", "textformat.size.smaller", 20, opt | cmd}},
        {SmartAppLibrary::excel, {"xl.generalFormat", "常规格式", "character", 21, cmd}},
        {SmartAppLibrary::powerpoint, {"pp.ungroupObjects", "取消组合", "square.on.square", 5, sft | opt | cmd}},
        {SmartAppLibrary::powerpoint, {"pp.endShow", "结束放映", "escape", 53, none}},
        {SmartAppLibrary::pages, {"pg.zoomOut", "缩小", "minus.magnifyingglass", 43, sft | cmd}},
        {SmartAppLibrary::finder, {"fd.duplicate", "创建副本", "square.on.square", 2, cmd, true}},
        {SmartAppLibrary::finder, {"fd.goHome", "前往个人（主目录）", "house", 4, sft | cmd}},
        {SmartAppLibrary::safari, {"sf.forward", "前进", "chevron.forward", 30, cmd}},
        {SmartAppLibrary::vscode, {"vs.splitEditor", "拆分编辑器", "rectangle.split.2x1", 42, cmd}},
        {SmartAppLibrary::cursor, {"cr.composer", "AI Agent 面板", "bubble.left.and.sparkles", 34, cmd}},
        {SmartAppLibrary::typora, {"tp.outline", "大纲视图", "list.bullet.indent", 18, ctl | cmd}},
        {SmartAppLibrary::figma, {"fg.autoLayout", "自动布局", "rectangle.split.2x2", 0, sft}},
        {SmartAppLibrary::dingtalk, {"dt.screenshot", "钉钉截图", "camera.viewfinder", 0, ctl | cmd}},
        {SmartAppLibrary::music, {"mu.skipFwd", "快进一段", "goforward.15", 124, sft | opt}},
        {SmartAppLibrary::weread, {"wr.toc", "目录", "list.bullet", 17, cmd}},
    };
    // The expected record supplies the id to look for, so the id is written once per row.
    for (const auto& [entry, expected] : rows) EXPECT_EQ(find(entry(), expected.id), expected);
}

// An entry lives on after its first use, so a name stored inside it would stay in the language of
// that moment. displayName() has to ask the key each time.
TEST(SmartAppLibraryTest, DisplayNameFollowsTheKey) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese);
    EXPECT_EQ(SmartAppLibrary::finder().displayName(), "访达");
    scope.localization().set(LMLanguage::english);
    // Read afresh: the entry built in Chinese names itself in English now.
    EXPECT_EQ(SmartAppLibrary::finder().displayName(), "Finder");
    // Word's name is the same in both languages.
    EXPECT_EQ(SmartAppLibrary::word().displayName(), "Microsoft Word");
}

}  // namespace
