/*
 * Holds the full set of shortcuts the user can pick from, in titled groups, and arranges it for
 * one profile. The table is built once, partly from the profiles' own default lists, and both the
 * flat list and the arranged picker are copied from it. Arranging puts the profile's defaults
 * first, then its related groups, then the others, and shows each id once. Stored titles double as
 * keys that link a profile to its groups, so changing one affects the arrangement as well as the
 * display.
 */
#include "core/smartpanel/SmartShortcutCatalog.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace SmartShortcutCatalog {
namespace {

// For tiles that send a key by itself, such as the slide keys of "演示放映".
constexpr ShortcutModifiers none{};
constexpr ShortcutModifiers ctl = ShortcutModifiers::control;
constexpr ShortcutModifiers opt = ShortcutModifiers::option;
constexpr ShortcutModifiers sft = ShortcutModifiers::shift;
constexpr ShortcutModifiers cmd = ShortcutModifiers::command;

// Puts a profile's defaults in front of the extra items of its group. Ids are not compared, so an
// id present in both lists would appear twice here; groups(preferred) later drops the second one.
std::vector<SmartShortcut> joined(const std::vector<SmartShortcut>& defaults, std::vector<SmartShortcut> own) {
    std::vector<SmartShortcut> items = defaults;
    items.insert(items.end(), own.begin(), own.end());
    return items;
}

// Groups that stand beside a profile's own in its picker, by their stored titles.
const std::unordered_map<SmartPanelProfile, std::vector<std::string>>& companionTitles() {
    // These texts must equal the group titles in the table below character for character. A title
    // that differs raises no error; its group just lands among the others at the back. One group
    // may serve several profiles, as "演示放映" does for text and slideShow.
    static const std::unordered_map<SmartPanelProfile, std::vector<std::string>> titles{
        {SmartPanelProfile::general, {"通用补充"}},
        {SmartPanelProfile::text, {"演示放映"}},
        {SmartPanelProfile::slideShow, {"演示放映"}},
    };
    return titles;
}

}  // namespace

