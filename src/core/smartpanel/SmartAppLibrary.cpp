/*
 * Holds the shortcut tiles offered for each supported Mac app. An entry starts with the defaults
 * of the app's profile and continues with the app's own tiles, all joined by make() and kept in a
 * function-local static. apps() gathers the entries into one list, entry() searches that list by
 * key, and extras() splits an entry again by removing the tiles whose ids belong to the defaults.
 * Tile ids therefore carry weight: they separate app tiles from defaults and select what WPS takes
 * over from Word.
 */
#include "core/smartpanel/SmartAppLibrary.h"

#include <iterator>
#include <unordered_set>

namespace {

// Short names keep the tile rows readable; they combine with |, and none marks a key pressed on
// its own.
constexpr ShortcutModifiers none{};
constexpr ShortcutModifiers ctl = ShortcutModifiers::control;
constexpr ShortcutModifiers opt = ShortcutModifiers::option;
constexpr ShortcutModifiers sft = ShortcutModifiers::shift;
constexpr ShortcutModifiers cmd = ShortcutModifiers::command;

// The profile's defaults, then the app's own tiles.
SmartAppLibraryEntry make(SmartAppKey key, std::vector<SmartShortcut> extras) {
    // A list of the entry's own, so adding the app's tiles leaves the profile's defaults as they
    // are for the other apps on that profile.
    std::vector<SmartShortcut> items = key.profile().defaults();
    // Appended, never merged: a combination that is also among the defaults appears twice, under
    // two ids. The tiles can be moved because extras was passed by value.
    items.insert(items.end(), std::make_move_iterator(extras.begin()), std::make_move_iterator(extras.end()));
    return SmartAppLibraryEntry{key, std::move(items)};
}

}  // namespace

// Works by id and not by position, so it does not depend on make() putting the defaults first. An
// app tile given the id of a default would be left out here although it is in items. The order of
// the remaining tiles is kept, and an app without tiles of its own yields an empty list.
std::vector<SmartShortcut> SmartAppLibraryEntry::extras() const {
    std::unordered_set<std::string_view> defaultIDs;
    for (const SmartShortcut& item : panelDefaults()) defaultIDs.insert(item.id);
    std::vector<SmartShortcut> kept;
    for (const SmartShortcut& item : items) {
        if (defaultIDs.count(item.id) == 0) kept.push_back(item);
    }
    return kept;
}

// Each entry is built on its own first use, so asking for one app builds no other (but wps,
// which takes Word's). Every app tile is a plain key combination; only Finder's duplicate asks
// first, as it makes new files.
// clang-format off

const SmartAppLibraryEntry& SmartAppLibrary::word() {
    // Each row gives id, title, symbol name, key code and modifiers. The modifiers are part of the
    // meaning: key code 18 is single spacing with Command but heading 1 with Option and Command,
    // and 24 is subscript with Command but superscript once Shift is added. The "wd." prefix is
    // needed too, as wps() copies just the tiles that have it.
    static const SmartAppLibraryEntry entry = make(SmartAppKey::word, {
        {"wd.find", "查找", "magnifyingglass", 3, cmd},
        {"wd.findNext", "查找下一个", "magnifyingglass.circle", 5, cmd},
        {"wd.replace", "查找和替换", "arrow.triangle.2.circlepath", 4, ctl},
        {"wd.goTo", "定位（转到）", "arrow.forward.to.line", 5, opt | cmd},
        {"wd.spell", "拼写和语法", "textformat.abc", 41, cmd},
        {"wd.wordLeft", "左移一个词", "arrow.left.to.line", 123, opt},
        {"wd.pageUp", "上一页", "arrow.up.to.line.compact", 116, cmd},
        {"wd.pageDown", "下一页", "arrow.down.to.line.compact", 121, cmd},
        {"wd.selectWordLeft", "向左选一个词", "text.word.spacing", 123, sft | opt},
        {"wd.selectWordRight", "向右选一个词", "text.word.spacing", 124, sft | opt},
        {"wd.selectLineStart", "选中到行首", "text.line.first.and.arrowtriangle.forward", 123, sft | cmd},
        {"wd.alignLeft", "左对齐", "text.alignleft", 37, cmd},
        {"wd.alignCenter", "居中", "text.aligncenter", 14, cmd},
        {"wd.alignRight", "右对齐", "text.alignright", 15, cmd},
        {"wd.alignJustify", "两端对齐", "text.justify", 38, cmd},
        {"wd.lineBreak", "换行", "return", 36, sft},
        {"wd.pageBreak", "分页符", "rectangle.split.2x1", 36, cmd},
        {"wd.indent", "增加缩进", "increase.indent", 46, ctl},
        {"wd.outdent", "减少缩进", "decrease.indent", 46, sft | cmd},
        {"wd.spacingSingle", "单倍行距", "line.3.horizontal", 18, cmd},
        {"wd.spacingDouble", "双倍行距", "paragraph", 19, cmd},
        {"wd.hangingIndent", "悬挂缩进", "text.justify", 17, cmd},
        {"wd.styleHeading1", "标题 1", "textformat.size.larger", 18, opt | cmd},
        {"wd.styleHeading2", "标题 2", "textformat.size", 19, opt | cmd},
        {"wd.styleHeading3", "标题 3", "textformat.size.smaller", 20, opt | cmd},
        {"wd.styleNormal", "正文样式", "text.alignleft", 45, sft | cmd},
        {"wd.comment", "插入批注", "text.bubble", 0, opt | cmd},
        {"wd.trackChanges", "修订跟踪", "pencil.and.outline", 14, sft | cmd},
        {"wd.footnote", "插入脚注", "text.page", 3, opt | cmd},
        {"wd.strikethrough", "删除线", "strikethrough", 7, sft | cmd},
        {"wd.doubleUnderline", "双下划线", "underline", 13, sft | cmd},
        {"wd.allCaps", "全部大写", "textformat.abc.dottedunderline", 0, sft | cmd},
        {"wd.caseCycle", "大小写切换", "textformat.abc", 99, sft},
        {"wd.fontDialog", "字体对话框", "character.cursor.ibeam", 2, cmd},
        {"wd.superscript", "上标", "textformat.superscript", 24, sft | cmd},
        {"wd.subscript", "下标", "textformat.subscript", 24, cmd},
    });
    return entry;
}

