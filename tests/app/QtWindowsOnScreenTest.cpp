// The panel and the pairing prompt on small and scaled screens (1920x1080, 1366x768 and 1280x720
// at 2x, where Qt's screen is 960x540, 683x384 and 640x360, and the last two at 1x): each window
// lies wholly on its screen, and every control of the panel is reached with the keyboard alone,
// scrolled into sight, as is a note a key brings up; at 1x the panel keeps its height. Each case
// has its own Xvfb, as the scale is read when the application starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/MenuBarController.h"
#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "l10n/LMText.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "support/Eventually.h"
#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "trust/MacPairingPromptModel.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

namespace {

using Phase = MacPairingCoordinator::Phase;

int screensArgc = 1;
char screensArg0[] = "app_qt_tests";
char* screensArgv[] = {screensArg0, nullptr};

struct Screen {
    const char* size;
    const char* scale;
};

class QtWindowsOnScreenTest : public ::testing::TestWithParam<Screen> {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.screen = std::string(GetParam().size) + "x24";
        server = lumaro::test::XvfbServer::start(options, &reason);
        if (!server) return;
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_SCALE_FACTOR", GetParam().scale, 1);
        app = std::make_unique<QApplication>(screensArgc, screensArgv);
        queue = std::make_unique<platform::qt::QtMainQueue>();
    }
    void TearDown() override {
        queue.reset();
        app.reset();
        ::unsetenv("QT_SCALE_FACTOR");
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Runs the Qt loop until `done`: the window manager's and the server's answers.
    bool pumpUntil(const std::function<bool()>& done) {
        return lumaro::test::eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        });
    }
    std::string where(LMLanguage language) const {
        return std::string(GetParam().size) + "@" + GetParam().scale +
               (language == LMLanguage::english ? " en" : " zh");
    }
    bool scaled() const { return std::string(GetParam().scale) != "1"; }

    // The status item's host and controller over a panel on `services`, installed, as the app
    // puts them together.
    struct MenuBar {
        MenuBar(FakePanelServices& services, platform::qt::QtMainQueue& queue)
            : notifications(queue),
              host(
                  [&services, &queue] {
                      return std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, queue}));
                  },
                  &notifications),
              controller(
                  MenuBarController::Environment{host,
                                                 settings,
                                                 notifications,
                                                 queue,
                                                 [] {
                                                     return MenuBarController::Identity{"Studio Mac", "AB12", true};
                                                 },
                                                 {}}) {
            controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
        }
        platform::MemorySettings settings;
        platform::NotificationCenter notifications;
        lumaro::qt::QtMenuBarHost host;
        MenuBarController controller;
    };

    // A paired tablet, connected.
    static void connectTrusted(FakePanelServices& services) {
        services.state = ConnectionState::connected();
        services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
        services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    }
    // Opens `bar`'s panel as a click on the status item does: the panel once it shows, else null.
    QWidget* shownPanel(MenuBar& bar) {
        bar.controller.openPanel();
        QWidget* panel = bar.host.panelWindow();
        if (!panel || !pumpUntil([&] { return panel->isVisible(); })) return nullptr;
        settle();
        return panel;
    }
    // Tab from where the focus is in `window` until it reaches `target`; whether it did.
    bool tabTo(QWidget* target, QWidget* window) {
        for (int press = 0; press < 80 && QApplication::focusWidget() != target; ++press) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : window, Qt::Key_Tab);
            settle();
        }
        return QApplication::focusWidget() == target;
    }

    std::unique_ptr<lumaro::test::XvfbServer> server;
    std::string reason;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<platform::qt::QtMainQueue> queue;
};

