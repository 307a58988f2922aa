#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <cstdlib>

#include "app/MenuBarController.h"
#include "app/qt/QtMenuBarHost.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "app/QtPanelFixture.h"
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

}  // namespace
