/*
 * Checks the panel model through its state, its derived rows and texts, and the calls that reach
 * FakePanelServices. A test sets service fields, builds or shows the model, moves the virtual
 * executor and compares the outcome. Header, rows and snapshot follow changed fields at once,
 * whereas the values in state() are copies that change on appearance, on the one-second tick or
 * through an explicit refresh. That difference decides where a test must advance the clock.
 * Expected texts are Chinese unless the test switches the language.
 */
#include <gtest/gtest.h>

#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/PanelModel.h"
#include "ui/panel/PanelModelWorld.h"

namespace {

using Phase = MacPairingCoordinator::Phase;
using Policy = MacPairingCoordinator::LegacyPolicy;
using Kind = panel::PhaseBlock::Kind;

class PanelModelTest : public ::testing::Test, protected PanelModelWorld {
protected:
    // Counts the model's change callbacks. Tests set it back to 0 just before the step they
    // measure, so that earlier redraws don't count.
    int published = 0;

    // Builds the model without showing it, so no tick starts; enough for tests that read derived
    // values or call actions directly.
    void make() {
        model = PanelModel::make({services, executor.mainQueue()});
        model->setOnChange([this] { ++published; });
    }
    void show() {
        // An existing model is kept, so a second call makes the same model appear again instead of
        // starting over with fresh state.
        if (!model) make();
        model->appear();
        // Draining the queue here settles the work posted by the appearance, so it isn't mistaken
        // for the effect of a later step.
        executor.runUntilIdle();
    }
    // The names as displayed, with the connection state in brackets at the end.
    std::vector<std::string> rowNames() {
        std::vector<std::string> out;
        for (const auto& r : model->deviceRows()) out.push_back(r.name);
        return out;
    }
    // Keys are "primary", "secondary" or "trust:" followed by the device ID, the same strings that
    // selecting, disconnecting and revoking take.
    std::vector<std::string> entryIDs() {
        std::vector<std::string> out;
        for (const auto& e : model->deviceEntries()) out.push_back(e.id);
        return out;
    }
};

TEST_F(PanelModelTest, FirstAppearanceWithNoTabletReadsTheServicesAndWritesNoLine) {
    // An empty label means no channel; taking it over on appearance must not count as a change
    // worth logging.
    services.transportLabel = "";
    show();
    EXPECT_EQ(model->state().linkDetail, "未连接");
    EXPECT_EQ(model->state().requestSecondsLeft, 0);
    EXPECT_FALSE(model->state().displayOnUSB);
    EXPECT_EQ(services.count("startHub"), 1);
    EXPECT_EQ(services.count("startAccessibilityMonitoring"), 1);
    EXPECT_EQ(services.count("startUSBPresenceMonitor"), 1);
    EXPECT_EQ(services.count("refreshLocalNetwork"), 1);
    EXPECT_EQ(services.count("checkUpdateIfDueOnPanelOpen"), 1);
    EXPECT_EQ(log.countStartingWith("🛰 面板通道："), 0u);
    EXPECT_TRUE(model->isTicking());
}

TEST_F(PanelModelTest, AQuietTickPublishesNothingAndALabelChangeLogsOnce) {
    services.transportLabel = "Wi-Fi";
    show();
    // Found on appearance: stored without a line.
    EXPECT_EQ(model->state().transportLabel, "Wi-Fi");
    EXPECT_EQ(log.countStartingWith("🛰 面板通道："), 0u);
    published = 0;
    // Three virtual seconds give three ticks. They read the same values again, and that alone must
    // not cause a redraw.
    executor.advance(3.0);
    EXPECT_EQ(services.count("tickPairing"), 3);
    EXPECT_EQ(published, 0);

    struct Step {
        std::string label;
        std::string line;
    };
    // The steps form a chain: the left side of a line is the label left by the step before, so
    // they can't be reordered. An empty label is logged as a dash.
    const Step steps[] = {{"USB", "🛰 面板通道：Wi-Fi → USB"},
                          {"", "🛰 面板通道：USB → —"},
                          {"Wi-Fi", "🛰 面板通道：— → Wi-Fi"}};
    for (const auto& step : steps) {
        services.transportLabel = step.label;
        published = 0;
        // The first second lets one tick find the new label. The one after it finds nothing new,
        // so a repeated line would raise the count to 2.
        executor.advance(1.0);
        EXPECT_EQ(log.count(step.line), 1u) << step.line;
        EXPECT_EQ(published, 1);
        executor.advance(1.0);
        EXPECT_EQ(log.count(step.line), 1u) << "once per change";
    }
}

TEST_F(PanelModelTest, HeaderTextDotAndTheDisplayGroupFollowTheHubAndPairingMode) {
    make();
    struct Row {
        ConnectionState state;
        bool pairingMode;
        Phase phase;
        std::string status;
        bool green;
        panel::DisplayGroupTop top;
    };
    const auto card = tabletCard("D1", "Lin 的 iPad");
    // The two connected and trusted rows differ in pairing mode alone: with it on, the status goes
    // from connected to matching, the dot loses its green and the link block goes. An untrusted
    // tablet outside pairing mode keeps the link block without the green dot.
    const Row rows[] = {
        {ConnectionState::idle(), false, Phase::idle(), "未连接", false, panel::DisplayGroupTop::nothing},
        {ConnectionState::disconnected(), false, Phase::idle(), "未连接", false, panel::DisplayGroupTop::nothing},
        {ConnectionState::discovering(), true, Phase::idle(), "等待连接…", false, panel::DisplayGroupTop::waiting},
        {ConnectionState::connecting(), false, Phase::idle(), "正在连接…", false, panel::DisplayGroupTop::nothing},
        {ConnectionState::connected(), false, Phase::trusted(card), "已连接 iPad", true,
         panel::DisplayGroupTop::linkBlock},
        {ConnectionState::connected(), true, Phase::trusted(card), "匹配中", false, panel::DisplayGroupTop::nothing},
        {ConnectionState::connected(), false, Phase::untrusted(card), "匹配中", false,
         panel::DisplayGroupTop::linkBlock},
        {ConnectionState::failed("端口被占用"), false, Phase::idle(), "错误：端口被占用", false,
         panel::DisplayGroupTop::nothing},
    };
    for (const auto& row : rows) {
        services.state = row.state;
        services.pairingMode = row.pairingMode;
        services.phase = row.phase;
        // No tick is needed between rows, since the snapshot is worked out from the service fields
        // when it is asked for.
        const auto s = model->snapshot();
        EXPECT_EQ(s.header.status, row.status);
        EXPECT_EQ(s.header.dotGreen, row.green) << row.status;
        EXPECT_EQ(s.displayGroupTop, row.top) << row.status;
        // The waiting block in the body and the waiting value at the top must agree in both
        // directions, so this checks its absence too.
        EXPECT_EQ(s.bodyWaiting.has_value(), row.top == panel::DisplayGroupTop::waiting);
    }
    // Unverified but let through: ready.
    services.state = ConnectionState::connected();
    services.pairingMode = false;
    services.phase = Phase::awaitingIdentity();
    // Permission to pass data makes the peer ready although its identity is still awaited; pairing
    // mode then overrides even that.
    services.payload = true;
    EXPECT_TRUE(model->peerFullyReady());
    services.pairingMode = true;
    EXPECT_FALSE(model->peerFullyReady());
}

TEST_F(PanelModelTest, VersionLabelAndItsTapInstallOnlyWhileAnUpdateIsOffered) {
    make();
    auto h = model->header();
    EXPECT_EQ(h.version, "版本 v1.4.2");
    EXPECT_FALSE(h.updateDot);
    EXPECT_EQ(h.versionTooltip, "当前版本 v1.4.2");
    model->tapVersion();
    // Without an offered update the tap must not reach the installer; the same tap gives one call
    // once an update is on offer.
    EXPECT_EQ(services.count("installAvailableUpdate"), 0);
    services.updateOffered = true;
    h = model->header();
    EXPECT_TRUE(h.updateDot);
    EXPECT_EQ(h.versionTooltip, "有新版本可更新，点这里开始");
    model->tapVersion();
    EXPECT_EQ(services.count("installAvailableUpdate"), 1);
    services.version = "";
    // An empty version shows as a question mark, so the label doesn't end in a bare "v".
    EXPECT_EQ(model->header().version, "版本 v?");
    // The build's version goes to the tooltip; the button keeps the short one.
    services.version = "0.1.0";
    services.build = "0.1.0+git20261219.153012.7bee399";
    services.updateOffered = false;
    EXPECT_EQ(model->header().version, "版本 v0.1.0");
    EXPECT_EQ(model->header().versionTooltip, "当前版本 v0.1.0+git20261219.153012.7bee399");
}

TEST_F(PanelModelTest, DeviceListFromTheCoordinatorTheSecondSlotAndTheTrustStore) {
    make();
    // Nothing ever seen: one "iPad" row, selected, offline.
    EXPECT_EQ(entryIDs(), std::vector<std::string>{"primary"});
    auto rows = model->deviceRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "iPad（未连接）");
    EXPECT_EQ(rows[0].symbol, "ipad.badge.exclamationmark");
    EXPECT_TRUE(rows[0].selected);
    // Nothing to do with it: no "对「iPad」" line without buttons.
    auto action = model->actionRow();
    EXPECT_FALSE(action);

