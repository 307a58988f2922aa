// Pictures of the onboarding window's three typical pages, drawn off screen, for a person to
// look at: ui-shots/ in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <set>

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

int gArgc = 1;
char gArg0[] = "ui_onboarding_render_tests";
char* gArgv[] = {gArg0, nullptr};

TEST(OnboardingRenderTest, ThreePagesAsPictures) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(gArgc, gArgv);
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization localization{executor.mainQueue()};
    std::filesystem::create_directories(LUMARO_UI_SHOTS_DIR);

    struct Page {
        const char* file;
        OnboardingPermissionValues values;
        LMLanguage language = LMLanguage::chinese;
    };
    const Page pages[] = {
        {"onboarding-nothing-granted.png", {false, false, LocalNetwork::unknown}},
        {"onboarding-required-granted-network-denied.png", {true, true, LocalNetwork::denied}},
        {"onboarding-all-granted.png", {true, true, LocalNetwork::granted}},
        {"onboarding-english-nothing-granted.png", {false, false, LocalNetwork::unknown}, LMLanguage::english},
        {"onboarding-english-all-granted.png", {true, true, LocalNetwork::granted}, LMLanguage::english},
    };
    for (const auto& page : pages) {
        ScopedLocalization language{executor.mainQueue(), page.language};
        lumaro::qt::QtOnboardingWindowHost host;
        host.make({makeOnboardingPage(page.values), {}, {}, {}});
        const double fitting = host.fittingHeight(MacOnboardingWindowController::kWidth);
        host.setContentSize({MacOnboardingWindowController::kWidth, fitting});
        const auto png = host.snapshotPng();
        ASSERT_TRUE(png) << page.file;
        const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/" + page.file;
        ASSERT_TRUE(platform::files::atomicWrite(path, *png)) << path;

        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG")) << path;
        EXPECT_EQ(image.width(), 460) << page.file;
        EXPECT_GE(image.height(), 200) << page.file;
        // Not blank: texts, cards and badges give many colours.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50u) << page.file;
        std::printf("%s\n", path.c_str());

        // The secondary lines are small text: 4.5:1 or more on the window and on the cards.
        QWidget* window = host.window();
        ASSERT_TRUE(window);
        const QImage drawn = window->grab().toImage();
        int measured = 0;
        for (const char* name : {"productName", "introduction", "cardExplanation", "restartNote", "footerStatus"}) {
            for (auto* label : window->findChildren<QLabel*>(name)) {
                if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
                const QRect area(label->mapTo(window, label->contentsRect().topLeft()), label->contentsRect().size());
                ++measured;
                EXPECT_GE(lumaro::test::drawnTextContrast(drawn, area), 4.5) << page.file << " " << name;
            }
        }
        EXPECT_GE(measured, 4) << page.file;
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
    host.make({makeOnboardingPage({false, false, LocalNetwork::unknown}), {}, {}, {}});
    host.setContentSize(
        {MacOnboardingWindowController::kWidth, host.fittingHeight(MacOnboardingWindowController::kWidth)});
    QWidget* window = host.window();
    ASSERT_TRUE(window);
    window->show();
    window->activateWindow();
    for (int i = 0; i < 10 && !window->isActiveWindow(); ++i) QCoreApplication::processEvents();
    QTest::keyClick(window, Qt::Key_Tab);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && window->isAncestorOf(focused));
    auto* ring = window->findChild<QWidget*>("focusRing");
    EXPECT_TRUE(ring && ring->isVisible());
    const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/onboarding-focus-first-button.png";
    EXPECT_TRUE(window->grab().toImage().save(QString::fromStdString(path)));
    std::printf("%s\n", path.c_str());
}

}  // namespace
