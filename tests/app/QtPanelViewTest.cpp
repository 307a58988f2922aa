#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/MenuBarController.h"
#include "app/QtPanelFixture.h"
#include "app/qt/QtMenuBarHost.h"
#include "l10n/LMText.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

namespace {

using Phase = MacPairingCoordinator::Phase;
using Policy = MacPairingCoordinator::LegacyPolicy;

// The panel's real widgets over a model on faked neighbours.
using QtPanelViewTest = panel_qt_test::QtPanelFixture<FakePanelServices, true>;

TEST_F(QtPanelViewTest, DisconnectAndTheConfirmedRevokeCardReachTheCoordinator) {
    connectTrusted();
    open();
    EXPECT_EQ(view->objectName(), QString("lmHomeContent"));
    EXPECT_EQ(text("headerStatus"), QString::fromUtf8("已连接 iPad"));
    click("disconnectButton");
    EXPECT_EQ(services.count("disconnectCurrentPeer"), 1);

    click("revokeButton");
    auto* card = view->findChild<QWidget*>("alertCard");
    ASSERT_TRUE(card);
    EXPECT_EQ(text("alertTitle"), QString::fromUtf8("撤销对「Lin 的 iPad」的信任？"));
    EXPECT_TRUE(services.revoked.empty());
    click("alertConfirm");
    EXPECT_EQ(services.revoked, std::vector<std::string>{"D1"});
    EXPECT_FALSE(view->findChild<QWidget*>("alertCard"));
}

TEST_F(QtPanelViewTest, RefusingTheSecondOfTwoRequestsRefusesOnlyThatTicket) {
    services.phase = Phase::untrusted(tabletCard("D1", "Lin 的 iPad"));
    services.tickets = {tabletTicket("D1", "Lin 的 iPad", services.now + 60, 1),
                        tabletTicket("D2", "Wu 的 iPad", services.now + 42, 2)};
    open();
    auto* second = view->findChild<QWidget*>("requestRow:1");
    ASSERT_TRUE(second);
    auto* countdown = second->findChild<QLabel*>("requestCountdown");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->text(), QString::fromUtf8("请在 Mac 上确认 · 还剩 42 秒"));
    click("denyButton", second);
    EXPECT_EQ(services.denied, std::vector<platform::Bytes>{services.tickets[1].requestID});
    EXPECT_TRUE(services.approved.empty());
    click("allowButton", view->findChild<QWidget*>("requestRow:0"));
    EXPECT_EQ(services.approved, std::vector<platform::Bytes>{services.tickets[0].requestID});
}