    // Idle, the last tablet trusted: listed once, by its trust row, which offers revoking.
    services.lastModel = "iPad Pro";
    services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    // The "primary" placeholder disappears here: offline, it would repeat the tablet that the
    // trust row already shows.
    EXPECT_EQ(entryIDs(), (std::vector<std::string>{"trust:D1"}));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Lin 的 iPad（未连接）"}));
    action = model->actionRow();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->label, "对「Lin 的 iPad」");
    EXPECT_FALSE(action->disconnect);
    EXPECT_EQ(action->revoke, "撤销信任");
    // Linked but not yet named: the placeholder stands for the tablet on the line.
    services.state = ConnectionState::connected();
    // Connected, but the phase is still idle and supplies no device ID, so the tablet on the link
    // can't be matched to D1 and both rows stay.
    EXPECT_EQ(entryIDs(), (std::vector<std::string>{"primary", "trust:D1"}));
    services.state = ConnectionState::idle();

    // Connected and trusted, a trusted second tablet: each once.
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.transportLabel = "USB";
    services.peers = {trustedTablet("D1", "Lin 的 iPad"), trustedTablet("P2", "小米的 iPhone"),
                      trustedTablet("D3", "旧 iPad")};
    services.second = PanelServices::SecondDevice{"P2", "小米的 iPhone"};
    show();
    // D1 is covered by the primary entry and P2 by the second slot, which leaves D3 as the one
    // peer with a trust row of its own.
    EXPECT_EQ(entryIDs(), (std::vector<std::string>{"primary", "secondary", "trust:D3"}));
    rows = model->deviceRows();
    // The row shows the model "iPad Pro" where one is known, not the name on the card.
    EXPECT_EQ(rows[0].name, "iPad Pro（已连接）");
    EXPECT_EQ(rows[0].symbol, "ipad");
    EXPECT_EQ(rows[0].symbolTint, panel::Tint::accent);
    EXPECT_EQ(rows[0].badges, std::vector<std::string>{"USB"});
    EXPECT_TRUE(rows[0].mainDisplay);
    EXPECT_EQ(rows[1].name, "小米的 iPhone（已连接）");
    EXPECT_EQ(rows[1].symbol, "iphone");
    EXPECT_EQ(rows[1].symbolTint, panel::Tint::green);
    EXPECT_EQ(rows[1].badges, std::vector<std::string>{"Wi-Fi"});
    EXPECT_TRUE(rows[1].mainDisplay);
    EXPECT_FALSE(rows[2].mainDisplay);
    action = model->actionRow();
    EXPECT_EQ(action->disconnect, "断开");
    EXPECT_EQ(action->revoke, "撤销信任");

    // Untrusted: matching, no main-display button.
    services.phase = Phase::untrusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    rows = model->deviceRows();
    EXPECT_EQ(rows[0].name, "iPad Pro（匹配中）");
    EXPECT_FALSE(rows[0].mainDisplay);

    // A stale selection falls back to the first online entry, and counts again when it returns.
    model->selectDevice("trust:D3");
    EXPECT_EQ(model->effectiveSelectedKey(), "trust:D3");
    // D3 is the last peer, so this removes the selected one. The chosen key stays stored, which is
    // why adding D3 back selects it again without another call.
    services.peers.pop_back();
    EXPECT_EQ(model->effectiveSelectedKey(), "primary");
    services.peers.push_back(trustedTablet("D3", "旧 iPad"));
    EXPECT_EQ(model->effectiveSelectedKey(), "trust:D3");
    // None online: the first entry, the newest trusted tablet standing for the primary one.
    services.state = ConnectionState::idle();
    services.second.reset();
    services.phase = Phase::idle();
    model->selectDevice("gone");
    EXPECT_EQ(model->effectiveSelectedKey(), "trust:D1");
}