// The order of the table is the order of the picker within its front and back parts. Ids, not key
// combinations, tell items apart: "n.back" and "b.back" both send key 33 with Command and can both
// be shown. Building the table inside the function delays the calls for the profile defaults until
// first use, so nothing depends on the order in which source files initialise their statics.
const std::vector<Group>& groups() {
    static const std::vector<Group> table{
        {"窗口与桌面",
         {
             {"w.fullscreen", "全屏", "arrow.up.left.and.arrow.down.right", 3, ctl | cmd},
             {"w.minimize", "最小化", "minus.circle", 46, cmd},
             {"w.hide", "隐藏", "eye.slash", 4, cmd},
             {"w.hideOthers", "隐藏其他", "eye.slash.circle", 4, opt | cmd},
             {"w.closeWindow", "关闭窗口", "xmark.circle", 13, cmd},
             {"w.closeAllWindows", "关闭全部窗口", "nosign", 13, opt | cmd},
             {"w.quit", "退出 App", "power", 12, cmd},
             {"w.cycleWindow", "切换同 App 窗口", "rectangle.on.rectangle", 50, cmd},
             {"w.switchApp", "切换 App", "macwindow.on.rectangle", 48, cmd},
         }},
        {"通用", SmartPanelProfile::generalDefaults()},
        {"通用补充",
         {
             {"g.new", "新建", "plus.square", 45, cmd},
             {"g.open", "打开", "folder", 31, cmd},
             {"g.print", "打印", "printer", 35, cmd},
             {"g.findNext", "查找下一个", "magnifyingglass.circle", 5, cmd},
             {"g.prefs", "偏好设置", "gearshape", 43, cmd},
             {"g.help", "帮助", "questionmark.circle", 44, sft | cmd},
             {"g.cut", "剪切", "scissors", 7, cmd},
             {"g.redo", "重做", "arrow.uturn.forward", 6, sft | cmd},
         }},
        {"访达", joined(SmartPanelProfile::finderDefaults(),
                        {
                            {"f.hidden", "显示隐藏文件", "eye", 47, sft | cmd},
                            {"f.columnView", "分栏视图", "rectangle.split.3x1", 20, cmd},
                            {"f.galleryView", "画廊视图", "photo.on.rectangle", 21, cmd},
                            {"f.newTab", "新建访达标签", "plus.rectangle.on.folder", 17, cmd},
                            {"f.duplicate", "创建副本", "square.on.square", 2, cmd, true},
                            {"f.newWindow", "新建访达窗口", "macwindow", 45, cmd},
                        })},
        {"前进后退与翻页",
         {
             {"n.forward", "前进", "chevron.forward", 30, cmd},
             {"n.back", "后退", "chevron.backward", 33, cmd},
             {"n.next", "下一张", "arrow.right", 124, none},
             {"n.prev", "上一张", "arrow.left", 123, none},
         }},
        {"浏览器", joined(SmartPanelProfile::browserDefaults(),
                          {
                              {"b.back", "后退", "chevron.backward", 33, cmd},
                              {"b.forward", "前进", "chevron.forward", 30, cmd},
                              {"b.nextTab", "下一个标签页", "chevron.right.square", 48, ctl},
                              {"b.history", "历史记录", "clock.arrow.circlepath", 16, cmd},
                              {"b.find", "页内查找", "text.magnifyingglass", 3, cmd},
                              {"b.downloads", "下载", "arrow.down.circle", 37, opt | cmd},
                              {"b.home", "主页", "house", 4, sft | cmd},
                          })},
        {"文本编辑",
         joined(SmartPanelProfile::textDefaults(),
                {
                    {"t.docStart", "文档开头", "arrow.up.to.line", 126, cmd},
                    {"t.docEnd", "文档末尾", "arrow.down.to.line", 125, cmd},
                    {"t.selDocStart", "选中到文档开头", "text.line.first.and.arrowtriangle.forward", 126, sft | cmd},
                    {"t.delToLineEnd", "删除到行尾", "delete.right", 40, ctl},
                    {"t.wordFwd", "光标到下一个词", "arrow.right", 124, opt},
                    {"t.paragraph", "段落", "text.alignleft", 46, opt | cmd},
                    {"t.fontBigger", "字体变大", "textformat.size.larger", 47, sft | cmd},
                    {"t.fontSmaller", "字体变小", "textformat.size.smaller", 43, sft | cmd},
                    {"t.copyFormat", "复制格式", "paintbrush", 8, sft | cmd},
                    {"t.pasteFormat", "粘贴格式", "paintbrush.fill", 9, sft | cmd},
                    {"t.newDoc", "新建", "doc.badge.plus", 45, cmd},
                    {"t.printDoc", "打印", "printer", 35, cmd},
                })},
        {"演示放映",
         {
             {"p.playFromStart", "从头放映", "play.rectangle", 36, sft | cmd},
             {"p.playFromCurrent", "从当前页放映", "play.rectangle.fill", 36, cmd},
             {"p.slideNext", "下一页（放映）", "arrow.right.circle", 124, none},
             {"p.slideNextSpace", "下一页（空格）", "arrow.right.to.line", 49, none},
             {"p.slidePrev", "上一页（放映）", "arrow.left.circle", 123, none},
             {"p.exitSlideshow", "退出放映", "escape", 53, none},
         }},
        {"电子表格", SmartPanelProfile::sheetDefaults()},
        {"演示文稿", SmartPanelProfile::slideShowDefaults()},
        {"代码开发", SmartPanelProfile::codeDefaults()},
        {"笔记与文档", SmartPanelProfile::notesDefaults()},
        {"平面设计", SmartPanelProfile::designDefaults()},
        {"视频剪辑", SmartPanelProfile::videoEditDefaults()},
        {"即时通讯", SmartPanelProfile::chatDefaults()},
        {"阅读与预览", SmartPanelProfile::pdfDefaults()},
        {"影音播放", joined(SmartPanelProfile::mediaDefaults(),
                            {
                                {"m.frameNext", "下一帧", "forward.frame", 124, opt},
                                {"m.framePrev", "上一帧", "backward.frame", 123, opt},
                                {"m.skipFwd", "快进一段", "goforward.15", 124, opt | sft},
                                {"m.skipBack", "回退一段", "gobackward.15", 123, opt | sft},
                            })},
        {"系统",
         {
             {"s.spotlight", "Spotlight", "magnifyingglass.circle.fill", 49, cmd},
             {"s.screenshot", "区域截图", "camera.viewfinder", 21, sft | cmd},
             {"s.emoji", "表情与符号", "face.smiling", 49, ctl | cmd},
             {"s.lock", "锁定屏幕", "lock.fill", 12, ctl | cmd},
             {"s.forceQuit", "强制退出", "exclamationmark.octagon", 53, opt | cmd},
         }},
        {"微信", SmartPanelProfile::wechatDefaults()},
        {"照片", SmartPanelProfile::photosDefaults()},
    };
    return table;
}

