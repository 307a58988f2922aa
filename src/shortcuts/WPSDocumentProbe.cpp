/*
 * Three signals are tried in order for the focused window, and the first that names a kind wins;
 * later attributes are read only when the earlier ones say nothing. Lowercased text runs through
 * suffix, extension and keyword tables whose row order settles ties. A decided kind is stored
 * under the mutex and handed out again when a later call finds no process, no window or no telling
 * signal, with the writer kind as the last resort. A bundle ID outside the prefix clears the
 * stored kind.
 */
#include "shortcuts/WPSDocumentProbe.h"

#include <array>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "platform/UnicodeText.h"

namespace {

using Kind = WPSDocumentKind;

struct Suffixes {
    Kind kind;
    std::array<std::string_view, 6> suffixes;
};
// Entries are lower case because they are matched against a lowercased path. Each row must fill
// all six places: a shorter row would be padded with empty views, and ends_with is true for an
// empty suffix, so that row would claim every document.
constexpr std::array<Suffixes, 3> kDocumentSuffixes{{
    {Kind::sheet, {".xlsx", ".xls", ".csv", ".xltx", ".xlt", ".et"}},
    {Kind::slide, {".pptx", ".ppt", ".pps", ".potx", ".pot", ".dps"}},
    {Kind::writer, {".docx", ".doc", ".rtf", ".dotx", ".dot", ".wps"}},
}};

constexpr std::array<std::pair<std::string_view, Kind>, 19> kTitleExtensions{{
    {".xlsx", Kind::sheet},  {".xlsm", Kind::sheet},  {".xltx", Kind::sheet}, {".xls", Kind::sheet},
    {".xlt", Kind::sheet},   {".csv", Kind::sheet},   {".et", Kind::sheet},   {".pptx", Kind::slide},
    {".ppt", Kind::slide},   {".pps", Kind::slide},   {".potx", Kind::slide}, {".pot", Kind::slide},
    {".dps", Kind::slide},   {".docx", Kind::writer}, {".doc", Kind::writer}, {".rtf", Kind::writer},
    {".dotx", Kind::writer}, {".dot", Kind::writer},  {".wps", Kind::writer},
}};

struct Keywords {
    Kind kind;
    std::vector<std::string_view> words;
};
// Group order decides when a title holds words of two kinds. "演示文稿" contains the writer word "文稿",
// so slides must be tried before writer; "报告汇总表" likewise gives sheet and not writer.
const std::array<Keywords, 3>& keywordGroups() {
    static const std::array<Keywords, 3> groups{{
        {Kind::slide, {"演示文稿", "幻灯片", "演示", "放映", "ppt", "presentation", "slideshow", "slide"}},
        {Kind::sheet,
         {"工作表", "工作簿", "表格", "成绩表", "统计表", "汇总表", "报表", "数据表", "名单", "台账", "清单", "课程表",
          "排班表", "预算表", "excel", "xls", "spreadsheet", "workbook", "sheet"}},
        {Kind::writer, {"文稿", "writer", "writing", "文字", "新建文档", "文档", "报告", "论文", "合同", "简历"}},
    }};
    return groups;
}

// Bytes of multi-byte UTF-8 characters fall outside these ranges, so Chinese text right after an
// extension counts as its end.
bool isASCIIAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

const char* WPSDocumentProbe::rawValue(Kind kind) {
    switch (kind) {
        case Kind::writer:
            return "writer";
        case Kind::sheet:
            return "sheet";
        case Kind::slide:
            return "slide";
    }
    return "writer";
}

std::optional<Kind> WPSDocumentProbe::kindFromExtensionInTitle(std::string_view lowered) {
    for (const auto& [extension, kind] : kTitleExtensions) {
        const auto at = lowered.find(extension);
        if (at == std::string_view::npos) continue;
        const size_t after = at + extension.size();
        // The end of the title is tested first, which keeps the index in range. In "notes.etc" the
        // extension ".et" is found at 5 and followed by "c" at 8, so it does not make the title a
        // sheet.
        if (after >= lowered.size() || !isASCIIAlphanumeric(lowered[after])) return kind;
    }
    return std::nullopt;
}

// Extensions go before keywords because a file name may hold a word of another kind: "表格说明.docx"
// is writer, though "表格" alone would give sheet.
std::optional<Kind> WPSDocumentProbe::kindFromText(std::string_view text) {
    const std::string lowered = platform::lowercased(text);
    if (lowered.empty()) return std::nullopt;
    if (auto kind = kindFromExtensionInTitle(lowered)) return kind;
    for (const auto& group : keywordGroups()) {
        for (const auto word : group.words) {
            if (lowered.find(word) != std::string::npos) return group.kind;
        }
    }
    return std::nullopt;
}

std::optional<Kind> WPSDocumentProbe::lastResolvedKind() const {
    std::lock_guard lock(mutex_);
    return lastResolvedKind_;
}

// Only a text equal to the one just before it is dropped, so A, B, A writes three lines. Comparing
// and storing under one lock keeps two threads from both writing the same new text.
void WPSDocumentProbe::writeOnce(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (text == lastLogSignature_) return;
        lastLogSignature_ = text;
    }
    LumaroGestureLog::write(text, false);
}