// While a request shows, its "Allow" is the first Tab stop and "Deny" the next, then the new
// device's "Reject"; a request that its own key press takes away hands the focus on to the
// next one's "Allow", and "Disconnect" gone from the device's row hands it to "Revoke Trust"
// beside it.
TEST_F(QtPanelViewTest, TheRequestsComeFirstAndTheFocusStaysInItsRowWhenAControlGoes) {
    services.state = ConnectionState::connected();
    // A third new tablet, which has not asked yet: its block shows with its Reject.
    services.phase = Phase::untrusted(tabletCard("D3", "Zhao 的 iPad"));
    services.tickets = {tabletTicket("D1", "Lin 的 iPad", services.now + 60, 1),
                        tabletTicket("D2", "Wu 的 iPad", services.now + 42, 2)};
    open(620);
    view->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 10));
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    const auto tab = [&] {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at && view->isAncestorOf(at) ? at : static_cast<QWidget*>(view.get()), Qt::Key_Tab);
        settle();
        return QApplication::focusWidget();
    };
    const auto in = [&](const char* row, const char* name) {
        auto* r = view->findChild<QWidget*>(row);
        return r ? r->findChild<QWidget*>(name) : nullptr;
    };
    EXPECT_EQ(tab(), in("requestRow:0", "allowButton"));
    EXPECT_EQ(tab(), in("requestRow:0", "denyButton"));
    EXPECT_EQ(tab(), in("requestRow:1", "allowButton"));
    EXPECT_EQ(tab(), in("requestRow:1", "denyButton"));
    EXPECT_EQ(lumaro::test::describe(tab()), "rejectButton");

    // Allow by the keyboard on the first request: the coordinator drops it.
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    ASSERT_EQ(tab(), in("requestRow:0", "allowButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    ASSERT_EQ(services.approved, std::vector<platform::Bytes>{services.tickets[0].requestID});
    services.tickets.erase(services.tickets.begin());
    services.publish();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), in("requestRow:0", "allowButton"))
        << "the focus is on " << lumaro::test::describe(QApplication::focusWidget());

    // The trusted tablet's row: Disconnect goes with the link, the focus to Revoke Trust.
    services.tickets.clear();
    connectTrusted();
    services.publish();
    settle();
    auto* disconnect = view->findChild<QWidget*>("disconnectButton");
    ASSERT_TRUE(disconnect);
    disconnect->setFocus(Qt::TabFocusReason);
    QTest::keyClick(disconnect, Qt::Key_Space);
    settle();
    EXPECT_EQ(services.count("disconnectCurrentPeer"), 1);
    services.state = ConnectionState::disconnected();
    services.publish();
    settle();
    ASSERT_FALSE(view->findChild<QWidget*>("disconnectButton"));
    EXPECT_EQ(lumaro::test::describe(QApplication::focusWidget()), "revokeButton");
}

TEST_F(QtPanelViewTest, AllowForGoodIsStoredOnlyAfterTheCardIsConfirmed) {
    services.state = ConnectionState::connected();
    services.phase = Phase::awaitingIdentity();
    services.legacy = true;
    open();
    click("legacyPolicy:1");
    EXPECT_EQ(services.policiesSet, std::vector<Policy>{Policy::deny});
    click("legacyPolicy:2");
    EXPECT_EQ(services.policiesSet.size(), 1u);
    ASSERT_TRUE(view->findChild<QWidget*>("alertCard"));
    EXPECT_EQ(text("alertTitle"), QString::fromUtf8("一直放行未验证的设备？"));
    click("alertCancel");
    EXPECT_EQ(services.policiesSet.size(), 1u);
    click("legacyPolicy:2");
    click("alertConfirm");
    EXPECT_EQ(services.policiesSet, (std::vector<Policy>{Policy::deny, Policy::allow}));
    click("allowThisRunButton");
    EXPECT_EQ(services.count("allowLegacyThisRun"), 1);
}

TEST_F(QtPanelViewTest, MainDisplayButtonCallsSetMain) {
    connectTrusted();
    services.virtualIDs[0] = 77;
    open();
    click("mainDisplay:primary");
    EXPECT_EQ(services.setMainIDs, std::vector<uint32_t>{77});
    // Without a picture: the notice under the list.
    services.virtualIDs[0] = 0;
    click("mainDisplay:primary");
    EXPECT_EQ(text("mainDisplayNotice"), QString::fromUtf8("这台设备还没出画面：先在它上面打开显示器页面"));
    // Disconnecting that tablet takes the notice away with it.
    click("disconnectButton");
    EXPECT_EQ(services.count("disconnectCurrentPeer"), 1);
    settle();
    auto* notice = view->findChild<QWidget*>("mainDisplayNotice");
    EXPECT_FALSE(notice && notice->isVisible()) << "the notice stays under the tablet";
}

TEST_F(QtPanelViewTest, VersionTapInstallsOnlyWhileAnUpdateIsOffered) {
    open();
    EXPECT_EQ(find("headerVersion")->text(), QString::fromUtf8("版本 v1.4.2"));
    EXPECT_FALSE(view->findChild<QWidget*>("headerUpdateDot")->isVisible());
    click("headerVersion");
    EXPECT_EQ(services.count("installAvailableUpdate"), 0);
    services.updateOffered = true;
    services.publish();
    settle();
    EXPECT_TRUE(view->findChild<QWidget*>("headerUpdateDot")->isVisible());
    click("headerVersion");
    EXPECT_EQ(services.count("installAvailableUpdate"), 1);
}

