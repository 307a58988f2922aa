#include <gtest/gtest.h>

#include <QApplication>
#include <QTextDocument>

#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::qt {
namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// Names a hostile tablet sends: markup that would load a file, restyle the text, or reorder it.
const char* const kHostileNames[] = {
    "<img src=\"&#47;dev&#47;zero\">",
    "<b>x</b>",
    "<font color=red size=7>iPad</font>",
    "\u202Etxt.exe",
    "Tom & Jerry <3",
};

TEST(PlainText, LabelsShowOutsideTextAsWritten) {
    app();
    for (const char* name : kHostileNames) {
        SCOPED_TRACE(name);
        std::unique_ptr<QLabel> label(plainLabel(QString::fromUtf8(name)));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), QString::fromUtf8(name));
        label->setText(QString::fromUtf8(name));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST(PlainText, ToolTipsRenderToTheOriginalCharacters) {
    for (const char* name : kHostileNames) {
        SCOPED_TRACE(name);
        const QString tip = plainToolTip(QString::fromUtf8(name));
        ASSERT_TRUE(Qt::mightBeRichText(tip));
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText(), QString::fromUtf8(name));
    }
    QTextDocument lines;
    lines.setHtml(plainToolTip("a\nb"));
    const QString shownLines = lines.toPlainText();
    EXPECT_TRUE(shownLines == "a\nb" || shownLines == QString::fromUtf8("a\u2028b")) << shownLines.toStdString();
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

TEST(PlainText, MenuTextsKeepTheirAmpersands) {
    EXPECT_EQ(plainMenuText("Tom & Jerry"), QString("Tom && Jerry"));
    EXPECT_EQ(plainMenuText("退出"), QString("退出"));
}

TEST(UiSize, DesignPointsArePixels) {
    EXPECT_EQ(px(12.5), 13);
    EXPECT_EQ(px(11), 11);
    const QFont f = pixelFont(QFont(), 13.5, QFont::Bold);
    EXPECT_EQ(f.pixelSize(), 14);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_EQ(pixelFont(QFont(), 0.2).pixelSize(), 1);
}

}  // namespace
}  // namespace lumaro::qt
