// Pictures of the onboarding window's three typical pages, drawn off screen, for a person to
// look at: ui-shots/ in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "l10n/LMText.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Contrast.h"
#include "support/ScopedLocalization.h"
#include "ui/onboarding/MacOnboardingWindowController.h"
#include "ui/onboarding/OnboardingViewModel.h"
#include "ui/onboarding/qt/QtOnboardingWindowHost.h"

namespace {

using LocalNetwork = MacOnboardingPermissions::LocalNetwork;

// QApplication keeps a reference to the count and uses the argument array for its whole life, so
// both live at file scope. The name is a char array because argv holds non-const pointers.
int gArgc = 1;
char gArg0[] = "ui_onboarding_render_tests";
char* gArgv[] = {gArg0, nullptr};

// Each page takes the same path: build it in its language, size the window to it, write the
// picture and read it back, then check the colours, the contrast of each text and which notes
// show.
TEST(OnboardingRenderTest, ThreePagesAsPictures) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform is chosen while this object is built, so the variable has to be set before it.
    // Each test has its own application on the stack, as only one may exist at a time.
    QApplication app(gArgc, gArgv);
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization localization{executor.mainQueue()};
    std::filesystem::create_directories(LUMARO_UI_SHOTS_DIR);

    struct Page {
        const char* file;
        OnboardingPermissionValues values;
        LMLanguage language = LMLanguage::chinese;
        // The line of a card whose settings did not open.
        bool settingsMissing = false;
    };
    const Page pages[] = {
        {"onboarding-nothing-granted.png", {false, false, LocalNetwork::unknown}},
        {"onboarding-required-granted-network-denied.png", {true, true, LocalNetwork::denied}},
        {"onboarding-all-granted.png", {true, true, LocalNetwork::granted}},
        {"onboarding-english-nothing-granted.png", {false, false, LocalNetwork::unknown}, LMLanguage::english},
        {"onboarding-english-all-granted.png", {true, true, LocalNetwork::granted}, LMLanguage::english},
        {"onboarding-settings-missing.png", {true, true, LocalNetwork::unknown}, LMLanguage::chinese, true},
        {"onboarding-english-settings-missing.png", {true, true, LocalNetwork::unknown}, LMLanguage::english, true},
        // No Avahi daemon: the local network's card says so; its settings did not open either.
        {"onboarding-no-avahi-daemon.png", {true, true, LocalNetwork::unknown, true}, LMLanguage::chinese, true},
        {"onboarding-english-no-avahi-daemon.png",
         {true, true, LocalNetwork::unknown, true},
         LMLanguage::english,
         true},
    };
    for (const auto& page : pages) {
        // Comes before the note and the page, because their texts are looked up as they are made.
        // It ends with the round, so the next page starts from the outer language.
        ScopedLocalization language{executor.mainQueue(), page.language};
        lumaro::qt::QtOnboardingWindowHost host;
        // Without a value there is no note line at all; the check of actionNote further down
        // relies on that.
        const std::optional<std::string> note =
            page.settingsMissing
                ? std::optional<std::string>(LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")}))
                : std::nullopt;
        host.make({makeOnboardingPage(page.values, note), {}, {}, {}});
        // Asked after the content is in place, since the height depends on how the texts wrap at
        // this width. Using exactly that height shows the whole page without scrolling.
        const double fitting = host.fittingHeight(MacOnboardingWindowController::kWidth);
        host.setContentSize({MacOnboardingWindowController::kWidth, fitting});
        const auto png = host.snapshotPng();
        ASSERT_TRUE(png) << page.file;
        const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/" + page.file;
        ASSERT_TRUE(platform::files::atomicWrite(path, *png)) << path;

        QImage image;
        // Loads the file from disk, not the bytes in memory, so the picture a person opens is the
        // one being checked.
        ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG")) << path;
        // The number is written out instead of using kWidth, so a change to the constant shows up
        // here.
        EXPECT_EQ(image.width(), 460) << page.file;
        EXPECT_GE(image.height(), 200) << page.file;
        // Not blank: texts, cards and badges give many colours.
        std::set<QRgb> colours;
        // Every second pixel in both directions is enough, and a quarter of the work: 230 columns
        // for a width of 460.
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50u) << page.file;
        std::printf("%s\n", path.c_str());

        // Every text meets 4.5:1 on its ground, the card's and the buttons' own included (3:1
        // from 18.67 px bold or 24 px up); the state symbols are marks, not texts.
        QWidget* window = host.window();
        ASSERT_TRUE(window);
        // Grabbed once for all the measurements below. At 1x a position in the window is the same
        // position in this image.
        const QImage drawn = window->grab().toImage();
        int measured = 0;
        const auto measure = [&](QWidget* widget, const QString& text, const QRect& inside) {
            // isVisibleTo asks whether the widget would show once the window does, so it works for
            // a window that was never put on screen.
            if (!widget->isVisibleTo(window) || text.isEmpty()) return;
            const QString name = widget->objectName();
            if (name == "cardSymbol" || name == "footerSymbol" || name == "badge") return;
            const QFont f = widget->font();
            // Pixel sizes are whole numbers, so 18.67 becomes 19: bold text at 19 px needs 3:1, at
            // 18 px 4.5:1. A font sized in points reports -1 and falls under the stricter limit.
            const bool large = f.pixelSize() >= 24 || (f.pixelSize() >= 19 && f.weight() >= QFont::Bold);
            // Label and button coordinates start at the widget's own corner; they are moved to the
            // window's to find the same spot in the grabbed image.
            const QRect area(widget->mapTo(window, inside.topLeft()), inside.size());
            ++measured;
            EXPECT_GE(lumaro::test::drawnTextContrast(drawn, area), large ? 3.0 : 4.5)
                << page.file << " " << name.toStdString() << " \"" << text.toStdString() << "\"";
        };
        for (auto* label : window->findChildren<QLabel*>()) measure(label, label->text(), label->contentsRect());
        for (auto* button : window->findChildren<QPushButton*>()) measure(button, button->text(), button->rect());
        // Guards against passing with nothing measured, as would happen if the labels were not
        // found or were all skipped.
        EXPECT_GE(measured, 10) << page.file;
        // Each note must show exactly when its page asks for it, so a note that appears without
        // cause fails as well as one that is absent.
        for (const auto& [name, shown] : {std::pair{"actionNote", page.settingsMissing},
                                          std::pair{"cardNote", page.values.localNetworkServiceMissing}}) {
            auto* line = window->findChild<QLabel*>(name);
            // A label that does not exist and one that is hidden both count as not shown, so the
            // host may do either.
            EXPECT_EQ(line && line->isVisibleTo(window), shown) << page.file << " " << name;
            // The size checks need a visible line; without this a null pointer would be used
            // below.
            if (!line || !shown) continue;
            // Whole: as tall as its wrapped lines and inside the window.
            EXPECT_GE(line->height(), line->heightForWidth(line->width()) - 1) << page.file << " " << name;
            EXPECT_TRUE(window->rect().contains(QRect(line->mapTo(window, QPoint(0, 0)), line->size())))
                << page.file << " " << name;
        }
    }
}