// Flattens the groups in table order and keeps the result for later calls. Repeated ids are not
// removed, so a caller that looks up by id has to decide which occurrence counts.
const std::vector<SmartShortcut>& all() {
    static const std::vector<SmartShortcut> items = [] {
        std::vector<SmartShortcut> flat;
        for (const Group& group : groups()) flat.insert(flat.end(), group.items.begin(), group.items.end());
        return flat;
    }();
    return items;
}

// Builds a fresh picker on each call. The set of seen ids starts with the profile's defaults and
// grows while the table is walked, so a shortcut appears once, at its first place. With defaults
// A, B and a group A, B, C, the group shows only C.
std::vector<Group> groups(SmartPanelProfile preferred) {
    const std::vector<SmartShortcut>& defaults = preferred.defaults();
    // Holds views, not copies, of the ids. They point into the defaults and the static table,
    // neither of which changes during the walk; the items put into the result are copies.
    std::unordered_set<std::string_view> seen;
    for (const SmartShortcut& item : defaults) seen.insert(item.id);
    // The stored Chinese title, so the grouping is the same whatever the language; the shown
    // titles follow it.
    const std::string_view key = preferred.titleKey();
    const std::string title = preferred.title();
    // A named empty list lets both branches of the choice below refer to an existing vector. A
    // temporary in one branch would make the expression copy the titles.
    static const std::vector<std::string> noCompanions;
    const auto companion = companionTitles().find(preferred);
    const std::vector<std::string>& companions =
        companion == companionTitles().end() ? noCompanions : companion->second;

    std::vector<Group> front;
    std::vector<Group> back;
    for (const Group& group : groups()) {
        std::vector<SmartShortcut> items;
        for (const SmartShortcut& item : group.items) {
            // The insert tests and records in one step. An id found in two groups stays with the
            // one earlier in the table, even if the later one moves to the front.
            if (seen.insert(item.id).second) items.push_back(item);
        }
        // A group whose items have all been shown already is left out, so no heading stands over
        // an empty list.
        if (items.empty()) continue;
        // The profile's own group holds only what its defaults lack, hence the suffix. It takes
        // the shown title to match the first group, whereas the other groups keep their stored
        // titles.
        if (group.title == key) {
            front.push_back({title + " · 更多", std::move(items)});
        } else if (std::find(companions.begin(), companions.end(), group.title) != companions.end()) {
            // Companions share the front list with the profile's own group and keep table order
            // there, so "演示放映" comes before "演示文稿" when both are in it.
            front.push_back({group.title, std::move(items)});
        } else {
            back.push_back({group.title, std::move(items)});
        }
    }

    std::vector<Group> result;
    // The 1 is for the group of defaults, which is added without a check, so the result has at
    // least one group.
    result.reserve(1 + front.size() + back.size());
    result.push_back({title, defaults});
    // The groups are local copies and can be moved out; the shared table stays as it was.
    for (Group& group : front) result.push_back(std::move(group));
    for (Group& group : back) result.push_back(std::move(group));
    return result;
}

}  // namespace SmartShortcutCatalog