TEST_F(PanelModelTest, DisconnectReachesTheSlotOfTheEntry) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    services.second = PanelServices::SecondDevice{"P2", "iPhone"};
    make();
    model->disconnect("primary");
    model->disconnect("secondary");
    // A key that matches no entry must reach neither service, so both counts below stay at 1.
    model->disconnect("trust:none");
    EXPECT_EQ(services.count("disconnectCurrentPeer"), 1);
    EXPECT_EQ(services.count("disconnectSecondary"), 1);
}

TEST_F(PanelModelTest, RevokeConfirmCancelAndDismissal) {
    services.peers = {trustedTablet("D3", "旧 iPad")};
    make();
    // Staging stores the ID and the name without revoking anything; the alert in the snapshot is
    // built from that state.
    model->stageRevoke("trust:D3");
    auto alert = model->snapshot().alert;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "撤销对「旧 iPad」的信任？");
    EXPECT_EQ(alert->message, "撤销后，这台设备要重新配对才能控制这台 Mac。");
    EXPECT_EQ(alert->confirm, "撤销信任");
    EXPECT_EQ(alert->cancel, "取消");

    // Cancel: nothing revoked, both cleared.
    model->cancelRevoke();
    EXPECT_FALSE(model->state().pendingRevokeDeviceID);
    EXPECT_FALSE(model->state().pendingRevokeName);
    EXPECT_TRUE(services.revoked.empty());

    // Dismissal (Escape) clears only the ID; a confirm after that revokes nothing.
    model->stageRevoke("trust:D3");
    // The result tells whether there was something to close: true here with the card open, false
    // further down when nothing is staged.
    EXPECT_TRUE(model->escape());
    EXPECT_FALSE(model->state().pendingRevokeDeviceID);
    EXPECT_EQ(model->state().pendingRevokeName, "旧 iPad");
    EXPECT_FALSE(model->snapshot().alert);
    // The ID is what permits the revoking. With it gone, confirming just clears the name left over
    // from the dismissed card.
    model->confirmRevoke();
    EXPECT_TRUE(services.revoked.empty());
    EXPECT_FALSE(model->state().pendingRevokeName);
    EXPECT_FALSE(model->escape());

    // Confirmed: the one ID.
    model->stageRevoke("trust:D3");
    model->confirmRevoke();
    EXPECT_EQ(services.revoked, std::vector<std::string>{"D3"});

    // The rejected block's button stages the card's tablet the same way.
    services.phase = Phase::rejected(tabletCard("D3", "旧 iPad"), "你在 Mac 上拒绝了这台设备");
    EXPECT_EQ(model->phaseBlock().revoke, "撤销信任");
    model->stageRevokeRejected();
    EXPECT_EQ(model->state().pendingRevokeDeviceID, "D3");
    // With the trust store empty there is nothing to revoke, so the rejected block loses its
    // button although the phase is unchanged.
    services.peers.clear();
    EXPECT_FALSE(model->phaseBlock().revoke);
}

