/*
 * Gives each profile its stored name, title and symbol from one constant table, and its built-in
 * tiles from one list per profile. The table is indexed by the enum's number, so its rows and the
 * enum must stay in the same order. Reading a profile back goes the other way: fromJSON checks the
 * type, then fromRawValue compares the text with each case's stored name. The tile lists are
 * function-local statics handed out by reference; they stay valid and unchanged for later callers,
 * and code that wants to edit one has to copy it.
 */
#include "core/smartpanel/SmartPanelProfile.h"

#include "l10n/LMText.h"

namespace {

struct ProfileRow {
    std::string_view rawValue;
    const char* title;
    std::string_view symbol;
};

// In case order; the titles are the keys of the text lookup.
constexpr ProfileRow kRows[] = {
    {"general", LMShown("通用"), "square.grid.2x2"},
    {"finder", LMShown("访达"), "folder"},
    {"text", LMShown("文本编辑"), "textformat"},
    {"browser", LMShown("浏览器"), "globe"},
    {"media", LMShown("影音播放"), "music.note"},
    {"wechat", LMShown("微信"), "message.fill"},
    {"photos", LMShown("照片"), "photo.fill"},
    {"sheet", LMShown("电子表格"), "tablecells"},
    {"slideShow", LMShown("演示文稿"), "play.rectangle"},
    {"code", LMShown("代码开发"), "chevron.left.forwardslash.chevron.right"},
    {"notes", LMShown("笔记与文档"), "note.text"},
    {"design", LMShown("平面设计"), "paintbrush.pointed"},
    {"videoEdit", LMShown("视频剪辑"), "film"},
    {"chat", LMShown("即时通讯"), "bubble.left.and.bubble.right"},
    {"pdf", LMShown("阅读与预览"), "doc.text.magnifyingglass"},
};
// This catches a missing or extra row but not two swapped ones, which would give both profiles the
// wrong name, title and symbol.
static_assert(std::size(kRows) == 15);

// The enum numbers its cases from 0 without gaps, so the value is the row index: sheet is 7 and
// picks the eighth row.
const ProfileRow& rowOf(SmartPanelProfile profile) { return kRows[static_cast<size_t>(profile.value())]; }

constexpr ShortcutModifiers none{};
constexpr ShortcutModifiers ctl = ShortcutModifiers::control;
constexpr ShortcutModifiers opt = ShortcutModifiers::option;
constexpr ShortcutModifiers sft = ShortcutModifiers::shift;
constexpr ShortcutModifiers cmd = ShortcutModifiers::command;
constexpr ShortcutModifiers fn = ShortcutModifiers::function;

}  // namespace

// The scan covers allCases, so a case left out there could be written by toJSON but not read back.
std::optional<SmartPanelProfile> SmartPanelProfile::fromRawValue(std::string_view raw) {
    for (SmartPanelProfile profile : allCases()) {
        if (profile.rawValue() == raw) return profile;
    }
    return std::nullopt;
}

// The class has no default constructor, so an array with fewer than 15 values does not compile.
// The order here affects iteration only; rowOf goes by the enum's number.
const std::array<SmartPanelProfile, 15>& SmartPanelProfile::allCases() {
    static constexpr std::array<SmartPanelProfile, 15> cases{
        general,   finder, text,  browser, media,     wechat, photos, sheet,
        slideShow, code,   notes, design,  videoEdit, chat,   pdf,
    };
    return cases;
}

std::string_view SmartPanelProfile::rawValue() const { return rowOf(*this).rawValue; }

// The row's title is the lookup key and not the finished text, which is why this returns a new
// string while titleKey can return a view of the constant.
std::string SmartPanelProfile::title() const { return LMText(rowOf(*this).title); }

std::string_view SmartPanelProfile::titleKey() const { return rowOf(*this).title; }

std::string_view SmartPanelProfile::symbol() const { return rowOf(*this).symbol; }

std::optional<SmartPanelProfile> SmartPanelProfile::fromJSON(const nlohmann::json& value) {
    // get_ref throws on a value of another type, so a number, null or object has to be turned away
    // first.
    if (!value.is_string()) return std::nullopt;
    return fromRawValue(value.get_ref<const std::string&>());
}

