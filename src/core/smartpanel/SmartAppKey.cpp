/*
 * Answers each question about an app key (raw name, full name, tile label, profile) from one
 * constant table indexed by the key's enum value. A text coming in is matched against the raw
 * names of all keys in case order, and the key found then leads back to its row. Adding an app
 * means extending the enum, the count, the table and the case list together, in the same order.
 */
#include "core/smartpanel/SmartAppKey.h"

#include "l10n/LMText.h"

namespace {

// One app's fixed data. The texts are literals, so the views handed out by rawValue() and
// shortName() stay valid for the whole run.
struct KeyRow {
    std::string_view rawValue;
    const char* displayName;
    // Whether the full name goes through the text lookup.
    bool localised;
    std::string_view shortName;
    SmartPanelProfile profile;
};

using P = SmartPanelProfile;

// In case order; the localised names are keys of the text lookup.
constexpr KeyRow kRows[] = {
    {"word", "Microsoft Word", false, "Word", P::text},
    {"excel", "Microsoft Excel", false, "Excel", P::sheet},
    {"powerpoint", "Microsoft PowerPoint", false, "PowerPoint", P::slideShow},
    {"pages", "Pages", false, "Pages", P::text},
    {"numbers", "Numbers", false, "Numbers", P::sheet},
    {"keynote", "Keynote", false, "Keynote", P::slideShow},
    {"wps", "WPS Office", false, "WPS 文字", P::text},
    {"onenote", "OneNote", false, "OneNote", P::text},
    {"finder", LMShown("访达"), true, "访达", P::finder},
    {"safari", LMShown("浏览器"), true, "浏览器", P::browser},
    {"wechat", LMShown("微信"), true, "微信", P::wechat},
    {"photos", LMShown("照片"), true, "照片", P::photos},
    {"music", LMShown("音乐"), true, "音乐", P::media},
    {"preview", LMShown("预览"), true, "预览", P::pdf},
    {"appleNotes", LMShown("备忘录"), true, "备忘录", P::notes},
    {"vscode", "VS Code", false, "VS Code", P::code},
    {"cursor", "Cursor", false, "Cursor", P::code},
    {"xcode", "Xcode", false, "Xcode", P::code},
    {"notion", "Notion", false, "Notion", P::notes},
    {"obsidian", "Obsidian", false, "Obsidian", P::notes},
    {"typora", "Typora", false, "Typora", P::notes},
    {"figma", "Figma", false, "Figma", P::design},
    {"photoshop", "Adobe Photoshop", false, "Photoshop", P::design},
    {"jianying", LMShown("剪映专业版"), true, "剪映", P::videoEdit},
    {"finalCutPro", "Final Cut Pro", false, "Final Cut", P::videoEdit},
    {"feishu", LMShown("飞书"), true, "飞书", P::chat},
    {"dingtalk", LMShown("钉钉"), true, "钉钉", P::chat},
    {"wecom", LMShown("企业微信"), true, "企业微信", P::chat},
    {"slack", "Slack", false, "Slack", P::chat},
    {"weread", LMShown("微信读书"), true, "微信读书", P::pdf},
};
// Catches a missing or surplus row but not a swapped one: two rows out of order would compile and
// give each app the other's names and profile.
static_assert(std::size(kRows) == SmartAppKey::count);

// No bounds check: the enum value is the index, so word (0) reads the first row and weread (29)
// the last.
const KeyRow& rowOf(SmartAppKey key) { return kRows[static_cast<size_t>(key.value())]; }

}  // namespace

std::optional<SmartAppKey> SmartAppKey::fromRawValue(std::string_view raw) {
    for (SmartAppKey key : allCases()) {
        if (key.rawValue() == raw) return key;
    }
    return std::nullopt;
}

const std::array<SmartAppKey, SmartAppKey::count>& SmartAppKey::allCases() {
    // SmartAppKey has no default constructor, so leaving a key out of this list fails to compile.
    static constexpr std::array<SmartAppKey, count> cases{
        word,   excel,  powerpoint, pages,    numbers,     keynote, wps,      onenote, finder, safari,
        wechat, photos, music,      preview,  appleNotes,  vscode,  cursor,   xcode,   notion, obsidian,
        typora, figma,  photoshop,  jianying, finalCutPro, feishu,  dingtalk, wecom,   slack,  weread,
    };
    return cases;
}

std::string_view SmartAppKey::rawValue() const { return rowOf(*this).rawValue; }

std::string SmartAppKey::displayName() const {
    const KeyRow& row = rowOf(*this);
    // Only localised rows pass through LMText; brand names such as "Xcode" are returned as written
    // in every language.
    return row.localised ? LMText(row.displayName) : std::string(row.displayName);
}

std::string_view SmartAppKey::shortName() const { return rowOf(*this).shortName; }

SmartPanelProfile SmartAppKey::profile() const { return rowOf(*this).profile; }

SmartPanelProfile SmartAppKey::profile(FrontmostDocumentKind) const { return profile(); }