TEST_F(QtPanelViewTest, InEnglishTheHeaderReadsIPadConnected) {
    connectTrusted();
    l10n->localization().set(LMLanguage::english);
    open();
    EXPECT_EQ(text("headerStatus"), QString("iPad connected"));
    EXPECT_EQ(find("disconnectButton")->text(), QString("Disconnect"));
}

// Tab goes through every control of the panel, and where the focus goes the picture shows a ring
// that stands out from the row it is on, in either language.
TEST_F(QtPanelViewTest, TabReachesEachControlAndShowsWhereTheFocusIs) {
    connectTrusted();
    services.virtualIDs[0] = 77;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        l10n->localization().set(language);
        open(620);
        view->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 10)) << where;
        const auto steps = lumaro::test::walkWithTab(view.get(), [&] { settle(); });
        ASSERT_GT(steps.size(), 5u) << where;
        std::vector<QWidget*> reached;
        for (const auto& step : steps) {
            reached.push_back(step.widget);
            EXPECT_GE(step.markedPixels, step.bandLength / 2) << where << " no ring round " << step.name << " ("
                                                              << step.markedPixels << " of " << step.bandLength << ")";
        }
        for (auto* stop : lumaro::test::tabStops(view.get())) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), stop), reached.end())
                << where << " Tab never reaches " << lumaro::test::describe(stop);
        }
        view.reset();
    }
}

// The update check's result takes two lines: the whole footer ("Open log", "Quit") stays inside
// the panel's width, in either language.
TEST_F(QtPanelViewTest, AnUpdateResultOfTwoLinesKeepsTheFooterInsideThePanel) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        l10n->localization().set(language);
        services.update.kind = PanelServices::UpdateState::Kind::failed;
        services.update.newerKnown = true;
        services.update.failureMessage =
            "检查更新失败：无法连接到更新服务器，请检查网络连接或稍后再试一次，也可以前往网页下载最新版本";
        open(560);
        auto* status = view->findChild<QLabel*>("updateStatus");
        ASSERT_TRUE(status) << where;
        EXPECT_GT(status->height(), QFontMetrics(status->font()).height() * 3 / 2) << where << " one line only";
        const int inside = view->viewport()->width();
        EXPECT_LE(view->widget()->width(), inside) << where << " the column is wider than the panel";
        for (const char* name : {"openLogButton", "quitButton", "updateAction"}) {
            auto* b = view->findChild<QWidget*>(name);
            if (!b) continue;
            const QRect at(b->mapTo(view->viewport(), QPoint(0, 0)), b->size());
            EXPECT_LE(at.right(), inside - 1)
                << where << " " << name << " is cut at the right by " << at.right() - inside + 1 << " px";
        }
        view.reset();
    }
}

// "Open log" on a desktop where nothing can open it, and "Adjust Display" without the settings
// program: the reason shows under the footer, whole, wherever the panel was scrolled.
TEST_F(QtPanelViewTest, AnActionThatCannotBeDoneSaysSoWholeUnderTheFooter) {
    services.desktopFails = true;
    services.settingsMissing = "打不开设置：请安装 gnome-control-center";
    const struct {
        const char* button;
        QString note;
    } rows[] = {{"openLogButton", QString::fromUtf8("没能打开：xdg-open 不可用或出错了")},
                {"adjustDisplayButton", QString::fromStdString(*services.settingsMissing)}};
    for (const auto& row : rows) {
        open(300);
        // Scrolled to the button, as a user who reaches it is.
        auto* button = view->findChild<QWidget*>(row.button);
        ASSERT_TRUE(button) << row.button;
        view->ensureWidgetVisible(button);
        click(row.button);
        QLabel* note = nullptr;
        EXPECT_TRUE(pumpUntil(
            [&] {
                note = view->findChild<QLabel*>("footerNote");
                // Long words carry zero-width break points.
                if (!note || !note->isVisible() || QString(note->text()).remove(QChar(0x200B)) != row.note)
                    return false;
                const QRect at(note->mapTo(view->viewport(), QPoint(0, 0)), note->size());
                return view->viewport()->rect().contains(at);
            },
            5))
            << row.button << " the note is not whole in sight";
        view.reset();
    }
}