TEST_F(PanelModelTest, MainDisplayToggle) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    show();

    // No picture yet: the notice and a line, no call.
    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_EQ(model->state().mainDisplayNotice, "这台设备还没出画面：先在它上面打开显示器页面");
    EXPECT_EQ(model->snapshot().pairing.notice, "这台设备还没出画面：先在它上面打开显示器页面");
    // The notice is there at once, but the log is compared after the queue has been drained.
    executor.runUntilIdle();
    EXPECT_EQ(log.count("🖥 主显示器：设备 D1 · 槽位 0 还没有虚拟屏（没出画面）⇒ 不动作"),
              1u);
    EXPECT_TRUE(services.setMainIDs.empty());
    EXPECT_EQ(services.count("restoreMainDisplay"), 0);

    // setMain, then the flag refreshes at 0.6 s and 1.6 s (the tick is off here to count them).
    model->disappear();
    services.virtualIDs[0] = 77;
    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_FALSE(model->state().mainDisplayNotice);
    EXPECT_EQ(services.setMainIDs, std::vector<uint32_t>{77});
    // The fake has already made 77 the main display; the flag stays false because it is a copy
    // that waits for the next refresh.
    EXPECT_FALSE(model->state().mainDisplayIsPrimary);
    const int before = services.count("isMainDisplay");
    // The steps add up to 0.59, 0.61, 1.59 and 1.61 seconds, so each refresh is caught between a
    // moment just before it and one just after it.
    executor.advance(0.59);
    EXPECT_EQ(services.count("isMainDisplay"), before);
    executor.advance(0.02);
    EXPECT_EQ(services.count("isMainDisplay"), before + 1);
    EXPECT_TRUE(model->state().mainDisplayIsPrimary);
    executor.advance(0.98);
    EXPECT_EQ(services.count("isMainDisplay"), before + 1);
    executor.advance(0.02);
    EXPECT_EQ(services.count("isMainDisplay"), before + 2);

    // Already main: restore with a source that reads the live ID, and a refresh at once.
    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_EQ(services.count("restoreMainDisplay"), 1);
    EXPECT_FALSE(model->state().mainDisplayIsPrimary);
    ASSERT_TRUE(services.restoreSource);
    // Changed after the restore was asked for: a source that had captured the ID would still
    // answer 77.
    services.virtualIDs[0] = 78;
    EXPECT_EQ(services.restoreSource(), 78u);

    // Refusals leave their notices.
    services.restoreResult = false;
    // Matching slot 0's display ID sends the toggle to the restore branch, and setting mainID to 1
    // below sends it to the other one. The clock isn't moved in between, so the choice rests on a
    // live query and not on the stored flag.
    services.mainID = 78;
    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_EQ(model->state().mainDisplayNotice, "没能还原显示器排列（系统拒绝了这次配置）");
    services.mainID = 1;
    services.setMainResult = false;
    model->toggleMainDisplay(std::string("D1"), 0);
    EXPECT_EQ(model->state().mainDisplayNotice, "没能把这块屏设为主显示器（系统拒绝了这次配置）");

    // Slot 1 uses the second service unless the ID owns the primary one.
    services.setMainResult = true;
    // The refused attempt above was recorded as well, so the list is emptied before the slots are
    // compared.
    services.setMainIDs.clear();
    services.virtualIDs[1] = 91;
    model->toggleMainDisplay(std::string("P2"), 1);
    // Once P2 owns the primary display, the passed slot 1 no longer decides: the first call set 91
    // from slot 1, this one sets 78 from slot 0.
    services.owner = "P2";
    model->toggleMainDisplay(std::string("P2"), 1);
    EXPECT_EQ(services.setMainIDs, (std::vector<uint32_t>{91, 78}));
}