// Kept by hand: a case added to the enum does not join this set by itself. The set has no useful
// order; iterate allCases when order matters.
const std::unordered_set<SmartPanelProfile>& SmartPanelProfile::newProfiles() {
    static const std::unordered_set<SmartPanelProfile> profiles{
        wechat, photos, sheet, slideShow, code, notes, design, videoEdit, chat, pdf,
    };
    return profiles;
}

// These ids are in none of the built-in lists below, so no title or key binding can be looked up
// for them there.
const std::unordered_set<std::string>& SmartPanelProfile::legacyGeneralIDs() {
    static const std::unordered_set<std::string> ids{"g.cut", "g.redo", "g.print"};
    return ids;
}

// The same six ids close generalDefaults, and a rename has to be made in both places. The last one
// starts with "s.", so testing for the "w." prefix would miss it.
const std::unordered_set<std::string>& SmartPanelProfile::v37036GeneralIDs() {
    static const std::unordered_set<std::string> ids{
        "w.hide", "w.minimize", "w.closeWindow", "w.closeAllWindows", "w.quit", "s.forceQuit",
    };
    return ids;
}

// Returns a reference to the shared list, not a copy. SmartAppLibraryEntry tells an app's extra
// tiles from these by id, so renaming an id here makes an entry that still has the old one count
// it as an extra.
const std::vector<SmartShortcut>& SmartPanelProfile::defaults() const {
    switch (value_) {
        case Case::general:
            return generalDefaults();
        case Case::finder:
            return finderDefaults();
        case Case::text:
            return textDefaults();
        case Case::browser:
            return browserDefaults();
        case Case::media:
            return mediaDefaults();
        case Case::wechat:
            return wechatDefaults();
        case Case::photos:
            return photosDefaults();
        case Case::sheet:
            return sheetDefaults();
        case Case::slideShow:
            return slideShowDefaults();
        case Case::code:
            return codeDefaults();
        case Case::notes:
            return notesDefaults();
        case Case::design:
            return designDefaults();
        case Case::videoEdit:
            return videoEditDefaults();
        case Case::chat:
            return chatDefaults();
        case Case::pdf:
            return pdfDefaults();
    }
    // The switch covers every named case, so this is reached only by a value cast from a number
    // outside the enum.
    return generalDefaults();
}