// The same widgets under openbox, which moves the focus between windows itself.
using QtPanelOpenboxTest = panel_qt_test::QtPanelFixture<FakePanelServices, false, true>;

// The user switches to another window by the keyboard (Alt+Tab) while the pointer rests on the
// panel or on the status item: the panel goes, and a later click in a third window does not
// bring it back.
class QtPanelKeyboardSwitchTest : public QtPanelOpenboxTest {
protected:
    void switchAwayWithThePointer(bool onIcon) {
        auto x = platform::x11::XConnection::open(server->displayName());
        ASSERT_TRUE(x);
        auto& api = platform::x11::realXApi();
        const auto atom = [&](const char* name) { return api.internAtom(*x, name, false); };
        const auto active = [&] {
            const auto list = api.cardinalProperty(*x, api.defaultRootWindow(*x), atom("_NET_ACTIVE_WINDOW"));
            return list.empty() ? 0ul : list.front();
        };
        QWidget second, third;
        second.setWindowTitle("second");
        second.setGeometry(20, 300, 260, 200);
        third.setWindowTitle("third");
        third.setGeometry(20, 540, 260, 200);
        second.show();
        third.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&third));
        ASSERT_TRUE(pumpUntil([&] { return server->windowManagerAnswers(); }, 10));

        MenuBar bar(*this, {});
        bar.controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
        const auto icon = bar.host.statusItemRect();
        ASSERT_TRUE(icon);
        bar.controller.openPanel();
        QWidget* panel = bar.host.panelWindow();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(pumpUntil([&] { return panel->isVisible() && active() == panel->winId(); }, 10));
        const QPoint rest = onIcon ? QPoint(int(icon->x + icon->width / 2), int(icon->y + icon->height / 2))
                                   : panel->geometry().center();
        api.testFakeMotion(*x, rest.x(), rest.y());
        api.sync(*x);
        api.sendRootClientMessage(*x, second.winId(), atom("_NET_ACTIVE_WINDOW"), {2, 0, 0});
        ASSERT_TRUE(pumpUntil([&] { return active() == second.winId(); }, 10));
        EXPECT_TRUE(pumpUntil([&] { return !panel->isVisible(); }, 10)) << "the panel stays open after the switch";
        // A click in the third window leaves it closed.
        const QPoint inThird = third.geometry().center();
        api.testFakeMotion(*x, inThird.x(), inThird.y());
        api.testFakeButton(*x, 1, true);
        api.testFakeButton(*x, 1, false);
        api.sync(*x);
        ASSERT_TRUE(pumpUntil([&] { return active() == third.winId(); }, 10));
        settle();
        EXPECT_FALSE(panel->isVisible());
    }
};

TEST_F(QtPanelKeyboardSwitchTest, WithThePointerOnThePanel) { switchAwayWithThePointer(false); }

TEST_F(QtPanelKeyboardSwitchTest, WithThePointerOnTheStatusItem) { switchAwayWithThePointer(true); }