TEST_F(PanelModelTest, SecondFlagKeepsItsValueWithoutASecondTablet) {
    services.second = PanelServices::SecondDevice{"P2", "iPhone"};
    services.virtualIDs[1] = 5;
    services.mainID = 5;
    show();
    executor.advance(1.0);
    EXPECT_TRUE(model->state().mainDisplayIsSecond);
    services.second.reset();
    // Display 5 is no longer main, so a fresh reading would turn the flag to false. That it stays
    // true shows the flag isn't read again while no second tablet exists.
    services.mainID = 1;
    executor.advance(1.0);
    EXPECT_TRUE(model->state().mainDisplayIsSecond);
}

// A tablet's name is its own choice: in every row it shows on one line in its own order, and
// what is stored keeps the bytes it came with.
TEST_F(PanelModelTest, TabletNamesShowOnOneLineInTheirOwnOrder) {
    // Begins with a right-to-left override, which could reverse the text after it, and holds a
    // line break and a tab. The expected name drops the override and shows one space for the break
    // and one for the tab.
    const std::string hostile = "\u202Elive\r\nWu\t的 iPad";
    services.peers = {trustedTablet("D1", hostile)};
    show();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"live Wu 的 iPad（未连接）"}));
    ASSERT_TRUE(model->actionRow());
    EXPECT_EQ(model->actionRow()->label, "对「live Wu 的 iPad」");
    services.tickets = {tabletTicket("D2", hostile, services.now + 60, 1)};
    // Uses the same name in a ticket, since request rows build their title separately from device
    // rows.
    show();
    ASSERT_EQ(model->requestRows().size(), 1u);
    EXPECT_EQ(model->requestRows()[0].title, "live Wu 的 iPad（请求匹配）");
    // The cleaning applies to what is shown; the stored name must stay as it came.
    EXPECT_EQ(services.peers[0].displayName, hostile);
}

// A request under a device ID paired with another key says that allowing it replaces the paired
// tablet's key, in either language; the paired tablet's own key asking says nothing of it.
TEST_F(PanelModelTest, ARequestUnderAPairedDeviceIDSaysAllowingReplacesItsKey) {
    services.peers = {trustedTablet("D1", "书房的 iPad"), trustedTablet("D3", "Lin 的 iPad")};
    // The fingerprint tabletCard puts on its cards, so D3 asks with the key it was paired with,
    // while D1 keeps "FP-D1" and counts as a different key.
    services.peers[1].fingerprint = "AB12-CD34-EF56-7890";
    services.tickets = {tabletTicket("D1", "冒充的 iPad", services.now + 60, 1),
                        tabletTicket("D2", "Wu 的 iPad", services.now + 60, 2),
                        tabletTicket("D3", "Lin 的 iPad", services.now + 60, 3)};
    show();
    auto rows = model->requestRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].replacesKey, "允许会替换已配对的「书房的 iPad」的密钥：原来那台将不再被信任");
    EXPECT_FALSE(rows[1].replacesKey) << "not paired";
    EXPECT_FALSE(rows[2].replacesKey) << "paired with this very key";
    // Switched on a live model: the next call for the rows must already give the English text,
    // without a rebuild.
    l10n.localization().set(LMLanguage::english);
    EXPECT_EQ(model->requestRows()[0].replacesKey,
              "Allowing replaces the key of the paired “书房的 iPad”: the tablet paired now will no longer be trusted");
}

// Where a name is shortened, what its text says after it stays whole: the state of a device row,
// "（请求匹配）" of a request and of the new device's line, the closing mark of the action row; in
// both languages.
TEST_F(PanelModelTest, WhatATextSaysAfterANameIsKeptWhole) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n.localization().set(language);
        services.peers = {trustedTablet("D1", "Lin 的 iPad")};
        services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 60, 1)};
        // The phase belongs to D3 and the ticket to D2. If they shared an ID, the request would
        // replace the new-device block and leave no line to check.
        services.phase = Phase::untrusted(tabletCard("D3", "Zhao 的 iPad"));
        show();
        const auto snapshot = model->snapshot();
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        ASSERT_FALSE(snapshot.pairing.devices.empty());
        for (const auto& row : snapshot.pairing.devices) {
            EXPECT_FALSE(row.nameTail.empty()) << row.name;
            // The tail has to be a true ending of the full text and hold no part of the name, so
            // that shortening the rest never cuts into it. Finding "iPad" in the tail would mean
            // the name had leaked in.
            EXPECT_TRUE(row.name.ends_with(row.nameTail)) << row.name;
            EXPECT_EQ(row.nameTail.find("iPad"), std::string::npos) << row.nameTail;
        }
        const std::string request = language == LMLanguage::chinese ? "（请求匹配）" : " (request pairing)";
        ASSERT_EQ(snapshot.pairing.requests.size(), 1u);
        EXPECT_EQ(snapshot.pairing.requests[0].titleTail, request);
        ASSERT_FALSE(snapshot.pairing.phase.lines.empty());
        EXPECT_EQ(snapshot.pairing.phase.lines[0].tail, request);
        const auto action = model->actionRow();
        ASSERT_TRUE(action);
        EXPECT_EQ(action->labelTail, language == LMLanguage::chinese ? "」" : "”");
    }
    l10n.localization().set(LMLanguage::chinese);
}

