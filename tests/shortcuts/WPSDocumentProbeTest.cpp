/*
 * Checks how a document of the office suite is classed as writer, sheet or slide, first from bare
 * texts and then from the attributes of a window in a simulated table. window() scripts the four
 * attributes, and probe.kind() reads them and picks a kind. The probe remembers its last decision
 * between calls, so the steps of the second test depend on their order.
 */
#include <gtest/gtest.h>

#include "platform/sim/SimWindowTable.h"
#include "shortcuts/WPSDocumentProbe.h"
#include "support/LogCapture.h"

namespace {

using platform::AccessibleElement;
using platform::AttributeValue;
using Kind = WPSDocumentKind;

constexpr int kPid = 50;
constexpr uint64_t kWin = 9;
const std::string kBundle = "com.kingsoft.wpsoffice.mac";

class WPSDocumentProbeTest : public ::testing::Test {
protected:
    WPSDocumentProbeTest() {
        table->addApp({kPid, kBundle, "WPS Office", false, kWin});
        table->addWindow({.id = kWin, .pid = kPid, .frame = {0, 0, 800, 600}});
        table->setFrontmost(kPid);
    }
    // An empty argument is scripted as a noValue error and not as an empty text, so the probe
    // meets an attribute that is absent. The default role and subrole contain no keyword and so
    // decide nothing.
    void window(const std::string& document, const std::string& title, const std::string& role = "AXWindow",
                const std::string& subrole = "AXStandardWindow") {
        const AccessibleElement w{kWin};
        const auto text = [&](const std::string& attribute, const std::string& value) {
            if (value.empty()) {
                table->scriptRead(w, attribute, platform::ax_error::noValue);
            } else {
                table->scriptRead(w, attribute, 0, AttributeValue{value});
            }
        };
        text("AXDocument", document);
        text("AXTitle", title);
        text("AXRole", role);
        text("AXSubrole", subrole);
    }

    LogCapture log;
    std::shared_ptr<platform::SimWindowTable> table = std::make_shared<platform::SimWindowTable>();
    WPSDocumentProbe probe{{table, table}};
};

TEST(WPSDocumentTextTest, ExtensionsCountOnlyAtTheirFirstOccurrenceThenKeywordsDecide) {
    struct Case {
        const char* text;
        std::optional<Kind> kind;
    };
    // An extension still counts before a blank, a full-width bracket or another dot, as in
    // "a.csv.bak", but not before a digit, as in "notes.docx1". Upper case makes no difference.
    // "演示 表格" has words for two kinds and comes out as slide.
    const Case cases[] = {
        {"季度预算表.xlsm - WPS", Kind::sheet},
        {"notes.docx1", std::nullopt},
        {"年终总结.pptx（只读）", Kind::slide},
        {"演示 表格", Kind::slide},
        {"成绩表", Kind::sheet},
        {"合同 final", Kind::writer},
        {"REPORT.DOC", Kind::writer},
        {"a.csv.bak", Kind::sheet},
        // ".doc" first occurs inside ".docx2" and does not count there; a later ".doc" is not looked at.
        {"x.docx2 y.doc", std::nullopt},
        {"", std::nullopt},
        {"plain words", std::nullopt},
        {"Workbook", Kind::sheet},
    };
    for (const auto& c : cases) EXPECT_EQ(WPSDocumentProbe::kindFromText(c.text), c.kind) << c.text;
    // The bundle id is compared without regard to case, and the dot after "kingsoft" is part of
    // the match, so a longer name such as "kingsoftx" is not taken.
    EXPECT_TRUE(WPSDocumentProbeSeam::isWPS("COM.KINGSOFT.wpsoffice.mac"));
    EXPECT_FALSE(WPSDocumentProbeSeam::isWPS("com.kingsoftx.app"));
}

TEST_F(WPSDocumentProbeTest, SignalsInTurnThenTheStickyKindThenWriter) {
    struct Case {
        std::string document, title, role;
        Kind kind;
    };
    // Untitled, no document, a role without keywords and nothing decided before: writer,
    // nothing sticky.
    window("", "", "AXWindow");
    EXPECT_EQ(probe.kind(kBundle), Kind::writer);
    EXPECT_FALSE(probe.lastResolvedKind());
    EXPECT_EQ(log.count("WPS 形态：三条信号都判不出（doc=「」title=「」） → 退回文字（还没有可沿用的形态）"), 1u);
    // The document path is asked first, then the title, then the role. In the first case the
    // path's .XLSX wins over the title's .pptx. In the fourth, "/x/a.xlsm" decides nothing as a
    // path, so the title makes it a slide, although .xlsm in a title does mean sheet.
    const Case cases[] = {
        {"/home/u/报告.XLSX", "随便什么.pptx", "AXWindow", Kind::sheet},
        {"/home/u/a.wps", "", "AXWindow", Kind::writer},
        {"", "季度预算表.xlsm - WPS", "AXWindow", Kind::sheet},
        {"/x/a.xlsm", "年终总结.pptx（只读）", "AXWindow", Kind::slide},
        {"", "notes.docx1", "slideshow", Kind::slide},
    };
    // The last case has to end on slide, since the steps after the loop expect that kind to be
    // carried over.
    for (const auto& c : cases) {
        window(c.document, c.title, c.role);
        EXPECT_EQ(probe.kind(kBundle), c.kind) << c.document << " " << c.title;
    }
    EXPECT_EQ(log.count("WPS 形态：AXDocument「/home/u/报告.XLSX」→ sheet"), 1u);
    EXPECT_EQ(log.count("WPS 形态：窗口标题「季度预算表.xlsm - WPS」→ sheet"), 1u);
    EXPECT_EQ(log.count("WPS 形态：窗口角色「slideshow/AXStandardWindow」→ slide"), 1u);
    // Nothing decides now: the last decided kind stays, logged once however often asked.
    window("", "", "AXWindow");
    EXPECT_EQ(probe.kind(kBundle), Kind::slide);
    EXPECT_EQ(probe.kind(kBundle), Kind::slide);
    EXPECT_EQ(log.count("WPS 形态：三条信号都判不出（doc=「」title=「」） → 沿用上次「slide」"), 1u);
    // No focused window: the sticky kind, with its reason.
    table->setFocused(kPid, std::nullopt);
    EXPECT_EQ(probe.kind(kBundle), Kind::slide);
    EXPECT_EQ(log.count("WPS 形态：取不到聚焦窗口 → 沿用上次「slide」"), 1u);
    // Another app forgets it.
    EXPECT_EQ(probe.kind("org.gnome.TextEditor"), std::nullopt);
    EXPECT_FALSE(probe.lastResolvedKind());
    // There is still no focused window and now nothing to carry over, so the answer is writer
    // again.
    EXPECT_EQ(probe.kind(kBundle), Kind::writer);
}

}  // namespace