// Shown by its host, which follows the column's height, the panel comes to rest: the column is
// laid out a few times and then keeps its size, scroll bar or not, as the countdown runs.
TEST_F(QtPanelViewTest, TheShownPanelComesToRest) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        l10n->localization().set(language);
        services.version = "0.1.0";
        services.build = "0.1.0+git20261219.203010.7fbab63";
        services.state = ConnectionState::connected();
        services.phase = Phase::untrusted(tabletCard("D2", R"(<img src="&#47;dev&#47;zero">)"));
        services.tickets = {tabletTicket("D2", R"(<img src="&#47;dev&#47;zero">)", services.now + 48, 1)};
        MenuBar bar(*this, {});
        bar.controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
        bar.controller.openPanel();
        QWidget* panel = bar.host.panelWindow();
        ASSERT_TRUE(panel) << where;
        auto* content = bar.host.panelContent();
        ASSERT_TRUE(content) << where;
        ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }, 10)) << where;
        settle();
        struct Resizes : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Resize) ++count;
                return false;
            }
        } resizes;
        content->widget()->installEventFilter(&resizes);
        // Two ticks of the countdown, each followed by a few hundred turns of the loop, where a
        // layout that does not settle would keep resizing the column.
        for (int second = 0; second < 2; ++second) {
            services.now += 1;
            services.publish();
            for (int i = 0; i < 300; ++i) QCoreApplication::processEvents();
        }
        content->widget()->removeEventFilter(&resizes);
        EXPECT_LE(resizes.count, 4) << where << ": the column was resized " << resizes.count << " times";
        bar.controller.dismissPanelForExternalWindow();
        settle();
    }
}