// A combination has meaning only within its app: key code 19 with Command is the time format here,
// double spacing in Word and the slide sorter in PowerPoint.
const SmartAppLibraryEntry& SmartAppLibrary::excel() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::excel, {
        {"xl.timeFormat", "时间格式", "clock", 19, cmd},
        {"xl.dateFormat", "日期格式", "calendar", 20, cmd},
        {"xl.generalFormat", "常规格式", "character", 21, cmd},
    });
    return entry;
}

// Grouping and ungrouping share key code 5 with Option and Command and differ by Shift alone, so
// losing that modifier would turn one into the other. Ending the show is a bare key without
// modifiers.
const SmartAppLibraryEntry& SmartAppLibrary::powerpoint() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::powerpoint, {
        {"pp.normalView", "普通视图", "square", 18, cmd},
        {"pp.sorterView", "幻灯片浏览", "square.grid.2x2", 19, cmd},
        {"pp.notesView", "备注页", "note.text", 20, cmd},
        {"pp.outlineView", "大纲视图", "list.bullet.indent", 21, cmd},
        {"pp.fitSlide", "缩放到适应窗口", "arrow.up.left.and.down.right.magnifyingglass", 3, sft | cmd},
        {"pp.presenterView", "演示者视图", "person.wave.2", 36, opt},
        {"pp.endShow", "结束放映", "escape", 53, none},
        {"pp.groupObjects", "组合对象", "rectangle.3.group", 5, opt | cmd},
        {"pp.ungroupObjects", "取消组合", "square.on.square", 5, sft | opt | cmd},
        {"pp.sendToBack", "置于底层", "square.2.layers.3d.bottom.filled", 11, sft | cmd},
    });
    return entry;
}

// Copying and pasting a style use the same combinations in Pages, Numbers and Keynote, yet each
// app has tiles of its own (pg., nm., kn.), so an id tells which app it came from.
const SmartAppLibraryEntry& SmartAppLibrary::pages() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::pages, {
        {"pg.find", "查找", "magnifyingglass", 3, cmd},
        {"pg.findNext", "查找下一个", "magnifyingglass.circle", 5, cmd},
        {"pg.spelling", "拼写和语法", "textformat.abc", 41, cmd},
        {"pg.comment", "插入批注", "text.bubble", 40, sft | cmd},
        {"pg.copyStyle", "拷贝样式", "paintbrush", 8, opt | cmd},
        {"pg.pasteStyle", "粘贴样式", "paintbrush.fill", 9, opt | cmd},
        {"pg.fonts", "显示字体", "textformat", 17, cmd},
        {"pg.wordCount", "字数统计", "number", 13, sft | cmd},
        {"pg.zoomIn", "放大", "plus.magnifyingglass", 47, sft | cmd},
        {"pg.zoomOut", "缩小", "minus.magnifyingglass", 43, sft | cmd},
        {"pg.zoomFit", "缩放到适应", "arrow.up.left.and.down.right.magnifyingglass", 29, cmd},
    });
    return entry;
}

