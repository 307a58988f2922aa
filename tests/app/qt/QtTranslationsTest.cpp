#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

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

    language.localization().set(LMLanguage::english);
    executor.runUntilIdle();
    EXPECT_EQ(lookIn(), QString("Look in:"));

    language.localization().set(LMLanguage::chinese);
    executor.runUntilIdle();
    EXPECT_NE(lookIn(), QString("Look in:"));
}

}  // namespace
}  // namespace lumaro::qt
