#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "app/qt/QtTranslations.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"

namespace lumaro::qt {
namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "app_qt_translations_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// What the file dialog shows over its folder list, as Qt's own tables name it.
QString lookIn() { return QCoreApplication::translate("QFileDialog", "Look in:"); }

TEST(QtTranslationsTest, QtsOwnTextsFollowTheLanguageOfOurTexts) {
    app();
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    ScopedLocalization language(executor.mainQueue(), LMLanguage::chinese);
    QtTranslations translations(language.notifications());
    ASSERT_NE(lookIn(), QString("Look in:")) << "qt6-translations-l10n is not installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));

    // The file list's kind of a folder, and the locale Qt writes dates and sizes in.
    const QFileInfo folder(QDir::tempPath());
    EXPECT_EQ(QAbstractFileIconProvider().type(folder), QString::fromUtf8("文件夹"));
    EXPECT_EQ(QLocale().name(), QString("zh_CN"));

    language.localization().set(LMLanguage::english);
    executor.runUntilIdle();
    EXPECT_EQ(lookIn(), QString("Look in:"));
    EXPECT_EQ(QAbstractFileIconProvider().type(folder), QString("Folder"));
    EXPECT_EQ(QLocale().language(), QLocale::English);

    language.localization().set(LMLanguage::chinese);
    executor.runUntilIdle();
    EXPECT_NE(lookIn(), QString("Look in:"));
}

}  // namespace
}  // namespace lumaro::qt