// Numbers takes its defaults from the sheet profile, as Excel does, but none of the xl. tiles.
const SmartAppLibraryEntry& SmartAppLibrary::numbers() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::numbers, {
        {"nm.copyStyle", "拷贝样式", "paintbrush", 8, opt | cmd},
        {"nm.pasteStyle", "粘贴样式", "paintbrush.fill", 9, opt | cmd},
        {"nm.inspector", "切换检查器", "sidebar.right", 34, opt | cmd},
    });
    return entry;
}

// Shares the slide show profile with PowerPoint. The style and inspector tiles match those of
// Numbers, and find and play come on top.
const SmartAppLibraryEntry& SmartAppLibrary::keynote() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::keynote, {
        {"kn.find", "查找", "magnifyingglass", 3, cmd},
        {"kn.play", "从头播放", "play.rectangle", 35, opt | cmd},
        {"kn.copyStyle", "拷贝样式", "paintbrush", 8, opt | cmd},
        {"kn.pasteStyle", "粘贴样式", "paintbrush.fill", 9, opt | cmd},
        {"kn.inspector", "切换检查器", "sidebar.right", 34, opt | cmd},
    });
    return entry;
}

const SmartAppLibraryEntry& SmartAppLibrary::wps() {
    // The lambda runs once, on first use, and calling word() inside it builds Word's entry first
    // if nobody has asked for it yet. That order is sound because word() never calls back here.
    static const SmartAppLibraryEntry entry = [] {
        std::vector<SmartShortcut> wordItems;
        for (const SmartShortcut& item : word().items) {
            // Word's profile defaults are skipped because make() adds the defaults for WPS itself.
            // Both apps use the text profile, so copying everything would list each default twice.
            // The copied tiles keep their "wd." ids.
            if (item.id.starts_with("wd.")) wordItems.push_back(item);
        }
        return make(SmartAppKey::wps, std::move(wordItems));
    }();
    return entry;
}

// Starts from the text profile like Word, but gets its own short list and not Word's tiles.
const SmartAppLibraryEntry& SmartAppLibrary::onenote() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::onenote, {
        {"on.newSection", "新建分区", "rectangle.badge.plus", 17, cmd},
        {"on.newPage", "新建页面", "doc.badge.plus", 45, cmd},
        {"on.search", "搜索", "magnifyingglass", 3, cmd},
        {"on.notebooks", "笔记本列表", "books.vertical", 38, opt | cmd},
        {"on.checkSpelling", "拼写检查", "textformat.abc", 41, cmd},
    });
    return entry;
}

// The four view tiles run through key codes 18 to 21 in order, all with Command. The sixth value,
// set on the duplicate tile alone, turns on the question before sending; the other rows leave it
// at its default.
const SmartAppLibraryEntry& SmartAppLibrary::finder() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::finder, {
        {"fd.hidden", "显示隐藏文件", "eye", 47, sft | cmd},
        {"fd.iconView", "图标视图", "square.grid.2x2", 18, cmd},
        {"fd.listView", "列表视图", "list.bullet", 19, cmd},
        {"fd.columnView", "分栏视图", "rectangle.split.3x1", 20, cmd},
        {"fd.galleryView", "画廊视图", "photo.on.rectangle", 21, cmd},
        {"fd.newTab", "新建访达标签", "plus.rectangle.on.folder", 17, cmd},
        {"fd.duplicate", "创建副本", "square.on.square", 2, cmd, true},
        {"fd.newWindow", "新建访达窗口", "macwindow", 45, cmd},
        {"fd.goHome", "前往个人（主目录）", "house", 4, sft | cmd},
    });
    return entry;
}

// This set is shown for every browser mapped to the safari key, so a tile added here reaches all
// of them.
const SmartAppLibraryEntry& SmartAppLibrary::safari() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::safari, {
        {"sf.back", "后退", "chevron.backward", 33, cmd},
        {"sf.forward", "前进", "chevron.forward", 30, cmd},
        {"sf.history", "历史记录", "clock.arrow.circlepath", 16, cmd},
        {"sf.zoomIn", "放大", "plus.magnifyingglass", 24, cmd},
        {"sf.zoomOut", "缩小", "minus.magnifyingglass", 27, cmd},
        {"sf.home", "主页", "house", 4, sft | cmd},
    });
    return entry;
}

// No tiles of its own: the entry holds just the profile's defaults, and extras() returns an empty
// list. It still needs an entry, since entry() would otherwise answer with Word's.
const SmartAppLibraryEntry& SmartAppLibrary::wechat() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::wechat, {});
    return entry;
}

