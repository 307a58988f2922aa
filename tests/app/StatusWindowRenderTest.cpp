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
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "l10n/LMText.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "support/Contrast.h"
#include "support/ReaderTree.h"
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

// One request's prompt, up, the screen locked so that its hint shows too.
struct LockedPrompt {
    LockedPrompt() {
        seam = factory.makeWindow(MacPairingPromptModel::windowTitle());
        seam->present();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QWidget* window() const { return factory.lastWindow(); }

    std::vector<MacPairingCoordinator::PairingRequestTicket> pending = {
        {{1},
         MacPairingCoordinator::PeerCard{"D1", "Lin's iPad", "AB12-CD34-EF56-7890", PeerRole::ipad, "2.3.0",
                                         std::string("iPad Pro")},
         40,
         100}};
    lumaro::qt::QtPairingPromptWindowFactory factory{
        {[this] { return MacPairingPromptModel::make(pending, 58.4, true); }, {}, {}, {}}};
    std::unique_ptr<PairingPromptWindowSeam> seam;
};

// The prompt's arrow before its title is for the eye: a screen reader passes it by, and nothing it
// reaches is named by a glyph alone; the lock hint is read without its lock.
TEST_F(StatusWindowRenderTest, ThePromptsMarksAreHiddenFromTheScreenReader) {
    platform::qt::QtMainQueue queue;
    for (const auto language : {LMLanguage::english, LMLanguage::chinese}) {
        ScopedLocalization l10n(queue, language);
        LockedPrompt prompt;
        QWidget* w = prompt.window();
        ASSERT_TRUE(w);
        bool symbolRead = false;
        bool lockRead = false;
        lumaro::test::walkReaderTree(w, [&](QAccessibleInterface* iface) {
            const QString name = iface->text(QAccessible::Name);
            EXPECT_FALSE(lumaro::test::onlyMarks(name)) << "named \"" << name.toStdString() << "\"";
            if (iface->object() && iface->object()->objectName() == "headerSymbol") symbolRead = true;
            if (iface->object() && iface->object()->objectName() == "lockHint") {
                lockRead = true;
                EXPECT_EQ(name.toStdString(), LMText("建议解锁 Mac 后处理配对"));
            }
        });
        EXPECT_FALSE(symbolRead);
        EXPECT_TRUE(lockRead);
    }
}

// The prompt at a scale of the desktop's: the environment is read as the application starts.
struct Scaled {
    explicit Scaled(double scale) { ::setenv("QT_SCALE_FACTOR", QByteArray::number(scale).constData(), 1); }
    ~Scaled() { ::unsetenv("QT_SCALE_FACTOR"); }
};

class PairingPromptScaleTest : public ::testing::TestWithParam<double>, protected Offscreen, protected Scaled {
protected:
    PairingPromptScaleTest() : Scaled(GetParam()) {}
    QApplication app{gArgc, gArgv};
};

// The answers' titles as drawn, at 1x and 2x, in both languages, the screen locked so that its
// orange hint shows too: "Allow" white on its fill at 4.5:1 or more, read from the picture (its
// ground is the commonest colour inside the button's rounded ends, its ink the title's pixel
// that stands out most); every line whole inside the window.
TEST_P(PairingPromptScaleTest, TheAnswersAndTheHintReadAt4Point5ToOne) {
    platform::qt::QtMainQueue queue;
    for (const auto language : {LMLanguage::english, LMLanguage::chinese}) {
        ScopedLocalization l10n(queue, language);
        const std::string where =
            std::string(language == LMLanguage::english ? "en" : "zh") + " @" + std::to_string(GetParam());
        LockedPrompt prompt;
        QWidget* w = prompt.window();
        ASSERT_TRUE(w);
        const QImage image = w->grab().toImage();
        const QString folder = QString::fromUtf8(LUMARO_UI_SHOTS_DIR);
        QDir().mkpath(folder);
        const QString path = folder + QString("/pairing-prompt-%1-%2x.png")
                                          .arg(language == LMLanguage::english ? "en" : "zh")
                                          .arg(int(GetParam()));
        EXPECT_TRUE(image.save(path));
        std::printf("ui-shot: %s\n", path.toStdString().c_str());
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), GetParam()) << where;

        auto* allow = w->findChild<QWidget*>("allowButton");
        ASSERT_TRUE(allow && allow->isVisible()) << where;
        // Inside its rounded ends and its padding, where only the fill and the title are drawn.
        const QRect inside = QRect(allow->mapTo(w, QPoint(0, 0)), allow->size()).adjusted(8, 3, -8, -3);
        const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        const double scale = image.devicePixelRatio();
        for (int y = int(inside.top() * scale); y < int((inside.bottom() + 1) * scale); ++y)
            for (int x = int(inside.left() * scale); x < int((inside.right() + 1) * scale); ++x)
                ++counts[pixels.pixel(x, y)];
        ASSERT_FALSE(counts.empty()) << where;
        QRgb ground = counts.begin()->first;
        for (const auto& [colour, n] : counts)
            if (n > counts[ground]) ground = colour;
        QRgb ink = ground;
        int titlePixels = 0;
        for (const auto& [colour, n] : counts) {
            const double ratio = lumaro::test::contrastRatio(QColor(colour), QColor(ground));
            if (ratio > lumaro::test::contrastRatio(QColor(ink), QColor(ground))) ink = colour;
            if (ratio >= 3.0) titlePixels += n;
        }
        EXPECT_GT(titlePixels, 20 * scale * scale) << where << ": no title drawn";
        EXPECT_GE(QColor(ink).lightness(), 240) << where << ": the title is not white";
        EXPECT_GE(lumaro::test::contrastRatio(QColor(ink), QColor(ground)), 4.5)
            << where << " Allow: " << QColor(ink).name().toStdString() << " on " << QColor(ground).name().toStdString();
        // The hint beside the lock, on the window's ground.
        auto* hint = w->findChild<QLabel*>("lockHint");
        ASSERT_TRUE(hint && hint->isVisible()) << where;
        const QRect hintArea(hint->mapTo(w, hint->contentsRect().topLeft()), hint->contentsRect().size());
        EXPECT_GE(lumaro::test::drawnTextContrast(image, hintArea), 4.5) << where << " lock hint";
        for (auto* label : w->findChildren<QLabel*>()) {
            if (!label->isVisible()) continue;
            EXPECT_TRUE(w->rect().contains(QRect(label->mapTo(w, QPoint(0, 0)), label->size())))
                << where << " " << label->objectName().toStdString() << " reaches past the window";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, PairingPromptScaleTest, ::testing::Values(1.0, 2.0));

}  // namespace
