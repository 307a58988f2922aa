// The window's file dialog on small and scaled screens, opened with the keyboard from the attach
// button: it lies wholly on the screen's free area with the window manager's frame, its last row
// (the file type and Cancel) with it, in Chinese and English. Each case has its own Xvfb with
// openbox, as the scale is read when the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "ui/transfer/qt/QtTransferFixture.h"

namespace {

using namespace transfer_qt_test;

// One case: `size` is the width and height in pixels joined by an x, without a colour depth, and
// `scale` is the text handed to QT_SCALE_FACTOR. At "1366x768" and "2" the application has only
// 683 by 384 logical pixels to lay the dialog out in.
struct Screen {
    const char* size;
    const char* scale;
};

// Builds a server and a QApplication anew for each case. `server_` is declared before `app_`, so
// even without TearDown the application would be destroyed first.
class TransferDialogScreenTest : public ::testing::TestWithParam<Screen> {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.screen = std::string(GetParam().size) + "x24";
        options.windowManager = true;
        server_ = lumaro::test::XvfbServer::start(options, &reason_);
        // Without a server no application is made and `app_` stays null, so the test body has to
        // check `server_` before it touches a widget.
        if (!server_) return;
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_SCALE_FACTOR", GetParam().scale, 1);
        // The three variables above must be set by now: Qt picks its platform, display and scale
        // while the application is constructed.
        app_ = std::make_unique<QApplication>(gArgc, gArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // Closes the application's connection while the X server still runs, since `server_` lives
        // until the fixture is destroyed. The scale is then unset so that it does not reach a
        // later test in the same process.
        app_.reset();
        ::unsetenv("QT_SCALE_FACTOR");
    }
    std::string where(LMLanguage language) const {
        return std::string(GetParam().size) + "@" + GetParam().scale +
               (language == LMLanguage::english ? " en" : " zh");
    }

    std::unique_ptr<lumaro::test::XvfbServer> server_;
    std::string reason_;
    std::unique_ptr<QApplication> app_;
};

TEST_P(TransferDialogScreenTest, TheAttachDialogLiesOnTheScreenWithItsLastRow) {
    LUMARO_REQUIRE_SERVER(server_, reason_);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string here = where(language);
        QtTransferWorld world;
        ScopedLocalization localization(world.executor->mainQueue(), language);
        world.primary = [] { return true; };
        world.store->setConsent(TransferConsent::enabled);
        world.controller->show();
        QWidget* panel = world.host->panel();
        ASSERT_TRUE(panel) << here;
        ASSERT_TRUE(waitFor([&] { return panel->isVisible() && panel->isActiveWindow(); })) << here;
        QFileDialog* dialog = openAttachDialogByKeys(panel);
        ASSERT_TRUE(dialog) << here << " the focus is on " << lumaro::test::describe(QApplication::focusWidget());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog)) << here;
        // Where the window manager placed it and framed it, once that has settled.
        QRect frame;
        // Settled means that two polls in a row saw the same frame, and that this frame differs
        // from the client area, so the window manager's border is counted. The first poll cannot
        // pass, as `frame` starts out empty.
        waitFor([&] {
            const QRect now = dialog->frameGeometry();
            const bool settled = now == frame && now != dialog->geometry();
            frame = now;
            return settled;
        });
        const QRect screen = dialog->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
            << here << ": the dialog at " << dialog->frameGeometry().y() << "+" << dialog->frameGeometry().height()
            << " on a screen of " << screen.height();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_TRUE(buttons && types) << here;
        QWidget* cancel = buttons->button(QDialogButtonBox::Cancel);
        ASSERT_TRUE(cancel) << here;
        // A widget counts as visible even where it lies beyond the screen's edge, so its rectangle
        // is also checked in global coordinates.
        for (QWidget* last : {cancel, static_cast<QWidget*>(types)}) {
            EXPECT_TRUE(last->isVisible()) << here << " " << lumaro::test::describe(last);
            EXPECT_TRUE(screen.contains(QRect(last->mapToGlobal(QPoint(0, 0)), last->size())))
                << here << " " << lumaro::test::describe(last) << " at " << last->mapToGlobal(QPoint(0, 0)).y();
        }
        // The dialog must be gone from the panel before this round's world is destroyed and the
        // next language opens its own.
        dialog->reject();
        ASSERT_TRUE(waitFor([&] { return !panel->findChild<QFileDialog*>("transferFilesDialog"); })) << here;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, TransferDialogScreenTest,
                         ::testing::Values(Screen{"1366x768", "2"}, Screen{"1280x720", "2"}, Screen{"1920x1080", "2"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the x
                             // at index 4 is replaced: "1366x768" with "2" becomes
                             // "1366by768at2x". This counts on a width of four digits and a scale
                             // without a dot.
                             return std::string(info.param.size).replace(4, 1, "by") + "at" + info.param.scale + "x";
                         });

}  // namespace