// Profile defaults only, as for WeChat.
const SmartAppLibraryEntry& SmartAppLibrary::photos() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::photos, {});
    return entry;
}

// The tiles form mirrored pairs, key code 124 going forward and 123 back. Option alone steps one
// frame, and adding Shift makes it a longer jump.
const SmartAppLibraryEntry& SmartAppLibrary::music() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::music, {
        {"mu.frameNext", "下一帧", "forward.frame", 124, opt},
        {"mu.framePrev", "上一帧", "backward.frame", 123, opt},
        {"mu.skipFwd", "快进一段", "goforward.15", 124, sft | opt},
        {"mu.skipBack", "回退一段", "gobackward.15", 123, sft | opt},
    });
    return entry;
}

// Builds on the pdf profile, which weread() uses as well, so a change to those defaults shows in
// both apps.
const SmartAppLibraryEntry& SmartAppLibrary::preview() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::preview, {
        {"pv.markup", "显示标记工具栏", "pencil.tip.crop.circle", 0, sft | cmd},
        {"pv.sidebar", "切换侧边栏", "sidebar.left", 19, opt | cmd},
    });
    return entry;
}

// First of four apps on the notes profile, with Notion, Obsidian and Typora; only what differs
// from those shared defaults belongs here.
const SmartAppLibraryEntry& SmartAppLibrary::appleNotes() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::appleNotes, {
        {"an.checklist", "核对清单", "checklist", 37, sft | cmd},
        {"an.title", "标题样式", "textformat.size.larger", 17, sft | cmd},
    });
    return entry;
}

// Going to the definition is a single key without modifiers, while formatting uses Shift and
// Option without Command.
const SmartAppLibraryEntry& SmartAppLibrary::vscode() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::vscode, {
        {"vs.format", "格式化代码", "text.alignleft", 3, sft | opt},
        {"vs.definition", "转到定义", "arrow.right.circle", 111, none},
        {"vs.splitEditor", "拆分编辑器", "rectangle.split.2x1", 42, cmd},
    });
    return entry;
}

// Gets the code profile's defaults but not the tiles of vscode(); a tile wanted in both editors
// has to be listed in both or go into the profile.
const SmartAppLibraryEntry& SmartAppLibrary::cursor() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::cursor, {
        {"cr.aiChat", "AI 对话面板", "sparkles", 37, cmd},
        {"cr.inlineEdit", "AI 行内编辑", "wand.and.stars", 40, cmd},
        {"cr.composer", "AI Agent 面板", "bubble.left.and.sparkles", 34, cmd},
    });
    return entry;
}

// Stopping and running are separate combinations, so neither tile acts as a toggle.
const SmartAppLibraryEntry& SmartAppLibrary::xcode() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::xcode, {
        {"xc.run", "构建并运行", "play.fill", 15, cmd},
        {"xc.build", "仅构建", "hammer", 11, cmd},
        {"xc.stop", "停止运行", "stop.fill", 47, cmd},
        {"xc.openQuickly", "快速跳转文件", "magnifyingglass", 31, sft | cmd},
    });
    return entry;
}

// Switching the dark mode uses the combination that is the checklist in Apple Notes, key code 37
// with Shift and Command.
const SmartAppLibraryEntry& SmartAppLibrary::notion() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::notion, {
        {"no.newWindow", "新建窗口", "macwindow.badge.plus", 45, sft | cmd},
        {"no.toggleDark", "切换深浅模式", "circle.lefthalf.filled", 37, sft | cmd},
    });
    return entry;
}

// The graph tile sends what finds the next match in Word, key code 5 with Command.
const SmartAppLibraryEntry& SmartAppLibrary::obsidian() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::obsidian, {
        {"ob.quickSwitch", "快速切换笔记", "arrow.left.arrow.right", 31, cmd},
        {"ob.graph", "关系图谱", "point.3.connected.trianglepath.dotted", 5, cmd},
        {"ob.cmdPalette", "命令面板", "terminal", 35, cmd},
    });
    return entry;
}

// The outline tile needs Control besides Command; with Command alone, key code 18 would be another
// combination.
const SmartAppLibraryEntry& SmartAppLibrary::typora() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::typora, {
        {"tp.sourceMode", "源代码模式", "chevron.left.forwardslash.chevron.right", 44, cmd},
        {"tp.outline", "大纲视图", "list.bullet.indent", 18, ctl | cmd},
    });
    return entry;
}

