/*
 * Pins the panel profiles and their default shortcut lists against tables typed by hand. One table
 * row per profile drives the checks of raw values, JSON, symbols, titles in two languages and the
 * size and ends of each list. Further tests walk all the lists together for rules that hold across
 * profiles, such as unique identifiers, and compare whole records picked from each list. Adding,
 * moving or resizing a profile's list therefore means updating the row, the totals and often the
 * sets written out below.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartPanelProfile.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace {

using P = SmartPanelProfile;

// What is expected of one profile. The Chinese title doubles as the lookup key, so it is checked
// against both titleKey and the title shown in Chinese. The first and last identifiers pin the
// ends of the default list, and isNew tells whether newProfiles must contain the profile.
struct ProfileRow {
    P profile;
    const char* raw;
    const char* title;
    const char* english;
    const char* symbol;
    size_t count;
    const char* firstID;
    const char* lastID;
    bool isNew;
};

// The rows stand in the order of allCases, because the test compares the two by index; a profile
// inserted in the middle needs its row at the same place.
const ProfileRow kProfiles[] = {
    {P::general, "general", "通用", "General", "square.grid.2x2", 9, "g.selectAll", "s.forceQuit", false},
    {P::finder, "finder", "访达", "Finder", "folder", 8, "f.newFolder", "f.downloads", false},
    {P::text, "text", "文本编辑", "Text Editing", "textformat", 9, "t.bold", "t.delForward", false},
    {P::browser, "browser", "浏览器", "Browser", "globe", 6, "b.newTab", "b.bookmark", false},
    {P::media, "media", "影音播放", "Media Playback", "music.note", 6, "m.playPause", "m.fullscreen", false},
    {P::wechat, "wechat", "微信", "WeChat", "message.fill", 10, "wc.newChat", "wc.unread", true},
    {P::photos, "photos", "照片", "Photos", "photo.fill", 10, "ph.quickView", "ph.hide", true},
    {P::sheet, "sheet", "电子表格", "Spreadsheets", "tablecells", 9, "xl.sum", "xl.deleteRow", true},
    {P::slideShow, "slideShow", "演示文稿", "Presentations", "play.rectangle", 9, "pp.showFromCurrent",
     "pp.deleteSlide", true},
    {P::code, "code", "代码开发", "Coding", "chevron.left.forwardslash.chevron.right", 8, "cd.quickOpen", "cd.closeTab",
     true},
    {P::notes, "notes", "笔记与文档", "Notes & Docs", "note.text", 8, "nt.quickSearch", "nt.forward", true},
    {P::design, "design", "平面设计", "Graphic Design", "paintbrush.pointed", 8, "ds.zoomIn", "ds.export", true},
    {P::videoEdit, "videoEdit", "视频剪辑", "Video Editing", "film", 8, "ve.playPause", "ve.export", true},
    {P::chat, "chat", "即时通讯", "Messaging", "bubble.left.and.bubble.right", 7, "ch.quickJump", "ch.mute", true},
    {P::pdf, "pdf", "阅读与预览", "Reading & Preview", "doc.text.magnifyingglass", 8, "pd.zoomIn", "pd.rotateRight",
     true},
};

TEST(SmartPanelProfileTest, CasesRawValuesSymbolsAndLists) {
    // This stops the test on a mismatch, because the loop indexes allCases by the row number and
    // would read past its end if it were shorter.
    ASSERT_EQ(P::allCases().size(), std::size(kProfiles));
    size_t total = 0;
    for (size_t i = 0; i < std::size(kProfiles); ++i) {
        const ProfileRow& row = kProfiles[i];
        EXPECT_EQ(P::allCases()[i], row.profile) << row.raw;
        EXPECT_EQ(row.profile.rawValue(), row.raw);
        EXPECT_EQ(P::fromRawValue(row.raw), row.profile);
        EXPECT_EQ(P::fromJSON(nlohmann::json(row.raw)), row.profile);
        EXPECT_EQ(row.profile.toJSON(), nlohmann::json(row.raw));
        EXPECT_EQ(row.profile.titleKey(), row.title);
        EXPECT_EQ(row.profile.symbol(), row.symbol);
        // A wrong count ends the test here, before front and back are called, which are undefined
        // on an empty list.
        ASSERT_EQ(row.profile.defaults().size(), row.count) << row.raw;
        EXPECT_EQ(row.profile.defaults().front().id, row.firstID);
        EXPECT_EQ(row.profile.defaults().back().id, row.lastID);
        // A set's count is 1 or 0, so this checks membership both ways: old profiles must be
        // absent as well as new ones present.
        EXPECT_EQ(P::newProfiles().count(row.profile), row.isNew ? 1u : 0u) << row.raw;
        // The same list each time, built once.
        EXPECT_EQ(&row.profile.defaults(), &row.profile.defaults());
        total += row.profile.defaults().size();
    }
    // The row counts add up to this: 38 for the first five profiles and 85 for the ten new ones.
    EXPECT_EQ(total, 123u);
    EXPECT_EQ(P::newProfiles().size(), 10u);
    // Comparing addresses shows that defaults returns the very list of the named accessor, not an
    // equal copy.
    EXPECT_EQ(&P::general.defaults(), &P::generalDefaults());
    EXPECT_EQ(&P::pdf.defaults(), &P::pdfDefaults());
    EXPECT_EQ(&P::slideShow.defaults(), &P::slideShowDefaults());
}

TEST(SmartPanelProfileTest, RawValuesMatchExactly) {
    // Near misses by letter case, a blank on either side, a trailing line break, and the empty
    // text. Each must give no value, through the plain text and through JSON alike.
    for (const char* text : {"slideshow", " general", "general ", "", "General", "pdf\n"}) {
        EXPECT_EQ(P::fromRawValue(text), std::nullopt) << text;
        EXPECT_EQ(P::fromJSON(nlohmann::json(text)), std::nullopt) << text;
    }
    EXPECT_EQ(P::fromRawValue("slideShow"), P::slideShow);
    // JSON of another type, here a number and null, gives no value instead of throwing.
    EXPECT_EQ(P::fromJSON(nlohmann::json(3)), std::nullopt);
    EXPECT_EQ(P::fromJSON(nlohmann::json()), std::nullopt);
}

TEST(SmartPanelProfileTest, TitlesFollowTheLanguage) {
    // Clock, executor and scope are declared in the order they depend on each other. Destruction
    // runs in reverse, so the scope goes while the queue it was given still exists.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::chinese);
    for (const ProfileRow& row : kProfiles) EXPECT_EQ(row.profile.title(), row.title);
    // The language changes while the same profiles are in use, so title has to look its text up at
    // each call; a title kept from the first loop would fail in the second. The key stays Chinese
    // in both languages.
    scope.localization().set(LMLanguage::english);
    for (const ProfileRow& row : kProfiles) {
        EXPECT_EQ(row.profile.title(), row.english);
        EXPECT_EQ(row.profile.titleKey(), row.title);
    }
}

TEST(SmartPanelProfileTest, DefaultListInvariants) {
    // Declared outside the loop over profiles, so an identifier used in two different lists is
    // caught as well as one repeated within a list.
    std::set<std::string> ids;
    std::set<std::string> destructive;
    for (P profile : P::allCases()) {
        const auto& list = profile.defaults();
        EXPECT_GE(list.size(), 6u);
        EXPECT_LE(list.size(), 10u);
        for (const SmartShortcut& item : list) {
            EXPECT_TRUE(ids.insert(item.id).second) << "twice: " << item.id;
            if (item.destructive) destructive.insert(item.id);
            // Default items are plain key shortcuts: none of them may carry a payload.
            EXPECT_EQ(item.payload, std::nullopt) << item.id;
            EXPECT_TRUE(SmartPanelLimits::isValidKeyCount(item.keyCount())) << item.id;
        }
    }
    // Comparing the whole set catches a mark that was lost as well as one that was added, in
    // whichever list it stands.
    EXPECT_EQ(destructive, (std::set<std::string>{"s.forceQuit", "f.newFolder", "f.trash", "f.emptyTrash", "ph.delete",
                                                  "pp.deleteSlide"}));
}

// The two sets relate to today's general list in opposite ways: no identifier of the first may be
// in it, and all six of the second must be. Editing the general defaults can break either half.
TEST(SmartPanelProfileTest, LegacyGeneralSets) {
    EXPECT_EQ(P::legacyGeneralIDs(), (std::unordered_set<std::string>{"g.cut", "g.redo", "g.print"}));
    EXPECT_EQ(P::v37036GeneralIDs(), (std::unordered_set<std::string>{"w.hide", "w.minimize", "w.closeWindow",
                                                                      "w.closeAllWindows", "w.quit", "s.forceQuit"}));
    std::unordered_set<std::string> general;
    for (const SmartShortcut& item : P::generalDefaults()) general.insert(item.id);
    for (const std::string& id : P::legacyGeneralIDs()) EXPECT_FALSE(general.count(id)) << id;
    for (const std::string& id : P::v37036GeneralIDs()) EXPECT_TRUE(general.count(id)) << id;
}

// A few rows typed from the tables, across lists and modifier shapes, to catch a shifted column.
TEST(SmartPanelProfileTest, SampledRecords) {
    using M = ShortcutModifiers;
    const M cmd = M::command;
    // Returns a copy of the record, or no value when the identifier is missing. An empty optional
    // never equals a record, so a renamed or moved shortcut shows as a failed comparison and not
    // as a crash.
    auto find = [](P profile, std::string_view id) -> std::optional<SmartShortcut> {
        for (const SmartShortcut& item : profile.defaults()) {
            if (item.id == id) return item;
        }
        return std::nullopt;
    };
    // A row without a final true expects an unmarked shortcut, and M() expects a key without
    // modifiers.
    const std::pair<P, SmartShortcut> rows[] = {
        {P::general, {"w.closeAllWindows", "关闭全部窗口", "nosign", 13, M::option | cmd}},
        {P::finder, {"f.newFolder", "新建文件夹", "folder.badge.plus", 45, M::shift | cmd, true}},
        {P::text, {"t.delForward", "删除后方文字", "delete.right", 117, M::function}},
        {P::media, {"m.playPause", "播放/暂停", "playpause", 49, M()}},
        {P::wechat, {"wc.note", "写笔记", "square.and.pencil", 2, M::option | M::shift | cmd}},
        {P::photos, {"ph.delete", "删除选中", "trash", 51, M(), true}},
        {P::sheet, {"xl.filter", "筛选", "line.3.horizontal.decrease.circle", 37, M::control | M::shift}},
        {P::slideShow, {"pp.lastSlide", "最后一张", "arrow.right.to.line.compact", 119, M()}},
        {P::code, {"cd.terminal", "终端面板", "terminal", 50, M::control}},
        {P::notes, {"nt.sidebar", "侧边栏", "sidebar.left", 42, cmd}},
        {P::design, {"ds.zoom100", "实际大小", "1.magnifyingglass", 29, cmd}},
        {P::videoEdit, {"ve.zoomFit", "适配全轴", "arrow.up.left.and.arrow.down.right", 6, M::shift}},
        {P::chat, {"ch.prevChat", "上个会话", "chevron.up", 126, M::option}},
        {P::pdf, {"pd.fitWindow", "缩放到窗口", "arrow.up.left.and.arrow.down.right", 25, cmd}},
        {P::browser, {"b.reopenTab", "重新打开", "arrow.counterclockwise", 17, M::shift | cmd}},
    };
    for (const auto& [profile, expected] : rows) EXPECT_EQ(find(profile, expected.id), expected);
}

}  // namespace