TEST_F(QtPanelViewTest, EscapeClosesTheCardThenThePanel) {
    connectTrusted();
    MenuBar bar(*this, {});
    bar.controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
    bar.controller.openPanel();
    QWidget* panel = bar.host.panelWindow();
    ASSERT_TRUE(panel);
    settle();
    ASSERT_TRUE(panel->isVisible());
    auto* content = bar.host.panelContent();
    ASSERT_TRUE(content);
    auto* revoke = content->findChild<QAbstractButton*>("revokeButton");
    ASSERT_TRUE(revoke);
    QTest::mouseClick(revoke, Qt::LeftButton);
    settle();
    ASSERT_TRUE(content->findChild<QWidget*>("alertCard"));
    QTest::keyClick(panel, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(content->findChild<QWidget*>("alertCard"));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(services.revoked.empty());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(content->model().isTicking());
}

// A press that a redraw falls into: the countdown ticks and a transfer steps while the button is
// held; the release still runs the button's action, and the button is the same one.
TEST_F(QtPanelViewTest, APressHeldAcrossTheCountdownAndATransferStepStillActs) {
    services.state = ConnectionState::connected();
    services.phase = Phase::untrusted(tabletCard("D2", "Wu 的 iPad"));
    services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 48, 1)};
    services.transfer.consent = TransferConsent::enabled;
    services.transfer.progress = 0.10;
    open(560);
    struct Case {
        QString button;
        std::function<bool()> acted;
    };
    const Case cases[] = {
        {"denyButton", [&] { return services.denied == std::vector<platform::Bytes>{services.tickets[0].requestID}; }},
        {"segment:quality:1",
         [&] {
             return std::any_of(services.displayCalls.begin(), services.displayCalls.end(),
                                [](const std::string& c) { return c.rfind("quality ", 0) == 0; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        QPointer<QAbstractButton> button = find(c.button);
        ASSERT_TRUE(button);
        view->ensureWidgetVisible(button);
        settle();
        const QPoint at = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, at);
        const QString before = text("requestCountdown");
        const QString detailBefore = text("transferDetail");
        services.now += 1;
        view->model().tickRefresh();
        settle();
        services.transfer.progress = *services.transfer.progress + 0.05;
        services.publish();
        settle();
        // Both redraws happened, in place.
        EXPECT_NE(text("requestCountdown"), before);
        EXPECT_NE(text("transferDetail"), detailBefore);
        ASSERT_TRUE(button);
        EXPECT_EQ(button.data(), find(c.button));
        EXPECT_FALSE(c.acted());
        QTest::mouseRelease(button, Qt::LeftButton, {}, at);
        settle();
        EXPECT_TRUE(button);
        EXPECT_TRUE(c.acted());
    }
}

// Scrolled to the bottom, the panel stays there through a refresh and a transfer's steps; a card
// that opens is brought into sight once, and a later refresh leaves the scroll where it is.
TEST_F(QtPanelViewTest, ARefreshAndATransferStepKeepTheScrollPosition) {
    connectTrusted();
    services.transfer.consent = TransferConsent::enabled;
    services.transfer.progress = 0.10;
    open(300);
    auto* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    settle();
    const int bottom = bar->value();
    view->model().appearanceRefresh();
    settle();
    EXPECT_EQ(bar->value(), bottom);
    for (double step : {0.2, 0.3, 0.4}) {
        services.transfer.progress = step;
        services.publish();
        settle();
        EXPECT_EQ(bar->value(), bottom);
    }
    QPointer<QAbstractButton> quit = find("quitButton");
    view->model().stageRevoke("primary");
    settle();
    auto* card = view->findChild<QWidget*>("alertCard");
    ASSERT_TRUE(card);
    const QPoint cardTop = card->mapTo(view->viewport(), QPoint(0, 0));
    EXPECT_GE(cardTop.y(), 0);
    EXPECT_LT(cardTop.y(), view->viewport()->height());
    bar->setValue(bar->maximum());
    settle();
    const int again = bar->value();
    services.transfer.progress = 0.5;
    services.publish();
    settle();
    EXPECT_EQ(bar->value(), again);
    // The rows under the card were kept, not made anew.
    EXPECT_TRUE(quit);
}

// A pairing request that comes while the panel is scrolled to its bottom (the panel opens by
// itself for it) is brought into sight with its Allow, in Chinese and English.
TEST_F(QtPanelViewTest, ANewPairingRequestIsScrolledIntoSight) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization localization(*queue, language);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        connectTrusted();
        services.tickets.clear();
        open(300);
        auto* bar = view->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << where;
        bar->setValue(bar->maximum());
        settle();
        services.tickets = {tabletTicket("D9", "Lin 的 iPad", services.now + 60, 9)};
        services.publish();
        settle();
        auto* row = view->findChild<QWidget*>("requestRow:0");
        ASSERT_TRUE(row) << where;
        auto* allow = row->findChild<QWidget*>("allowButton");
        ASSERT_TRUE(allow) << where;
        const QRect box(allow->mapTo(view->viewport(), QPoint(0, 0)), allow->size());
        EXPECT_TRUE(view->viewport()->rect().contains(box))
            << where << " Allow at " << box.y() << " of " << view->viewport()->height();
        // Seen once: scrolled away again, a refresh leaves it there.
        bar->setValue(bar->maximum());
        settle();
        const int bottom = bar->value();
        services.publish();
        settle();
        EXPECT_EQ(bar->value(), bottom) << where;
        view.reset();
    }
}