// A new tablet that has already sent its request shows once, as the request with its answers;
// the block that waits for it to ask goes while its request waits, and comes back without one.
TEST_F(PanelModelTest, ANewTabletThatAskedShowsOnceAsItsRequest) {
    services.phase = Phase::untrusted(tabletCard("D1", "Lin 的 iPad"));
    show();
    EXPECT_EQ(model->snapshot().pairing.phase.title, "新设备请求配对");
    // The ticket has the device ID of the card in the phase, and that match is what hides the
    // block.
    services.tickets = {tabletTicket("D1", "Lin 的 iPad", services.now + 60, 1)};
    auto s = model->snapshot();
    ASSERT_EQ(s.pairing.requests.size(), 1u);
    // The kind stays newDevice while title, lines and button are empty, so code that reads the
    // block must not take the kind as proof of content.
    EXPECT_EQ(s.pairing.phase.kind, Kind::newDevice);
    EXPECT_TRUE(s.pairing.phase.title.empty());
    EXPECT_TRUE(s.pairing.phase.lines.empty());
    EXPECT_FALSE(s.pairing.phase.reject);
    // Another tablet's request leaves this one's block as it is.
    services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 60, 2)};
    s = model->snapshot();
    EXPECT_EQ(s.pairing.phase.title, "新设备请求配对");
    EXPECT_EQ(s.pairing.phase.reject, "拒绝");
}

TEST_F(PanelModelTest, RequestRowsCountDownAndTurnToAlmostExpired) {
    services.tickets = {tabletTicket("D1", "Lin 的 iPad", services.now + 60, 1),
                        tabletTicket("D2", "Wu 的 iPad", services.now + 0.6, 2)};
    show();
    // Follows the first ticket, with 60 seconds, and not the second one that is about to run out.
    EXPECT_EQ(model->state().requestSecondsLeft, 60);
    auto rows = model->requestRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Lin 的 iPad（请求匹配）");
    EXPECT_EQ(rows[0].countdown, "请在 Mac 上确认 · 还剩 60 秒");
    // 0.6 seconds are shown as 1. After another 0.2 the remaining 0.4 already count as almost
    // expired, so the number is neither cut off nor rounded up.
    EXPECT_EQ(rows[1].countdown, "请在 Mac 上确认 · 还剩 1 秒");
    EXPECT_EQ(rows[1].deny, "不允许");
    EXPECT_EQ(rows[1].allow, "允许");
    services.now += 0.2;
    EXPECT_EQ(model->requestRows()[1].countdown, "即将作废");

    // Each row answers its own ticket only.
    model->deny(rows[1].id);
    EXPECT_EQ(services.denied, std::vector<platform::Bytes>{services.tickets[1].requestID});
    EXPECT_TRUE(services.approved.empty());
    model->approve(rows[0].id);
    EXPECT_EQ(services.approved, std::vector<platform::Bytes>{services.tickets[0].requestID});
    // An ID without a ticket must not reach the service, so the list keeps its single entry.
    model->approve("unknown");
    EXPECT_EQ(services.approved.size(), 1u);

    // The tick reads the seconds before it lets the coordinator expire tickets.
    services.now += 1.0;
    published = 0;
    executor.advance(1.0);
    EXPECT_EQ(model->state().requestSecondsLeft, 59);
    EXPECT_EQ(published, 1);
}