// Each list is built on its own first use, so asking for one profile builds no other.
const std::vector<SmartShortcut>& SmartPanelProfile::generalDefaults() {
    // Each row gives id, title, symbol, key code and modifiers, with an optional last value for
    // the destructive flag. Here only s.forceQuit sets it; w.quit does not.
    static const std::vector<SmartShortcut> items{
        {"g.selectAll", "全选", "square.dashed", 0, cmd},
        {"g.new", "新建", "plus.square", 45, cmd},
        {"g.open", "打开", "folder", 31, cmd},
        {"w.hide", "隐藏", "eye.slash", 4, cmd},
        {"w.minimize", "最小化", "minus.circle", 46, cmd},
        {"w.closeWindow", "关闭窗口", "xmark.circle", 13, cmd},
        {"w.closeAllWindows", "关闭全部窗口", "nosign", 13, opt | cmd},
        {"w.quit", "退出 App", "power", 12, cmd},
        {"s.forceQuit", "强制退出", "exclamationmark.octagon", 53, opt | cmd, true},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::finderDefaults() {
    // f.trash and f.emptyTrash share key code 51 and differ only by shift, so losing that modifier
    // would turn one command into the other. The f.downloads binding is repeated in the fix-up
    // table.
    static const std::vector<SmartShortcut> items{
        {"f.newFolder", "新建文件夹", "folder.badge.plus", 45, sft | cmd, true},
        {"f.trash", "移到废纸篓", "trash", 51, cmd, true},
        {"f.emptyTrash", "清空废纸篓", "trash.slash", 51, sft | cmd, true},
        {"f.enclosing", "上一级", "arrow.up", 126, cmd},
        {"f.info", "显示简介", "info.circle", 34, cmd},
        {"f.goTo", "前往文件夹", "arrow.right.circle", 5, sft | cmd},
        {"f.deskTop", "切到桌面", "desktopcomputer", 2, sft | cmd},
        {"f.downloads", "切到下载", "arrow.down.circle", 37, opt | cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::textDefaults() {
    // t.lineEnd and t.selLineEnd use the same key code, 124, and shift alone makes the second one
    // select. t.delForward is the one built-in tile that uses the function modifier.
    static const std::vector<SmartShortcut> items{
        {"t.bold", "加粗", "bold", 11, cmd},
        {"t.italic", "斜体", "italic", 34, cmd},
        {"t.underline", "下划线", "underline", 32, cmd},
        {"t.link", "插入链接", "link", 40, cmd},
        {"t.selLineEnd", "选中到行尾", "text.line.last.and.arrowtriangle.forward", 124, sft | cmd},
        {"t.delWord", "删除前一个词", "delete.left", 51, opt},
        {"t.lineStart", "到一行开头", "arrow.left.to.line", 123, cmd},
        {"t.lineEnd", "到一行末尾", "arrow.right.to.line", 124, cmd},
        {"t.delForward", "删除后方文字", "delete.right", 117, fn},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::browserDefaults() {
    // b.newTab and b.reopenTab share key code 17 and are told apart by shift.
    static const std::vector<SmartShortcut> items{
        {"b.newTab", "新建标签页", "plus.square.on.square", 17, cmd},
        {"b.closeTab", "关闭标签页", "xmark.square", 13, cmd},
        {"b.reopenTab", "重新打开", "arrow.counterclockwise", 17, sft | cmd},
        {"b.address", "地址栏", "location", 37, cmd},
        {"b.reload", "刷新", "arrow.clockwise", 15, cmd},
        {"b.bookmark", "加入书签", "bookmark", 2, cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::mediaDefaults() {
    // m.playPause is sent with no modifier at all, while the track and volume tiles need command.
    static const std::vector<SmartShortcut> items{
        {"m.playPause", "播放/暂停", "playpause", 49, none},
        {"m.next", "下一首", "forward.end", 124, cmd},
        {"m.prev", "上一首", "backward.end", 123, cmd},
        {"m.volUp", "音量加", "speaker.plus", 126, cmd},
        {"m.volDown", "音量减", "speaker.minus", 125, cmd},
        {"m.fullscreen", "全屏", "arrow.up.left.and.arrow.down.right", 3, ctl | cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::wechatDefaults() {
    // wc.note holds three modifiers at once, the most of any built-in tile.
    static const std::vector<SmartShortcut> items{
        {"wc.newChat", "新建聊天窗口", "plus.bubble", 45, cmd},
        {"wc.closeChat", "关闭当前聊天", "xmark.circle", 13, cmd},
        {"wc.transfer", "文件传输助手", "tray.and.arrow.up", 3, sft | cmd},
        {"wc.prefs", "设置", "gearshape", 43, cmd},
        {"wc.send", "发送消息", "envelope", 36, cmd},
        {"wc.favorites", "收藏", "star", 20, cmd},
        {"wc.moments", "朋友圈", "photo.stack", 21, cmd},
        {"wc.mute", "静音", "bell.slash", 46, sft | cmd},
        {"wc.note", "写笔记", "square.and.pencil", 2, opt | sft | cmd},
        {"wc.unread", "未读消息", "envelope.badge", 125, opt | cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::photosDefaults() {
    // ph.delete and ph.zoomIn also have fix-up entries, so a new binding must be entered in both
    // places or revise will put the old one back. ph.delete is flagged destructive here, and
    // revise sets the same flag when it rebinds a saved copy.
    static const std::vector<SmartShortcut> items{
        {"ph.quickView", "大图预览", "eye", 49, none},
        {"ph.delete", "删除选中", "trash", 51, none, true},
        {"ph.info", "信息", "info.circle", 34, cmd},
        {"ph.zoomIn", "放大", "plus.magnifyingglass", 24, sft | cmd},
        {"ph.zoomOut", "缩小", "minus.magnifyingglass", 27, cmd},
        {"ph.prev", "上一张", "backward.end", 123, none},
        {"ph.next", "下一张", "forward.end", 124, none},
        {"ph.rotateLeft", "旋转（逆）", "rotate.left", 15, cmd},
        {"ph.rotateRight", "旋转（顺）", "rotate.right", 15, opt | cmd},
        {"ph.hide", "隐藏", "eye.slash", 4, cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::sheetDefaults() {
    // Four of these have fix-up entries with the same bindings: xl.sum, xl.filter, xl.insertRow
    // and xl.deleteRow. Change them together. xl.replace and xl.deleteRow use control where most
    // of the others use command.
    static const std::vector<SmartShortcut> items{
        {"xl.sum", "自动求和", "sum", 17, sft | cmd},
        {"xl.fillDown", "向下填充", "arrow.down.to.line", 2, cmd},
        {"xl.fillRight", "向右填充", "arrow.right.to.line", 15, cmd},
        {"xl.find", "查找", "magnifyingglass", 3, cmd},
        {"xl.replace", "查找和替换", "arrow.triangle.2.circlepath", 4, ctl},
        {"xl.filter", "筛选", "line.3.horizontal.decrease.circle", 37, ctl | sft},
        {"xl.numberFormat", "数字格式", "number", 18, cmd},
        {"xl.insertRow", "插入行", "rectangle.badge.plus", 24, ctl | sft},
        {"xl.deleteRow", "删除行", "rectangle.badge.minus", 27, ctl},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::slideShowDefaults() {
    // The two show tiles share key code 36, with shift meaning from the start. The fix-up table
    // gives p.playFromStart and p.playFromCurrent the same two bindings, but those are separate
    // ids and revise does not touch the ones here.
    static const std::vector<SmartShortcut> items{
        {"pp.showFromCurrent", "从当前页放映", "play.rectangle.fill", 36, cmd},
        {"pp.showFromStart", "从头开始放映", "play.rectangle", 36, sft | cmd},
        {"pp.nextSlide", "下一张", "arrow.right.circle", 124, none},
        {"pp.prevSlide", "上一张", "arrow.left.circle", 123, none},
        {"pp.newSlide", "新建幻灯片", "rectangle.badge.plus", 45, sft | cmd},
        {"pp.duplicateSlide", "复制幻灯片", "square.on.square", 2, sft | cmd},
        {"pp.firstSlide", "第一张", "arrow.left.to.line.compact", 115, none},
        {"pp.lastSlide", "最后一张", "arrow.right.to.line.compact", 119, none},
        {"pp.deleteSlide", "删除幻灯片", "trash", 51, none, true},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::codeDefaults() {
    // cd.quickOpen and cd.cmdPalette differ only by shift on key code 35. cd.terminal is the only
    // tile here that uses control instead of command.
    static const std::vector<SmartShortcut> items{
        {"cd.quickOpen", "快速打开", "doc.text.magnifyingglass", 35, cmd},
        {"cd.cmdPalette", "命令面板", "command", 35, sft | cmd},
        {"cd.globalSearch", "全局搜索", "magnifyingglass", 3, sft | cmd},
        {"cd.comment", "注释代码", "text.badge.minus", 44, cmd},
        {"cd.sidebar", "侧边栏", "sidebar.left", 11, cmd},
        {"cd.terminal", "终端面板", "terminal", 50, ctl},
        {"cd.saveAll", "全部保存", "square.and.arrow.down.on.square", 1, opt | cmd},
        {"cd.closeTab", "关闭标签", "xmark", 13, cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::notesDefaults() {
    // nt.bold and nt.italic have the same bindings as t.bold and t.italic but ids of their own, so
    // anything keyed by id treats them as different tiles.
    static const std::vector<SmartShortcut> items{
        {"nt.quickSearch", "快速搜索", "magnifyingglass", 40, cmd},
        {"nt.newNote", "新建笔记", "square.and.pencil", 45, cmd},
        {"nt.bold", "加粗", "bold", 11, cmd},
        {"nt.italic", "斜体", "italic", 34, cmd},
        {"nt.code", "行内代码", "chevron.left.forwardslash.chevron.right", 14, cmd},
        {"nt.sidebar", "侧边栏", "sidebar.left", 42, cmd},
        {"nt.back", "后退", "chevron.left", 33, cmd},
        {"nt.forward", "前进", "chevron.right", 30, cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::designDefaults() {
    // ds.zoomIn uses command alone on key code 24, unlike ph.zoomIn, which adds shift. The two
    // cannot share one definition.
    static const std::vector<SmartShortcut> items{
        {"ds.zoomIn", "放大", "plus.magnifyingglass", 24, cmd},
        {"ds.zoomOut", "缩小", "minus.magnifyingglass", 27, cmd},
        {"ds.zoom100", "实际大小", "1.magnifyingglass", 29, cmd},
        {"ds.group", "编组", "rectangle.3.group", 5, cmd},
        {"ds.ungroup", "取消编组", "rectangle.on.rectangle.slash", 5, sft | cmd},
        {"ds.duplicate", "创建副本", "plus.square.on.square", 2, cmd},
        {"ds.toggleUI", "隐藏界面", "eye.slash", 42, cmd},
        {"ds.export", "导出", "square.and.arrow.up", 14, sft | cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::videoEditDefaults() {
    // ve.zoomFit is sent with shift alone; the play and frame tiles have no modifier.
    static const std::vector<SmartShortcut> items{
        {"ve.playPause", "播放/暂停", "playpause.fill", 49, none},
        {"ve.split", "分割片段", "scissors", 11, cmd},
        {"ve.zoomIn", "放大时间轴", "plus.magnifyingglass", 24, cmd},
        {"ve.zoomOut", "缩小时间轴", "minus.magnifyingglass", 27, cmd},
        {"ve.zoomFit", "适配全轴", "arrow.up.left.and.arrow.down.right", 6, sft},
        {"ve.framePrev", "上一帧", "backward.frame", 123, none},
        {"ve.frameNext", "下一帧", "forward.frame", 124, none},
        {"ve.export", "导出视频", "square.and.arrow.up", 14, cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::chatDefaults() {
    // The previous and next chat tiles use option with 126 and 125. The media list puts command on
    // the same two codes for volume.
    static const std::vector<SmartShortcut> items{
        {"ch.quickJump", "快速跳转", "magnifyingglass", 40, cmd},
        {"ch.search", "搜索消息", "text.magnifyingglass", 3, cmd},
        {"ch.close", "关闭窗口", "xmark", 13, cmd},
        {"ch.prevChat", "上个会话", "chevron.up", 126, opt},
        {"ch.nextChat", "下个会话", "chevron.down", 125, opt},
        {"ch.prefs", "设置", "gearshape", 43, cmd},
        {"ch.mute", "静音", "bell.slash", 46, sft | cmd},
    };
    return items;
}

const std::vector<SmartShortcut>& SmartPanelProfile::pdfDefaults() {
    // The rotate tiles use two different key codes, 37 and 15, with command. The photos list
    // instead uses 15 for both directions and adds option for the clockwise one, so the bindings
    // cannot be copied across.
    static const std::vector<SmartShortcut> items{
        {"pd.zoomIn", "放大", "plus.magnifyingglass", 24, cmd},
        {"pd.zoomOut", "缩小", "minus.magnifyingglass", 27, cmd},
        {"pd.actualSize", "实际大小", "1.magnifyingglass", 29, cmd},
        {"pd.fitWindow", "缩放到窗口", "arrow.up.left.and.arrow.down.right", 25, cmd},
        {"pd.prevPage", "上一页", "chevron.left", 123, none},
        {"pd.nextPage", "下一页", "chevron.right", 124, none},
        {"pd.rotateLeft", "向左旋转", "rotate.left", 37, cmd},
        {"pd.rotateRight", "向右旋转", "rotate.right", 15, cmd},
    };
    return items;
}