// Takes the mutex through lastResolvedKind and writeOnce, so it must be called without it. The
// writer fallback is not stored, which leaves the sticky kind empty until a signal really decides.
Kind WPSDocumentProbe::keepOrFallback(const std::string& reason) {
    std::optional<Kind> sticky = lastResolvedKind();
    if (sticky) {
        writeOnce("WPS 形态：" + reason + " → 沿用上次「" + rawValue(*sticky) + "」");
        return *sticky;
    }
    writeOnce("WPS 形态：" + reason + " → 退回文字（还没有可沿用的形态）");
    return Kind::writer;
}

// A missing attribute becomes an empty string, which matches no suffix and no keyword. It
// dereferences env_.ax, so kind() checks that pointer first.
std::string WPSDocumentProbe::read(platform::AccessibleElement element, const std::string& attribute) {
    return AXSafe::string(*env_.ax, element, attribute).value_or("");
}

// Empty is returned only for IDs outside the prefix; past that check each path gives a kind, if
// need be the sticky one or writer.
std::optional<Kind> WPSDocumentProbe::kind(const std::string& bundleID) {
    if (!platform::lowercased(bundleID).starts_with(kBundlePrefix)) {
        std::lock_guard lock(mutex_);
        // Clearing here keeps the next matching window from inheriting a kind decided before
        // another app was asked about.
        lastResolvedKind_.reset();
        return std::nullopt;
    }
    std::optional<platform::RunningApplication> app;
    if (env_.workspace) {
        for (auto& running : env_.workspace->runningApplications()) {
            if (running.bundleID == bundleID) {
                app = std::move(running);
                break;
            }
        }
        // With no process under exactly this ID, the frontmost application is asked instead,
        // whatever its own ID is.
        if (!app) app = env_.workspace->frontmostApplication();
    }
    if (!app || !env_.ax) return keepOrFallback("取不到 WPS 进程");
    const auto window = AXSafe::element(*env_.ax, env_.ax->applicationElement(app->pid), "AXFocusedWindow");
    if (!window) return keepOrFallback("取不到聚焦窗口");

    const std::string document = read(*window, "AXDocument");
    const std::string loweredDocument = platform::lowercased(document);
    std::optional<Kind> decided;
    std::string line;
    for (const auto& row : kDocumentSuffixes) {
        for (const auto suffix : row.suffixes) {
            if (loweredDocument.ends_with(suffix)) {
                decided = row.kind;
                break;
            }
        }
        // The inner break leaves only the suffix loop; this one stops the later rows.
        if (decided) break;
    }
    std::string title;
    if (decided) {
        line = "WPS 形态：AXDocument「" + LumaroGestureLog::escaped(document) + "」→ " + rawValue(*decided);
    } else {
        title = read(*window, "AXTitle");
        if ((decided = kindFromText(title))) {
            line = "WPS 形态：窗口标题「" + LumaroGestureLog::escaped(title) + "」→ " + rawValue(*decided);
        } else {
            // No keyword or extension contains "/", so a match lies wholly within one of the two
            // values and cannot span the join.
            const std::string role = read(*window, env_.roleAttribute) + "/" + read(*window, env_.subroleAttribute);
            if ((decided = kindFromText(role))) {
                line = "WPS 形态：窗口角色「" + LumaroGestureLog::escaped(role) + "」→ " + rawValue(*decided);
            }
        }
    }
    if (!decided) {
        return keepOrFallback("三条信号都判不出（doc=「" + LumaroGestureLog::escaped(document) + "」title=「" +
                              LumaroGestureLog::escaped(title) + "」）");
    }
    {
        std::lock_guard lock(mutex_);
        lastResolvedKind_ = decided;
    }
    writeOnce(line);
    return decided;
}