TEST_P(QtWindowsOnScreenTest, ThePanelLiesOnItsScreenAndTheKeyboardReachesQuit) {
    LUMARO_REQUIRE_SERVER(server, reason);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization l10n(*queue, language);
        FakePanelServices services;
        connectTrusted(services);
        services.virtualIDs[0] = 77;
        services.tickets = {tabletTicket("D9", "Wu 的 iPad", services.now + 60, 9)};
        platform::MemorySettings settings;
        platform::NotificationCenter notifications(*queue);
        lumaro::qt::QtMenuBarHost host(
            [&] {
                return std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, *queue}));
            },
            &notifications);
        MenuBarController controller(
            MenuBarController::Environment{host,
                                           settings,
                                           notifications,
                                           *queue,
                                           [] {
                                               return MenuBarController::Identity{"Studio Mac", "AB12", true};
                                           },
                                           {}});
        controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
        controller.openPanel();
        QWidget* panel = host.panelWindow();
        ASSERT_TRUE(panel) << where(language);
        ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); })) << where(language);
        settle();
        const QRect screen = panel->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(panel->frameGeometry()))
            << where(language) << ": the panel at " << panel->frameGeometry().y() << "+" << panel->height()
            << " on a screen of " << screen.height();
        auto* content = host.panelContent();
        ASSERT_TRUE(content);
        if (!scaled()) {
            // At 1x nothing changes: as tall as its content, at most 620.
            EXPECT_EQ(panel->height(), int(std::min(content->fittingHeight(), 620.0))) << where(language);
        }
        // The keyboard alone reaches Quit, scrolled into sight, from the request's Allow.
        panel->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); })) << where(language);
        settle();
        EXPECT_EQ(lumaro::test::describe(QApplication::focusWidget()), "allowButton") << where(language);
        QWidget* quit = content->findChild<QWidget*>("quitButton");
        ASSERT_TRUE(quit);
        ASSERT_TRUE(tabTo(quit, panel)) << where(language);
        const QRect shown(quit->mapTo(content->viewport(), QPoint(0, 0)), quit->size());
        EXPECT_TRUE(content->viewport()->rect().contains(shown)) << where(language) << " Quit at " << shown.y();
        const QRect onScreen(quit->mapToGlobal(QPoint(0, 0)), quit->size());
        EXPECT_TRUE(screen.contains(onScreen)) << where(language);
        controller.dismissPanelForExternalWindow();
        settle();
    }
}

TEST_P(QtWindowsOnScreenTest, ThePairingPromptLiesOnItsScreen) {
    LUMARO_REQUIRE_SERVER(server, reason);
    using Ticket = MacPairingCoordinator::PairingRequestTicket;
    std::vector<Ticket> pending = {tabletTicket("D1", "Living Room iPad Pro of the Whole Family", 100, 1),
                                   tabletTicket("D2", "客厅 iPad", 110, 2)};
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization l10n(*queue, language);
        lumaro::qt::QtPairingPromptWindowFactory factory(
            {[&] { return MacPairingPromptModel::make(pending, 58.4, true); }, {}, {}, {}});
        auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
        window->present();
        QWidget* w = factory.lastWindow();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        settle();
        const QRect screen = w->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(w->geometry()))
            << where(language) << ": at " << w->geometry().y() << "+" << w->height() << " of " << screen.height();
        EXPECT_LE(w->width(), screen.width()) << where(language);
        window.reset();
    }
}

// A request opens the prompt and the panel, in either order: no window covers the other's
// "Allow". Where the screen has room for both side by side neither overlaps the other; where it
// has not, the prompt's answers stay on top.
TEST_P(QtWindowsOnScreenTest, ThePanelAndThePromptLeaveEachOthersAllowInSight) {
    LUMARO_REQUIRE_SERVER(server, reason);
    for (const bool promptFirst : {true, false}) {
        for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
            const std::string here = where(language) + (promptFirst ? " prompt first" : " panel first");
            ScopedLocalization l10n(*queue, language);
            FakePanelServices services;
            services.tickets = {tabletTicket("D9", "Wu 的 iPad", services.now + 60, 9)};
            MenuBar bar(services, *queue);
            auto& host = bar.host;
            auto& controller = bar.controller;
            const std::vector<MacPairingCoordinator::PairingRequestTicket> pending = services.tickets;
            lumaro::qt::QtPairingPromptWindowFactory factory(
                {[&] { return MacPairingPromptModel::make(pending, 58.4, false); }, {}, {}, {}});
            auto prompt = factory.makeWindow(MacPairingPromptModel::windowTitle());
            if (promptFirst) {
                prompt->present();
                settle();
            }
            controller.showPanelIfNeeded();
            if (!promptFirst) {
                settle();
                prompt->present();
            }
            QWidget* panel = host.panelWindow();
            QWidget* w = factory.lastWindow();
            ASSERT_TRUE(panel && w) << here;
            ASSERT_TRUE(pumpUntil([&] { return panel->isVisible() && w->isVisible(); })) << here;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << here;
            for (int i = 0; i < 4; ++i) settle();
            QWidget* promptAllow = w->findChild<QWidget*>("allowButton");
            QWidget* panelAllow = host.panelContent()->findChild<QWidget*>("allowButton");
            ASSERT_TRUE(promptAllow && panelAllow) << here;
            const QPoint promptAt = promptAllow->mapToGlobal(promptAllow->rect().center());
            EXPECT_TRUE(pumpUntil([&] { return QApplication::topLevelAt(promptAt) == w; }))
                << here << ": the prompt's Allow at " << promptAt.x() << "," << promptAt.y() << " is covered; prompt "
                << w->frameGeometry().x() << "+" << w->frameGeometry().width() << ", panel "
                << panel->frameGeometry().x() << "+" << panel->frameGeometry().width();
            const QRect screen = w->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(w->geometry())) << here;
            // Room for both: neither overlaps the other, so the panel's Allow is in sight too.
            if (screen.width() >= panel->width() + w->width() + 24) {
                EXPECT_FALSE(w->frameGeometry().intersects(panel->frameGeometry())) << here;
                const QPoint panelAt = panelAllow->mapToGlobal(panelAllow->rect().center());
                EXPECT_EQ(QApplication::topLevelAt(panelAt), panel) << here;
            }
            prompt.reset();
            controller.dismissPanelForExternalWindow();
            settle();
        }
    }
}

