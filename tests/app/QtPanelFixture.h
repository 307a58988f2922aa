#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/MenuBarController.h"
#include "app/qt/QtMenuBarHost.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

namespace panel_qt_test {

inline int gArgc = 1;
inline char gArg0[] = "app_qt_tests";
inline char* gArgv[] = {gArg0, nullptr};

// The panel's real widgets over a model on `Services` (faked neighbours, some made real by the
// suite), under a private Xvfb, or on Qt's off-screen platform when the run asks for it and the
// suite needs no X server of its own.
template <class Services, bool offscreenAllowed, bool windowManager = false>
class QtPanelFixture : public ::testing::Test {
protected:
    QtPanelFixture() {
        const char* wanted = std::getenv("LUMARO_QT_PLATFORM");
        if (offscreenAllowed && wanted && std::string(wanted) == "offscreen") {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            offscreen_ = true;
            return;
        }
        lumaro::test::XvfbServer::Options options;
        options.windowManager = windowManager;
        server = lumaro::test::XvfbServer::start(options, &reason);
        if (server) {
            ::setenv("DISPLAY", server->displayName().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    void SetUp() override {
        if (!server && !offscreen_) {
            if (std::getenv("CI")) FAIL() << "Xvfb: " << reason;
            GTEST_SKIP() << "Xvfb: " << reason;
        }
        app = std::make_unique<QApplication>(gArgc, gArgv);
        queue = std::make_unique<platform::qt::QtMainQueue>();
        l10n = std::make_unique<ScopedLocalization>(*queue);
    }
    void TearDown() override {
        view.reset();
        l10n.reset();
        queue.reset();
        app.reset();
    }
    void open(int height = 500) {
        view = std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, *queue}));
        view->resize(340, height);
        view->show();
        view->panelDidAppear();
        settle();
    }
    // Runs the queued redraws.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Runs the Qt loop until `done` or `seconds` of real time; for answers from other
    // processes and threads, never for a timer of ours.
    bool pumpUntil(const std::function<bool()>& done, int seconds = 20) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // A named control of the panel, or of `in` (a card or menu of its own).
    template <class W = QAbstractButton>
    W* find(const QString& name, QWidget* in = nullptr) {
        QWidget* root = in ? in : view.get();
        auto* w = root->findChild<W*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    // Clicks a control, scrolled into sight first when it is one of the panel's rows.
    void click(const QString& name, QWidget* in = nullptr) {
        auto* b = find(name, in);
        if (!b) return;
        if (!in) view->ensureWidgetVisible(b);
        settle();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }
    QString text(const char* name) {
        auto* label = view->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    void connectTrusted() {
        services.state = ConnectionState::connected();
        services.phase = MacPairingCoordinator::Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
        services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    }

    // The status item's panel host and its controller over this suite's model, as the app
    // puts them together; `quit` is what the menu's quit ends in.
    struct MenuBar {
        MenuBar(QtPanelFixture& fixture, std::function<void()> quit)
            : notifications(*fixture.queue),
              desktop(
                  platform::x11::watchDesktopChanges({{}, {}, platform::x11::postingActiveWindowTo(notifications)})),
              host(
                  [&fixture] {
                      return std::make_unique<lumaro::panel_qt::QtPanelView>(
                          PanelModel::make({fixture.services, *fixture.queue}));
                  },
                  &notifications),
              controller(
                  MenuBarController::Environment{host, settings, notifications, *fixture.queue,
                                                 [] {
                                                     return MenuBarController::Identity{"Studio Mac", "AB12", true};
                                                 },
                                                 std::move(quit)}) {}
        platform::MemorySettings settings;
        platform::NotificationCenter notifications;
        // The app's one desktop watch, which tells the panel of the focus moving on.
        platform::Subscription desktop;
        lumaro::qt::QtMenuBarHost host;
        MenuBarController controller;
    };

    std::unique_ptr<lumaro::test::XvfbServer> server;
    std::string reason;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<platform::qt::QtMainQueue> queue;
    std::unique_ptr<ScopedLocalization> l10n;
    Services services;
    std::unique_ptr<lumaro::panel_qt::QtPanelView> view;

private:
    bool offscreen_ = false;
};

}  // namespace panel_qt_test