TEST_F(PanelModelTest, PhaseBlocks) {
    // The services are changed step by step and fields carry over from one section to the next, so
    // moving a section can change what the later ones see.
    make();
    auto b = model->phaseBlock();
    EXPECT_EQ(b.kind, Kind::paired);
    EXPECT_EQ(b.title, "还没有配对过设备");
    EXPECT_FALSE(b.actionRow);
    services.peers = {trustedTablet("A", "a"), trustedTablet("B", "b"), trustedTablet("C", "c")};
    EXPECT_EQ(model->phaseBlock().title, "已配对 3 台设备");
    EXPECT_TRUE(model->phaseBlock().actionRow);

    services.phase = Phase::awaitingIdentity();
    b = model->phaseBlock();
    EXPECT_EQ(b.kind, Kind::verifying);
    EXPECT_EQ(b.symbol, "hourglass");
    EXPECT_EQ(b.title, "正在校验对端身份…");

    // The phase is still awaiting identity; the legacy flag alone turns the verifying block into
    // the legacy one.
    services.legacy = true;
    b = model->phaseBlock();
    EXPECT_EQ(b.kind, Kind::legacy);
    EXPECT_EQ(b.allowThisRun, "放行本次");
    ASSERT_EQ(b.legacySwitch.size(), 3u);
    EXPECT_EQ(b.legacySwitch[0].title, "询问");
    // Asking is the policy the fake starts with, so the first segment is the selected one.
    EXPECT_TRUE(b.legacySwitch[0].selected);
    EXPECT_EQ(b.legacySwitch[2].title, "放行");
    model->allowLegacyThisRun();
    EXPECT_EQ(services.count("allowLegacyThisRun"), 1);

    // The legacy flag is still set here, yet the block becomes that of a new device: an untrusted
    // phase takes precedence over it.
    services.phase = Phase::untrusted(tabletCard("D1", "Lin 的 iPad"));
    b = model->phaseBlock();
    EXPECT_EQ(b.kind, Kind::newDevice);
    EXPECT_EQ(b.title, "新设备请求配对");
    EXPECT_EQ(b.lines[0].text, "Lin 的 iPad（请求匹配）");
    EXPECT_EQ(b.reject, "拒绝");
    model->rejectCurrentPeer();
    EXPECT_EQ(services.count("rejectCurrentPeer"), 1);

    // Trusted: the action row, and the waiting block only in pairing mode.
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    services.state = ConnectionState::connected();
    EXPECT_FALSE(model->phaseBlock().waiting);
    services.pairingMode = true;
    b = model->phaseBlock();
    ASSERT_TRUE(b.waiting);
    EXPECT_FALSE(b.waiting->idleLine);
    EXPECT_EQ(b.waiting->cancel, "取消匹配");
    // The fake counts this request without clearing pairingMode, so the rejected case below still
    // runs in pairing mode.
    model->cancelPairingMode();
    EXPECT_EQ(services.count("setPairingMode(false)"), 1);

    // Rejected: name, reason; the waiting block only while connected.
    services.phase = Phase::rejected(tabletCard("D1", "Lin 的 iPad"), "信任已被撤销");
    b = model->phaseBlock();
    EXPECT_EQ(b.kind, Kind::rejected);
    EXPECT_EQ(b.title, "Lin 的 iPad");
    EXPECT_EQ(b.lines[0].text, "信任已被撤销");
    EXPECT_TRUE(b.waiting);
    services.state = ConnectionState::discovering();
    EXPECT_FALSE(model->phaseBlock().waiting);

    // The body's waiting block carries the orange line while the phase is idle.
    services.phase = Phase::idle();
    const auto s = model->snapshot();
    // Discovering and pairing mode are both still in force from above, and together they bring up
    // the body's own waiting block; the idle phase adds its extra line.
    ASSERT_TRUE(s.bodyWaiting);
    EXPECT_TRUE(s.bodyWaiting->idleLine);
}

TEST_F(PanelModelTest, AllowForGoodIsStoredOnlyAfterTheCardIsConfirmed) {
    services.phase = Phase::awaitingIdentity();
    services.legacy = true;
    make();
    auto picker = model->legacySwitch();
    // Refusing needs no confirmation: the tap stores the policy at once.
    picker.tap(1);
    EXPECT_EQ(services.policiesSet, std::vector<Policy>{Policy::deny});
    // Fetched again so that the picker is built from the policy just stored.
    picker = model->legacySwitch();
    picker.tap(2);
    // The tap on allow has opened the card and nothing more; the count still comes from the
    // refusal.
    EXPECT_EQ(services.policiesSet.size(), 1u);
    auto alert = model->snapshot().alert;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, panel::AlertCard::Kind::legacyAllow);
    EXPECT_EQ(alert->title, "一直放行未验证的设备？");
    EXPECT_EQ(alert->message, "以后不表明身份的客户端都能控制这台 Mac。只在可信的网络里这样设。");
    EXPECT_EQ(alert->confirm, "放行");
    EXPECT_EQ(alert->cancel, "取消");
    // Escape closes the card and stores nothing.
    EXPECT_TRUE(model->escape());
    EXPECT_FALSE(model->snapshot().alert);
    EXPECT_EQ(services.policiesSet.size(), 1u);
    // Escape dropped the staged choice, so it must be tapped again before confirming has any
    // effect.
    model->legacySwitch().tap(2);
    model->confirmLegacyAllow();
    EXPECT_EQ(services.policiesSet, (std::vector<Policy>{Policy::deny, Policy::allow}));
    // "询问" stores at once.
    model->legacySwitch().tap(0);
    EXPECT_EQ(services.policiesSet.back(), Policy::prompt);
}

TEST_F(PanelModelTest, HiddenNoTickChangesOnlyMarkStale) {
    show();
    model->disappear();
    EXPECT_FALSE(model->isTicking());
    EXPECT_EQ(services.count("stopAccessibilityMonitoring"), 1);
    // The count so far is kept, because hiding doesn't reset it and the five seconds below must
    // add nothing.
    const int ticks = services.count("tickPairing");
    published = 0;
    services.state = ConnectionState::connected();
    // The observers stay registered while the panel is hidden. The change marks the model stale
    // instead of redrawing.
    services.publish();
    executor.advance(5.0);
    EXPECT_EQ(services.count("tickPairing"), ticks);
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(model->isStale());
    // Shown again: one redraw, current.
    model->appear();
    executor.runUntilIdle();
    EXPECT_EQ(published, 1);
    EXPECT_FALSE(model->isStale());
    // While shown a change publishes once per turn.
    published = 0;
    services.publish();
    // Two notices within one turn of the queue must merge into one redraw.
    services.publish();
    executor.runUntilIdle();
    EXPECT_EQ(published, 1);
}