// Read whole on every screen, in both languages: the transfer row's caption with nothing sent
// yet, wrapped beside "Open" and never shortened; and, once "Adjust Display" is pressed by the
// keyboard where no tool can open the display settings, the note it brings up under the footer,
// wholly in sight (on the screen too) however far the button is from it. Where both fit, the
// button stays in sight with the note.
TEST_P(QtWindowsOnScreenTest, TheTransferCaptionAndTheNoteAKeyBringsUpAreReadWhole) {
    LUMARO_REQUIRE_SERVER(server, reason);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization l10n(*queue, language);
        FakePanelServices services;
        connectTrusted(services);
        services.transfer.consent = TransferConsent::enabled;
        services.settingsMissing = LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")});
        MenuBar bar(services, *queue);
        QWidget* panel = shownPanel(bar);
        ASSERT_TRUE(panel) << where(language);
        auto* content = bar.host.panelContent();

        auto* caption = content->findChild<QLabel*>("transferDetail");
        auto* open = content->findChild<QWidget*>("openTransferButton");
        ASSERT_TRUE(caption && open) << where(language);
        EXPECT_EQ(QString(caption->text()).remove(QChar(0x200B)).toStdString(),
                  LMText("文字 · 图片 · 文件（两端都能收发）"))
            << where(language);
        // All its lines drawn, within the row, clear of the button.
        EXPECT_LE(caption->heightForWidth(caption->width()), caption->height() + 1) << where(language) << " cut";
        const QRect captionAt(caption->mapTo(content->viewport(), QPoint(0, 0)), caption->size());
        const QRect openAt(open->mapTo(content->viewport(), QPoint(0, 0)), open->size());
        EXPECT_LE(captionAt.right(), content->viewport()->width()) << where(language);
        EXPECT_LT(captionAt.right(), openAt.left()) << where(language);

        panel->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); })) << where(language);
        settle();
        QWidget* adjust = content->findChild<QWidget*>("adjustDisplayButton");
        ASSERT_TRUE(adjust);
        ASSERT_TRUE(tabTo(adjust, panel)) << where(language);
        QTest::keyClick(adjust, Qt::Key_Space);
        QLabel* note = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (note = content->findChild<QLabel*>("footerNote")) && note->isVisible(); }))
            << where(language);
        for (int i = 0; i < 4; ++i) settle();
        EXPECT_EQ(QString(note->text()).remove(QChar(0x200B)).toStdString(), *services.settingsMissing);
        const QRect shown(note->mapTo(content->viewport(), QPoint(0, 0)), note->size());
        EXPECT_TRUE(content->viewport()->rect().contains(shown))
            << where(language) << ": the note at " << shown.y() << "+" << shown.height() << " in a view of "
            << content->viewport()->height();
        EXPECT_TRUE(panel->screen()->availableGeometry().contains(QRect(note->mapToGlobal(QPoint(0, 0)), note->size())))
            << where(language);
        const QRect button(adjust->mapTo(content->viewport(), QPoint(0, 0)), adjust->size());
        if (shown.bottom() - button.top() < content->viewport()->height() - 8)
            EXPECT_TRUE(content->viewport()->rect().contains(button)) << where(language) << ": the button went";
        bar.controller.dismissPanelForExternalWindow();
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, QtWindowsOnScreenTest,
                         ::testing::Values(Screen{"1920x1080", "2"}, Screen{"1366x768", "2"}, Screen{"1366x768", "1"},
                                           Screen{"1280x720", "2"}, Screen{"1280x720", "1"}),
                         [](const auto& info) {
                             return std::string(info.param.size).replace(4, 1, "by") + "at" + info.param.scale + "x";
                         });

}  // namespace
