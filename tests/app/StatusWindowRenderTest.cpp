// A picture of the status window as a desktop without a tray shows it, for a person to look at:
// written as a PNG into ui-shots/ of the build folder (ctest -L ui-shots).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cstdlib>

#include "app/qt/QtMenuBarHost.h"

namespace {

int gArgc = 1;
char gArg0[] = "status_window_render_tests";
char* gArgv[] = {gArg0, nullptr};

struct Offscreen {
    Offscreen() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class StatusWindowRenderTest : public ::testing::Test, protected Offscreen {
protected:
    QApplication app{gArgc, gArgv};
};

TEST_F(StatusWindowRenderTest, WithoutATrayTheStatusWindowShowsTheIconAndTheLinkState) {
    lumaro::qt::QtMenuBarHost host;
    ASSERT_TRUE(host.installStatusItem("Lumaro", [](MenuBarHost::Click) {}));
    ASSERT_FALSE(host.usesTray());
    host.setStatusLine("状态：已连接 · Lin 的 iPad");
    QWidget* window = host.statusWindow();
    ASSERT_TRUE(window);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    const QString folder = QString::fromUtf8(LUMARO_UI_SHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/status-window-no-tray.png";
    EXPECT_TRUE(image.save(path));
    std::printf("ui-shot: %s\n", path.toStdString().c_str());
    // Its line is whole inside it.
    auto* line = window->findChild<QLabel*>("statusLine");
    ASSERT_TRUE(line);
    EXPECT_TRUE(window->rect().contains(line->geometry()));
    EXPECT_GE(line->width(), QFontMetrics(line->font()).horizontalAdvance(line->text()));
    EXPECT_EQ(window->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
}

}  // namespace