namespace {

// Every visible widget of the column lies inside the panel's width, and no text is cut without
// an ellipsis: a one-line label holds its whole text or shows "…", a wrapping one holds its
// lines and every word, a button is as wide as its text asks.
void expectFits(lumaro::panel_qt::QtPanelView& view, const std::string& state) {
    SCOPED_TRACE(state);
    QWidget* column = view.widget();
    column->layout()->activate();
    EXPECT_LE(column->width(), view.viewport()->width());
    for (QWidget* row : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (row->minimumSizeHint().width() > view.viewport()->width() - 32)
            ADD_FAILURE() << row->objectName().toStdString() << " needs " << row->minimumSizeHint().width();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    const QRect inside(0, 0, view.viewport()->width(), column->height());
    for (QWidget* w : column->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(column) || w->width() == 0) continue;
        const QRect r(w->mapTo(column, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->objectName().toStdString() << " at " << r.x() << "+" << r.width();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            const QFontMetrics m(label->font());
            const int room = label->contentsRect().width();
            if (!label->wordWrap()) {
                EXPECT_TRUE(m.horizontalAdvance(label->text()) <= room + 1 || label->text().contains(QChar(0x2026)))
                    << label->objectName().toStdString() << ": " << label->text().toStdString();
            } else {
                EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1)
                    << label->objectName().toStdString() << ": " << label->text().toStdString();
                // Every piece between two places where a line may break (a space, between
                // CJK characters) fits, so no line is broken inside a word.
                QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, label->text());
                qsizetype from = 0;
                while (breaks.toNextBoundary() >= 0) {
                    const QString piece = label->text().mid(from, breaks.position() - from).trimmed();
                    EXPECT_LE(m.horizontalAdvance(piece), room + 1)
                        << label->objectName().toStdString() << ": " << piece.toStdString();
                    from = breaks.position();
                }
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->objectName().startsWith("deviceRow:") || button->objectName() == "permissionGuideButton")
                continue;
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->objectName().toStdString() << ": " << button->text().toStdString();
        }
    }
}

}  // namespace

struct PanelState {
    const char* name;
    std::function<void(FakePanelServices&)> set;
};

const PanelState kPanelStates[] = {
    {"NoTablet", [](FakePanelServices&) {}},
    {"RequestPending",
     [](FakePanelServices& s) {
         s.state = ConnectionState::connected();
         s.phase = Phase::untrusted(tabletCard("D2", "Wu 的 iPad"));
         s.tickets = {tabletTicket("D2", "Wu 的 iPad", s.now + 48, 1)};
         s.transportLabel = "USB";
     }},
    {"RequestReplacingAPairedKey",
     [](FakePanelServices& s) {
         s.state = ConnectionState::connected();
         s.peers = {trustedTablet("D2", "Wu 的 iPad")};
         s.phase = Phase::untrusted(tabletCard("D2", "Wu 的 iPad"));
         s.tickets = {tabletTicket("D2", "Wu 的 iPad", s.now + 48, 1)};
     }},
    {"Connected",
     [](FakePanelServices& s) {
         s.state = ConnectionState::connected();
         s.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
         s.peers = {trustedTablet("D1", "Lin 的 iPad"), trustedTablet("D7", "客厅 iPad")};
         s.transportLabel = "Wi-Fi";
         s.virtualIDs[0] = 77;
         s.mainID = 77;
         s.link = {true, "Wi-Fi"};
         s.addresses = {{"192.168.1.20"}, {"100.64.1.2"}};
         s.transfer.consent = TransferConsent::enabled;
         s.transfer.progress = 0.42;
     }},
    {"PermissionsMissing",
     [](FakePanelServices& s) {
         s.screenGranted = false;
         s.axTrusted = false;
         s.localNetwork = PanelServices::LocalNetwork::unknown;
         s.loginNeedsApproval = true;
         s.store.setString("lm.displayCaptureMode", "mirror");
         s.transfer.consent = TransferConsent::enabled;
         s.transfer.newest = PanelServices::TransferSummary::Newest{PanelServices::TransferSummary::Newest::Kind::file,
                                                                    "报价单-2026-第三季度-最终版-已盖章.pdf", false};
     }},
    {"ServicesMissing", [](FakePanelServices& s) { s.withoutDaemonAndSoundServer(); }},
    {"UpdateOffered",
     [](FakePanelServices& s) {
         s.updateOffered = true;
         s.update.kind = PanelServices::UpdateState::Kind::available;
         s.update.version = "9.9.9";
         s.update.notes = "触控板更跟手；传输窗口可以多选；修复了若干问题。";
         s.audioOn = true;
         s.bootLock = true;
         s.loginEnabled = true;
     }},
};