// Two of the tiles use Shift without Command, so the modifiers cannot be assumed to include
// Command.
const SmartAppLibraryEntry& SmartAppLibrary::figma() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::figma, {
        {"fg.autoLayout", "自动布局", "rectangle.split.2x2", 0, sft},
        {"fg.component", "创建组件", "square.grid.2x2", 40, opt | cmd},
        {"fg.zoomFit", "适配全部画布", "arrow.up.left.and.down.right.magnifyingglass", 18, sft},
    });
    return entry;
}

// Deselecting is the same combination as Finder's duplicate, key code 2 with Command, but is sent
// without asking: the question belongs to the tile, not to the keys.
const SmartAppLibraryEntry& SmartAppLibrary::photoshop() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::photoshop, {
        {"ps.freeTransform", "自由变换", "arrow.up.left.and.arrow.down.right", 17, cmd},
        {"ps.newLayer", "新建图层", "square.3.layers.3d.top.filled", 45, sft | cmd},
        {"ps.deselect", "取消选区", "square.dashed", 2, cmd},
    });
    return entry;
}

// Both cuts are bare keys, 12 and 13, with no modifier to set them apart from ordinary typing.
const SmartAppLibraryEntry& SmartAppLibrary::jianying() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::jianying, {
        {"jy.deleteLeft", "向左删除", "delete.left", 12, none},
        {"jy.deleteRight", "向右删除", "delete.right", 13, none},
    });
    return entry;
}

// Shares the video editing profile with jianying(), and its tool tiles are bare keys as well.
const SmartAppLibraryEntry& SmartAppLibrary::finalCutPro() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::finalCutPro, {
        {"fc.blade", "切割工具", "scissors", 11, none},
        {"fc.select", "选择工具", "cursorarrow", 0, none},
    });
    return entry;
}

// Feishu's screenshot takes Shift and Command, where DingTalk and WeCom use Control and Command on
// the same key code 0.
const SmartAppLibraryEntry& SmartAppLibrary::feishu() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::feishu, {
        {"fs.screenshot", "飞书截图", "camera.viewfinder", 0, sft | cmd},
    });
    return entry;
}

// Same keys as the WeCom screenshot, kept as a separate tile with its own id and title.
const SmartAppLibraryEntry& SmartAppLibrary::dingtalk() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::dingtalk, {
        {"dt.screenshot", "钉钉截图", "camera.viewfinder", 0, ctl | cmd},
    });
    return entry;
}

// Changing this combination leaves DingTalk's alone, as the two rows are independent.
const SmartAppLibraryEntry& SmartAppLibrary::wecom() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::wecom, {
        {"ww.screenshot", "企微截图", "camera.viewfinder", 0, ctl | cmd},
    });
    return entry;
}

// Key code 0 with Shift and Command opens the unread list here but takes a screenshot in Feishu,
// so the chat apps cannot share one tile for it.
const SmartAppLibraryEntry& SmartAppLibrary::slack() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::slack, {
        {"sl.unread", "所有未读", "envelope.badge", 0, sft | cmd},
    });
    return entry;
}

// Uses the pdf profile's defaults and adds only the table of contents.
const SmartAppLibraryEntry& SmartAppLibrary::weread() {
    static const SmartAppLibraryEntry entry = make(SmartAppKey::weread, {
        {"wr.toc", "目录", "list.bullet", 17, cmd},
    });
    return entry;
}

// clang-format on

const std::vector<SmartAppLibraryEntry>& SmartAppLibrary::apps() {
    // The first call builds all thirty entries and copies them, so an element here is a different
    // object from the one word() or excel() returns; compare keys, not addresses. The order is
    // that of SmartAppKey::allCases(). An app left out would not stop the build, but entry() would
    // then answer with Word's set for it.
    static const std::vector<SmartAppLibraryEntry> entries{
        word(),        excel(),  powerpoint(), pages(),    numbers(), keynote(), wps(),        onenote(),
        finder(),      safari(), wechat(),     photos(),   music(),   preview(), appleNotes(), vscode(),
        cursor(),      xcode(),  notion(),     obsidian(), typora(),  figma(),   photoshop(),  jianying(),
        finalCutPro(), feishu(), dingtalk(),   wecom(),    slack(),   weread(),
    };
    return entries;
}

// Goes through apps(), so even a request for a single app builds the whole list the first time.
// The reference stays valid for the run, because the list is a constant static that never grows.
const SmartAppLibraryEntry& SmartAppLibrary::entry(SmartAppKey key) {
    for (const SmartAppLibraryEntry& candidate : apps()) {
        if (candidate.key == key) return candidate;
    }
    // Reached only for a key that apps() does not list. The caller gets a usable set, but its key
    // is word, not the one asked for.
    return word();
}
