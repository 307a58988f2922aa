// A picture of the status window as a desktop without a tray shows it, for a person to look at:
// written as a PNG into ui-shots/ of the build folder (ctest -L ui-shots).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>
#include <utility>
#include <vector>

#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "support/Contrast.h"
#include "support/ScopedLocalization.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptModel.h"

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

// The tray's glyph on a dark panel and on a light one, for a person to look at; its strokes stand
// out 3:1 or more from either.
TEST_F(StatusWindowRenderTest, TheTrayGlyphReadsOnDarkAndLightPanels) {
    const QPixmap glyph = lumaro::qt::statusItemGlyph().pixmap(34, 34);
    ASSERT_FALSE(glyph.isNull());
    for (const auto& [name, ground] : std::vector<std::pair<QString, QColor>>{{"dark", QColor(0x40, 0x40, 0x40)},
                                                                              {"black", QColor(0x10, 0x10, 0x10)},
                                                                              {"light", QColor(0xF0, 0xF0, 0xF0)}}) {
        QImage panel(120, 44, QImage::Format_RGB32);
        panel.fill(ground);
        QPainter painter(&panel);
        painter.drawPixmap(43, 5, glyph);
        painter.end();
        const QString path = QString::fromUtf8(LUMARO_UI_SHOTS_DIR) + "/tray-icon-" + name + "-panel.png";
        QDir().mkpath(QString::fromUtf8(LUMARO_UI_SHOTS_DIR));
        EXPECT_TRUE(panel.save(path));
        std::printf("ui-shot: %s\n", path.toStdString().c_str());
        EXPECT_GE(lumaro::test::drawnTextContrast(panel, panel.rect()), 3.0) << name.toStdString();
        // Not a speck: a good share of the glyph's box stands out so.
        int marked = 0;
        for (int y = 5; y < 39; ++y)
            for (int x = 43; x < 77; ++x)
                marked += lumaro::test::contrastRatio(QColor(panel.pixel(x, y)), ground) >= 3.0 ? 1 : 0;
        EXPECT_GT(marked, 120) << name.toStdString();
    }
}

// The pairing prompt in English, as tall as its content.
TEST_F(StatusWindowRenderTest, ThePairingPromptInEnglish) {
    platform::qt::QtMainQueue queue;
    ScopedLocalization english(queue, LMLanguage::english);
    const std::vector<MacPairingCoordinator::PairingRequestTicket> pending = {
        {{1},
         MacPairingCoordinator::PeerCard{"D1", "Lin's iPad", "AB12-CD34-EF56-7890", PeerRole::ipad, "2.3.0",
                                         std::string("iPad Pro")},
         40,
         100},
        {{2},
         MacPairingCoordinator::PeerCard{"D2", "Living room iPad", "1111-2222-3333-4444", PeerRole::ipad, "2.3.0",
                                         std::string("iPad Air")},
         50,
         110}};
    lumaro::qt::QtPairingPromptWindowFactory factory(
        {[&] { return MacPairingPromptModel::make(pending, 58.4, false); }, {}, {}, {}});
    auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
    window->present();
    QWidget* w = factory.lastWindow();
    ASSERT_TRUE(w);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QString folder = QString::fromUtf8(LUMARO_UI_SHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/pairing-prompt-english.png";
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(path));
    std::printf("ui-shot: %s\n", path.toStdString().c_str());
    QWidget* content = w->findChild<QWidget*>("promptContent");
    ASSERT_TRUE(content);
    EXPECT_LE(w->height(), content->layout()->totalHeightForWidth(w->width()) + 2);
    // Its quieter lines are small text: 4.5:1 or more on the window's ground.
    for (const char* name : {"bodyText", "subtitle", "countdown", "queueLine"}) {
        auto* label = w->findChild<QLabel*>(name);
        ASSERT_TRUE(label) << name;
        if (!label->isVisible()) continue;
        const QRect area(label->mapTo(w, label->contentsRect().topLeft()), label->contentsRect().size());
        EXPECT_GE(lumaro::test::drawnTextContrast(image, area), 4.5) << name;
    }
}

}  // namespace
