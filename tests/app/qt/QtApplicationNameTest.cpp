#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "app/qt/QtApplicationName.h"

namespace lumaro::qt {
namespace {

// What a screen reader reads as the application's name, through the accessible tree it walks:
// the application object's, and the parent of a window and of a control inside one.
TEST(QtApplicationNameTest, ScreenReadersHearTheProductNameWhileQtKeepsTheIdentifier) {
    static int argc = 1;
    static char name[] = "app_qt_name_tests";
    static char* argv[] = {name, nullptr};
    // As the app starts: the identifier first, the class of its windows on X.
    QCoreApplication::setApplicationName("com.lumaro.mac");
    QApplication app(argc, argv);
    nameApplicationForScreenReaders("Lumaro");
    nameApplicationForScreenReaders("Lumaro");  // once more changes nothing

    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(&app);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->role(), QAccessible::Application);
    EXPECT_EQ(application->text(QAccessible::Name), QString("Lumaro"));

    QWidget window;
    window.setWindowTitle(QString::fromUtf8("跨设备传输"));
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QCheckBox("Forward audio to iPad", &window);
    layout->addWidget(box);
    window.show();
    QCoreApplication::processEvents();
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(control, nullptr);
    QAccessibleInterface* top = control;
    while (top->parent() && top->parent()->role() != QAccessible::Application) top = top->parent();
    ASSERT_NE(top->parent(), nullptr) << "no way up to the application";
    EXPECT_EQ(top->parent()->text(QAccessible::Name), QString("Lumaro"));
    EXPECT_EQ(application->indexOfChild(top), 0);

    // Qt's own name, and so the windows' class and titles, are the identifier's and their own.
    EXPECT_EQ(QCoreApplication::applicationName(), QString("com.lumaro.mac"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString("com.lumaro.mac"));
    EXPECT_EQ(window.windowHandle()->title(), QString::fromUtf8("跨设备传输"));
}

}  // namespace
}  // namespace lumaro::qt