// Each of the panel's states, in Chinese and in English.
class QtPanelFitTest : public QtPanelViewTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(QtPanelFitTest, EveryRowFitsThePanel) {
    const auto& state = kPanelStates[std::get<0>(GetParam())];
    const bool english = std::get<1>(GetParam());
    state.set(services);
    if (english) l10n->localization().set(LMLanguage::english);
    open(560);
    expectFits(*view, state.name);
}

std::string stateAndLanguage(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
    return std::string(kPanelStates[std::get<0>(info.param)].name) + (std::get<1>(info.param) ? "English" : "Chinese");
}

INSTANTIATE_TEST_SUITE_P(States, QtPanelFitTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kPanelStates))), ::testing::Bool()),
                         stateAndLanguage);

// Without the Avahi daemon and without a sound server the rows that need them say so, and what
// to install, in the user's language, whole under the row; a screen reader hears it with the
// control. Once the service is back the note goes.
TEST_F(QtPanelViewTest, ARowWhoseServiceIsMissingSaysWhatToInstall) {
    services.withoutDaemonAndSoundServer();
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        open(560);
        struct Note {
            const char* label;
            std::string text;
            const char* control;
        };
        const Note notes[] = {
            {"permissionNote:localNetwork",
             LMText("没有 Avahi 守护进程在跑，iPad 在局域网里找不到这台电脑：请安装并启动 avahi-daemon"),
             "permissionButton:localNetwork"},
            {"audioForwardSwitchNote",
             LMText("没有声音服务在跑（PulseAudio 连不上），声音转发不了：请安装并启动 PulseAudio 或 PipeWire 的 "
                    "pipewire-pulse"),
             "audioForwardSwitch"},
        };
        for (const auto& n : notes) {
            auto* label = view->findChild<QLabel*>(n.label);
            ASSERT_TRUE(label) << where << " " << n.label;
            view->ensureWidgetVisible(label);
            settle();
            EXPECT_TRUE(label->isVisible()) << where << " " << n.label;
            EXPECT_EQ(label->text().remove(QChar(0x200B)).toStdString(), n.text) << where;
            EXPECT_TRUE(n.text.find(language == LMLanguage::english ? "install" : "安装") != std::string::npos);
            // Whole: wrapped at its width, never cut.
            EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1) << where << " " << n.label << " cut";
            const QRect at(label->mapTo(view->viewport(), QPoint(0, 0)), label->size());
            EXPECT_LE(at.right(), view->viewport()->width()) << where << " " << n.label;
            auto* control = view->findChild<QWidget*>(n.control);
            ASSERT_TRUE(control) << n.control;
            EXPECT_EQ(control->accessibleDescription().toStdString(), n.text) << where << " " << n.control;
        }
        view.reset();
    }
    // The daemon and the server back: no note.
    services.avahiMissing = false;
    services.soundServerMissing = false;
    open(560);
    EXPECT_FALSE(view->findChild<QLabel*>("permissionNote:localNetwork"));
    EXPECT_FALSE(view->findChild<QLabel*>("audioForwardSwitchNote"));
    l10n->localization().set(LMLanguage::chinese);
}

TEST_F(QtPanelViewTest, ARequestReplacingAPairedKeySaysSoInItsRowOnly) {
    services.peers = {trustedTablet("D2", "Wu 的 iPad")};
    services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 48, 1),
                        tabletTicket("D3", "Lin 的 iPad", services.now + 50, 2)};
    open();
    auto* first = view->findChild<QWidget*>("requestRow:0");
    auto* second = view->findChild<QWidget*>("requestRow:1");
    ASSERT_TRUE(first && second);
    auto* line = first->findChild<QLabel*>("requestReplacesKey");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().remove(QChar(0x200B)),
              QString::fromUtf8("允许会替换已配对的「Wu 的 iPad」的密钥：原来那台将不再被信任"));
    EXPECT_FALSE(second->findChild<QLabel*>("requestReplacesKey"));
}

}  // namespace