TEST_F(PanelModelTest, ALanguageRebuildLeavesOneTickASecond) {
    show();
    executor.advance(2.0);
    EXPECT_EQ(services.count("tickPairing"), 2);
    // The host makes a fresh model and drops the old one.
    auto fresh = PanelModel::make({services, executor.mainQueue()});
    // The new model appears before the old one goes, so both exist for a moment, as they do when
    // the host rebuilds the panel.
    fresh->appear();
    model.reset();
    executor.advance(3.0);
    // Two ticks from before plus three from the fresh model. If the old model's tick survived the
    // reset, the count would be 8.
    EXPECT_EQ(services.count("tickPairing"), 5);
    EXPECT_TRUE(fresh->state().selectedDeviceKey == std::nullopt);
}

TEST_F(PanelModelTest, StoredSettingsAreReadAgainByTheTick) {
    show();
    // Nothing has been stored yet, so these are the values the model uses for missing keys.
    EXPECT_EQ(model->state().captureModeRaw, "virtual");
    EXPECT_EQ(model->state().displaySizeRaw, "larger");
    // Written straight to the store without publish, so the tick is the one way the model can
    // learn of it.
    services.store.setString("lm.displayCaptureMode", "mirror");
    services.store.setString("lm.displayTransport", "wired");
    executor.advance(1.0);
    EXPECT_EQ(model->state().captureModeRaw, "mirror");
    EXPECT_EQ(model->state().transportRaw, "wired");
}

TEST_F(PanelModelTest, LinkDetailAndDirectAddresses) {
    make();
    struct Row {
        bool active;
        std::string transport;
        std::string detail;
        bool usb;
    };
    const Row rows[] = {{false, "未连接", "未连接", false},
                        {true, "USB", "USB 通道", true},
                        {true, "Wi-Fi", "Wi-Fi 通道", false},
                        {true, "有线", "有线通道", false},
                        {true, "其他", "其他通道", false}};
    for (const auto& row : rows) {
        services.link = {row.active, row.transport};
        // Called directly, which copies the link into the state without showing the panel or
        // moving the clock.
        model->appearanceRefresh();
        EXPECT_EQ(model->state().linkDetail, row.detail);
        EXPECT_EQ(model->state().displayOnUSB, row.usb) << row.transport;
    }
    services.addresses = {{"192.168.1.5", "10.0.0.2"}, {"100.64.1.9"}};
    model->refreshDirectAddressDisplay();
    // One address from each list is shown, the second list's first entry leading; the other entry
    // of the first list is left out. With the second list empty, the separator goes too.
    EXPECT_EQ(model->state().directAddressDisplay, "100.64.1.9 · 192.168.1.5");
    services.addresses = {{"192.168.1.5"}, {}};
    model->refreshDirectAddressDisplay();
    EXPECT_EQ(model->state().directAddressDisplay, "192.168.1.5");
}

TEST_F(PanelModelTest, SegmentsHighlightByEqualityAndReportEveryEnabledTap) {
    std::vector<int> taps;
    PanelSegments<int> picker{
        {{1, "询问", true}, {2, "拒绝", false}, {1, "放行", true}}, 1, [&](const int& item) { taps.push_back(item); }};
    const auto segments = picker.segments();
    EXPECT_TRUE(segments[0].selected);
    EXPECT_FALSE(segments[1].selected);
    EXPECT_TRUE(segments[2].selected);
    EXPECT_FALSE(segments[1].enabled);
    // This segment is already selected and is still reported. The next tap hits a disabled segment
    // and the last an index outside the list; neither may call back.
    picker.tap(0);
    picker.tap(1);
    picker.tap(7);
    EXPECT_EQ(taps, std::vector<int>{1});
    // A selection that equals no item highlights nothing and doesn't fall back to the first one.
    picker.selection = 9;
    for (const auto& s : picker.segments()) EXPECT_FALSE(s.selected);
}

// A session that keeps only part of the app (Wayland) adds its note after the link state, the
// whole text in the status line's tooltip.
TEST_F(PanelModelTest, TheStatusLineCarriesTheSessionsNote) {
    services.state = ConnectionState::discovering();
    make();
    EXPECT_EQ(model->header().status, "等待连接…");
    EXPECT_EQ(model->header().statusTooltip, "");
    // The first text is the full sentence and goes to the tooltip; the second is the short form
    // joined to the status. The header shows both at once, without a tick.
    services.session = {"整句说明", "短说明"};
    EXPECT_EQ(model->header().status, "等待连接… · 短说明");
    EXPECT_EQ(model->header().statusTooltip, "整句说明");
}

TEST_F(PanelModelTest, EnglishHeader) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    // Set before the model is made, so this covers a panel that starts in English, unlike the
    // tests that switch a live one.
    l10n.localization().set(LMLanguage::english);
    make();
    EXPECT_EQ(model->header().status, "iPad connected");
}

}  // namespace