// The window with the keyboard on its first button, for a person to look at.
TEST(OnboardingRenderTest, TheFocusedButtonIsRinged) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(gArgc, gArgv);
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization localization{executor.mainQueue()};
    std::filesystem::create_directories(LUMARO_UI_SHOTS_DIR);
    lumaro::qt::QtOnboardingWindowHost host;
    // With nothing granted the cards carry action buttons, so the Tab key has somewhere to go.
    host.make({makeOnboardingPage({false, false, LocalNetwork::unknown}), {}, {}, {}});
    host.setContentSize(
        {MacOnboardingWindowController::kWidth, host.fittingHeight(MacOnboardingWindowController::kWidth)});
    QWidget* window = host.window();
    ASSERT_TRUE(window);
    // This test has to show and activate the window, because keyboard focus belongs to the active
    // window only.
    window->show();
    window->activateWindow();
    // Activation arrives as an event. The loop stops as soon as it has, and after ten rounds at
    // the latest, so it cannot hang.
    for (int i = 0; i < 10 && !window->isActiveWindow(); ++i) QCoreApplication::processEvents();
    QTest::keyClick(window, Qt::Key_Tab);
    // Gives the focus change, and whatever follows from it, time to be handled before the picture
    // is taken.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    // The null test comes first: focusWidget answers null when nothing has the focus.
    ASSERT_TRUE(focused && window->isAncestorOf(focused));
    auto* ring = window->findChild<QWidget*>("focusRing");
    EXPECT_TRUE(ring && ring->isVisible());
    const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/onboarding-focus-first-button.png";
    EXPECT_TRUE(window->grab().toImage().save(QString::fromStdString(path)));
    std::printf("%s\n", path.c_str());
}

// At 2x on 1280x720 (Qt's screen 640x360) the window is as tall as the screen leaves inside its
// margins, 344, and its page scrolls: drawn at the top and scrolled to its footer, with a note
// under the cards, in both languages, at twice the pixels.
TEST(OnboardingRenderTest, ShrunkToAScaledScreen) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    // Qt reads the scale factor as the application starts, so it is set before this line. It is
    // removed at the end because the variable would also scale an application created later in
    // this process.
    QApplication app(gArgc, gArgv);
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::filesystem::create_directories(LUMARO_UI_SHOTS_DIR);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization localization{executor.mainQueue(), language};
        const std::string prefix = language == LMLanguage::english ? "onboarding-english-" : "onboarding-";
        lumaro::qt::QtOnboardingWindowHost host;
        host.make({makeOnboardingPage({false, false, LocalNetwork::unknown},
                                      LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")})),
                   {},
                   {},
                   {}});
        const double height = 360 - 2 * MacOnboardingWindowController::kScreenMargin;
        // The test only means something if the page is taller than the window; otherwise there
        // would be nothing to scroll and both pictures would be the same.
        ASSERT_GT(host.fittingHeight(MacOnboardingWindowController::kWidth), height);
        host.setContentSize({MacOnboardingWindowController::kWidth, height});
        QWidget* window = host.window();
        window->show();
        // The layout is settled by events, and the scroll bar's range is known only after that.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        auto* scroll = window->findChild<QScrollArea*>("onboardingScroll");
        ASSERT_TRUE(scroll);
        for (const char* where : {"top", "bottom"}) {
            // Made into a std::string because comparing two char pointers would compare addresses.
            // The bottom is the bar's own maximum, so it follows the page's length in each
            // language.
            scroll->verticalScrollBar()->setValue(std::string(where) == "top" ? 0
                                                                              : scroll->verticalScrollBar()->maximum());
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            const QImage image = window->grab().toImage();
            // The grabbed image counts device pixels while the height is in Qt's units: 344
            // becomes 688.
            EXPECT_EQ(image.height(), 2 * int(height));
            const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/" + prefix + "2x-1280x720-" + where + ".png";
            EXPECT_TRUE(image.save(QString::fromStdString(path)));
            std::printf("%s\n", path.c_str());
        }
        // Shows that the bottom picture was really scrolled: with a maximum of 0 both positions
        // would be the same.
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    }
    ::unsetenv("QT_SCALE_FACTOR");
}

}  // namespace
