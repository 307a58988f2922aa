#include <gtest/gtest.h>

#include <QAccessible>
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
    // A tooltip is read as markup exactly when Qt guesses it is; either way it shows the name.
    for (const char* name : kHostileNames) {
        SCOPED_TRACE(name);
        const QString tip = plainToolTip(QString::fromUtf8(name));
        if (!Qt::mightBeRichText(tip)) {
            EXPECT_EQ(tip, QString::fromUtf8(name));
            continue;
        }
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText(), QString::fromUtf8(name));
    }
    // Our own texts stay as they are, line breaks and all.
    EXPECT_EQ(plainToolTip("a\nb"), QString("a\nb"));
    EXPECT_EQ(plainToolTip(QString::fromUtf8("版本 v1.2 · Wi-Fi")), QString::fromUtf8("版本 v1.2 · Wi-Fi"));
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

// What a screen reader reads of a tooltip (the widget's description) is the words alone, never
// the markup that keeps a name looking like a tag from being rendered.
TEST(PlainText, AScreenReaderReadsATooltipWithoutMarkup) {
    app();
    for (const char* name : kHostileNames) {
        SCOPED_TRACE(name);
        QWidget widget;
        setPlainToolTip(&widget, QString::fromUtf8(name));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromUtf8(name));
        EXPECT_FALSE(iface->text(QAccessible::Description).contains("<qt>"));
    }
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
