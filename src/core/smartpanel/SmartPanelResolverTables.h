/*
 * Holds the constant data that turns an app's identifier or name into a panel profile. The
 * resolver loads the two whole-text tables into hash maps, where row order has no effect, and
 * walks the prefixes and keyword groups from the top, where order decides. Identifier tables are
 * consulted before name tables, so a keyword counts only for an app whose identifier matched
 * neither identifier table. Keyword arrays take effect only through their entry in the list of
 * groups, which gives each its profile and rank.
 */
#pragma once

// The panel resolver's own tables, apart from its functions so that tests can count and check
// them. All keys are lower case. They differ from the app resolver's in places on purpose (the
// Quark, Doubao and bilibili identifiers, no Final Cut trial): each keeps its own.
#include <iterator>
#include <span>
#include <string_view>

#include "core/smartpanel/SmartPanelProfile.h"

namespace SmartPanelResolver::tables {

// One text and the profile it leads to. The same shape serves whole identifiers, identifier
// prefixes and whole names; the table a row stands in decides how its text is compared.
struct ProfileRow {
    // Compared with lower-cased input, so a row written with a capital letter would never match.
    // It is a view that owns nothing and has to point at text that outlives the table, such as a
    // literal.
    std::string_view text;
    SmartPanelProfile profile;
};

// Ties one profile to a list of words, any of which is enough to choose it when it stands
// somewhere in the lower-cased name.
struct KeywordGroup {
    SmartPanelProfile profile;
    // A view of an array defined elsewhere, not a copy, so the array must be declared above the
    // group list and have static storage.
    std::span<const std::string_view> keywords;
};

using P = SmartPanelProfile;

// Whole bundle identifiers.
inline constexpr ProfileRow exact[] = {
    ProfileRow{"com.apple.finder", P::finder},
    ProfileRow{"com.microsoft.word", P::text},
    ProfileRow{"com.microsoft.onenote.mac", P::text},
    ProfileRow{"com.microsoft.onenote", P::text},
    ProfileRow{"com.apple.textedit", P::text},
    ProfileRow{"com.apple.pages", P::text},
    ProfileRow{"com.apple.iwork.pages", P::text},
    ProfileRow{"com.microsoft.excel", P::sheet},
    ProfileRow{"com.apple.numbers", P::sheet},
    ProfileRow{"com.apple.iwork.numbers", P::sheet},
    ProfileRow{"com.microsoft.powerpoint", P::slideShow},
    ProfileRow{"com.apple.keynote", P::slideShow},
    ProfileRow{"com.apple.iwork.keynote", P::slideShow},
    ProfileRow{"com.apple.safari", P::browser},
    ProfileRow{"com.apple.safaritechnologypreview", P::browser},
    ProfileRow{"com.google.chrome", P::browser},
    ProfileRow{"com.google.chrome.canary", P::browser},
    ProfileRow{"com.microsoft.edgemac", P::browser},
    ProfileRow{"org.mozilla.firefox", P::browser},
    ProfileRow{"com.brave.browser", P::browser},
    ProfileRow{"com.operasoftware.opera", P::browser},
    ProfileRow{"com.vivaldi.vivaldi", P::browser},
    ProfileRow{"company.thebrowser.browser", P::browser},
    ProfileRow{"company.thebrowser.dia", P::browser},
    ProfileRow{"com.duckduckgo.macos.browser", P::browser},
    ProfileRow{"com.kagi.kagimacos", P::browser},
    ProfileRow{"app.zen-browser.zen", P::browser},
    ProfileRow{"org.torproject.torbrowser", P::browser},
    ProfileRow{"com.quark.desktop", P::browser},
    ProfileRow{"com.tencent.qqbrowser", P::browser},
    ProfileRow{"com.qihoo.360browser", P::browser},
    ProfileRow{"com.bytedance.doubao.browser", P::browser},
    ProfileRow{"com.apple.music", P::media},
    ProfileRow{"com.apple.quicktimeplayerx", P::media},
    ProfileRow{"com.apple.podcasts", P::media},
    ProfileRow{"com.apple.tv", P::media},
    ProfileRow{"com.spotify.client", P::media},
    ProfileRow{"com.netease.163music", P::media},
    ProfileRow{"com.tencent.qqmusicmac", P::media},
    ProfileRow{"com.kugou.mac", P::media},
    ProfileRow{"com.luna.music", P::media},
    ProfileRow{"com.colliderli.iina", P::media},
    ProfileRow{"org.videolan.vlc", P::media},
    ProfileRow{"com.movist.movistpro", P::media},
    ProfileRow{"com.movist.movist", P::media},
    ProfileRow{"com.firecore.infuse", P::media},
    ProfileRow{"com.eltima.elmedia6", P::media},
    ProfileRow{"com.bilibili.bilibili", P::media},
    ProfileRow{"com.iqiyi.player", P::media},
    ProfileRow{"com.tencent.tenvideo", P::media},
    ProfileRow{"com.youku.mac", P::media},
    ProfileRow{"com.tencent.xinwechat", P::wechat},
    ProfileRow{"com.tencent.wechat", P::wechat},
    ProfileRow{"com.apple.photos", P::photos},
    ProfileRow{"com.microsoft.vscode", P::code},
    ProfileRow{"com.microsoft.vscodeinsiders", P::code},
    ProfileRow{"com.todesktop.230313mzl4w4u92", P::code},
    ProfileRow{"com.exafunction.windsurf", P::code},
    ProfileRow{"com.trae.app", P::code},
    ProfileRow{"com.apple.dt.xcode", P::code},
    ProfileRow{"dev.zed.zed", P::code},
    ProfileRow{"com.sublimetext.4", P::code},
    ProfileRow{"com.sublimetext.3", P::code},
    ProfileRow{"com.google.android.studio", P::code},
    ProfileRow{"com.apple.terminal", P::code},
    ProfileRow{"com.googlecode.iterm2", P::code},
    ProfileRow{"dev.warp.warp-stable", P::code},
    ProfileRow{"com.apple.notes", P::notes},
    ProfileRow{"notion.id", P::notes},
    ProfileRow{"md.obsidian", P::notes},
    ProfileRow{"abnerworks.typora", P::notes},
    ProfileRow{"net.shinyfrog.bear", P::notes},
    ProfileRow{"com.lukilabs.lukiapp", P::notes},
    ProfileRow{"com.electron.logseq", P::notes},
    ProfileRow{"com.yuque.app", P::notes},
    ProfileRow{"com.evernote.evernote", P::notes},
    ProfileRow{"com.yinxiang.mac", P::notes},
    ProfileRow{"com.youdao.note.youdaonotemac", P::notes},
    ProfileRow{"org.b3log.siyuan", P::notes},
    ProfileRow{"com.figma.desktop", P::design},
    ProfileRow{"com.adobe.photoshop", P::design},
    ProfileRow{"com.adobe.illustrator", P::design},
    ProfileRow{"com.bohemiancoding.sketch3", P::design},
    ProfileRow{"com.seriflabs.affinitydesigner2", P::design},
    ProfileRow{"com.seriflabs.affinityphoto2", P::design},
    ProfileRow{"com.canva.canvadesktop", P::design},
    ProfileRow{"com.mastergo.desktop", P::design},
    ProfileRow{"com.pixso.desktop", P::design},
    ProfileRow{"cn.js.design", P::design},
    ProfileRow{"com.lemon.lvpro", P::videoEdit},
    ProfileRow{"com.lemon.lvoverseas", P::videoEdit},
    ProfileRow{"com.apple.finalcut", P::videoEdit},
    ProfileRow{"com.blackmagic-design.davinciresolve", P::videoEdit},
    ProfileRow{"com.adobe.premierepro", P::videoEdit},
    ProfileRow{"com.adobe.aftereffects", P::videoEdit},
    ProfileRow{"net.telestream.screenflow10", P::videoEdit},
    ProfileRow{"com.electron.lark", P::chat},
    ProfileRow{"com.bytedance.feishu", P::chat},
    ProfileRow{"com.alibaba.dingtalkmac", P::chat},
    ProfileRow{"com.tencent.weworkmac", P::chat},
    ProfileRow{"com.tencent.qq", P::chat},
    ProfileRow{"com.tinyspeck.slackmacgap", P::chat},
    ProfileRow{"com.hnc.discord", P::chat},
    ProfileRow{"ru.keepcoder.telegram", P::chat},
    ProfileRow{"org.telegram.desktop", P::chat},
    ProfileRow{"net.whatsapp.whatsapp", P::chat},
    ProfileRow{"com.microsoft.teams2", P::chat},
    ProfileRow{"com.microsoft.teams", P::chat},
    ProfileRow{"us.zoom.xos", P::chat},
    ProfileRow{"com.tencent.meeting", P::chat},
    ProfileRow{"com.apple.preview", P::pdf},
    ProfileRow{"com.readdle.pdfexpert-mac", P::pdf},
    ProfileRow{"com.adobe.acrobat.pro", P::pdf},
    ProfileRow{"com.adobe.reader", P::pdf},
    ProfileRow{"com.tencent.weread", P::pdf},
    ProfileRow{"com.apple.ibooksx", P::pdf},
    ProfileRow{"com.amazon.kindle", P::pdf},
    ProfileRow{"org.zotero.zotero", P::pdf},
    ProfileRow{"qreader.marginstudy.mac", P::pdf},
};

// Tried in order after the whole identifiers, so Numbers keeps its own profile.
inline constexpr ProfileRow prefixes[] = {
    ProfileRow{"com.apple.iwork.", P::text},
    ProfileRow{"com.jetbrains.", P::code},
};

// Whole display names.
inline constexpr ProfileRow displayNameExact[] = {
    ProfileRow{"微信", P::wechat},   ProfileRow{"wechat", P::wechat}, ProfileRow{"照片", P::photos},
    ProfileRow{"photos", P::photos}, ProfileRow{"预览", P::pdf},      ProfileRow{"preview", P::pdf},
    ProfileRow{"备忘录", P::notes},  ProfileRow{"notes", P::notes},   ProfileRow{"图书", P::pdf},
    ProfileRow{"books", P::pdf},     ProfileRow{"qq", P::chat},
};

// First of the groups, so that the narrow word wins over a broad one further down: "视频剪辑" holds
// both "剪辑" from here and "视频" from the media words, and ends as videoEdit.
inline constexpr std::string_view videoEditKeywords[] = {
    "剪映", "capcut", "final cut", "davinci", "premiere", "after effects", "screenflow", "剪辑",
};
// The whole-name row "photos" does not catch "photoshop", because that table compares the full
// name; the search then reaches this list and gives design.
inline constexpr std::string_view designKeywords[] = {
    "figma", "photoshop", "illustrator", "sketch", "affinity", "canva", "mastergo", "pixso", "即时设计",
};
// Words with blanks match only with those blanks in place. An identifier starting with
// "com.jetbrains." has already returned by its prefix, so "pycharm" or "goland" matter here only
// under some other identifier.
inline constexpr std::string_view codeKeywords[] = {
    "visual studio code", "vscode", "cursor", "windsurf",       "trae",    "xcode", "jetbrains", "intellij", "pycharm",
    "webstorm",           "goland", "clion",  "android studio", "sublime", "iterm", "warp",      "终端",
};
// "企业微信" contains "微信", but that shorter text is a whole-name row and does not equal the longer
// name, so the name passes on to this list and becomes chat instead of wechat.
inline constexpr std::string_view chatKeywords[] = {
    "飞书",    "lark",     "钉钉",     "dingtalk", "企业微信", "wecom", "slack",
    "discord", "telegram", "whatsapp", "teams",    "腾讯会议", "zoom",
};
// "pdf" matches anywhere in a name and is tried before the text words, so "pdf编辑器" becomes pdf
// although "编辑器" is a text word.
inline constexpr std::string_view pdfKeywords[] = {
    "微信读书", "weread", "pdf", "acrobat", "kindle", "zotero", "marginnote", "阅读器",
};
// "qq浏览器" is not equal to the whole-name row "qq", so it gets this far and matches "浏览器". The
// entry "microsoft edge" needs both words; "edge" alone does not match.
inline constexpr std::string_view browserKeywords[] = {
    "浏览器", "browser", "chrome", "safari", "firefox", "夸克", "quark", "microsoft edge",
};
// Broad words such as "视频" and "player" stand here, so groups with narrower words have to stay
// ahead of this one. "qq音乐" passes the whole-name row "qq" and matches "音乐".
inline constexpr std::string_view mediaKeywords[] = {
    "音乐",    "播放器", "影音",     "视频",   "播客", "music",    "player", "spotify", "vlc",    "iina",
    "podcast", "哔哩",   "bilibili", "爱奇艺", "优酷", "喜马拉雅", "酷狗",   "酷我",    "网易云",
};
// Ranked above the text words: "markdown编辑器" matches "markdown" here before "编辑器" is tried, and
// gets notes.
inline constexpr std::string_view notesKeywords[] = {
    "notion",   "obsidian", "typora", "语雀",  "印象笔记", "evernote", "有道云笔记",
    "思源笔记", "logseq",   "bear",   "craft", "笔记",     "markdown",
};
// Ranked above the text words because of names like "wps表格": "表格" gives sheet here, whereas "wps"
// further down would give text.
inline constexpr std::string_view sheetKeywords[] = {
    "表格", "工作表", "工作簿", "电子表格", "numbers", "excel", "spreadsheet", "workbook", "sheet",
};
// Also has to precede the text words: "演示文稿" holds "演示" from this list and "文稿" from the next, and
// should open the slide show panel.
inline constexpr std::string_view slideShowKeywords[] = {
    "幻灯片", "演示", "讲演", "放映", "keynote", "powerpoint", "ppt", "presentation", "slideshow",
};
// The last group, for general words that often stand beside a more telling one. A name that
// matches nothing here either leaves the table search without a profile.
inline constexpr std::string_view textKeywords[] = {
    "文档", "记事本", "编辑器", "word", "pages", "wps", "writer", "文稿",
};

// Tried group by group, each group's words in order: an earlier group wins wherever its word
// stands in the name.
inline constexpr KeywordGroup keywordGroups[] = {
    KeywordGroup{P::videoEdit, videoEditKeywords},
    KeywordGroup{P::design, designKeywords},
    KeywordGroup{P::code, codeKeywords},
    KeywordGroup{P::chat, chatKeywords},
    KeywordGroup{P::pdf, pdfKeywords},
    KeywordGroup{P::browser, browserKeywords},
    KeywordGroup{P::media, mediaKeywords},
    KeywordGroup{P::notes, notesKeywords},
    KeywordGroup{P::sheet, sheetKeywords},
    KeywordGroup{P::slideShow, slideShowKeywords},
    KeywordGroup{P::text, textKeywords},
};

// Adding or removing a row stops the build until the number is changed with it. Only the count is
// checked, not the spelling, the case or whether a text occurs twice.
static_assert(std::size(exact) == 119);
// Neither prefix begins with the other, so their order makes no difference now. A longer prefix
// that extends one of them would have to stand above it to be reached.
static_assert(std::size(prefixes) == 2);
static_assert(std::size(displayNameExact) == 11);
// Counts groups, not words. A new keyword array has no effect until it is listed as a group, and
// its position there sets which groups it beats.
static_assert(std::size(keywordGroups) == 11);

}  // namespace SmartPanelResolver::tables
