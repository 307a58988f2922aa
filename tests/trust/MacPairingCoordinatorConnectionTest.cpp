/*
 * Drives the pairing coordinator through links that come up and drop, the greeting deadline and
 * the policy for tablets that never greet. The tests call the coordinator as a tablet's session
 * would, pass signed messages through the fixture, and read the result from its phase, its last
 * event, the log and the recording neighbours. The deadline is never started here: a test reports
 * it with helloDeadlinePassed, and the virtual clock moves only by hand. Payload is let through
 * only for a tablet that is both in the trust store and has proved its key on the present link.
 */
#include "trust/CoordinatorFixture.h"

namespace {

using LegacyPolicy = MacPairingCoordinator::LegacyPolicy;
using Connection = CoordinatorFixture;

TEST_F(Connection, ALinkComingUpAwaitsTheTabletsGreeting) {
    coordinator->notePeerConnected("蓝牙");
    EXPECT_EQ(phase(), Phase::Case::awaitingIdentity);
    EXPECT_EQ(coordinator->lastEvent().get(), "蓝牙 已建立，等待对方表明身份");
    EXPECT_EQ(log.countContaining("[配对] 蓝牙 已建立，等待对端身份"), 1u);
}

// Links that come and go as fast as a stranger can dial write one line a second of each kind,
// with a count of the ones left out.
TEST_F(Connection, LinksComingAndGoingByTheHundredAreLoggedOnceASecond) {
    // The virtual clock stands still during the loop, so all hundred rounds fall into the same
    // second: the first is written and 99 are held back. The disconnects in between do not reset
    // the limit.
    for (int i = 0; i < 100; ++i) {
        coordinator->notePeerConnected("Wi-Fi");
        coordinator->notePeerDisconnected();
    }
    EXPECT_EQ(log.countContaining("[配对] Wi-Fi 已建立，等待对端身份"), 1u);
    // A second later the next line is written again and carries the 99 that were left out.
    executor.advance(1.0);
    coordinator->notePeerConnected("Wi-Fi");
    EXPECT_EQ(log.countContaining("[配对] Wi-Fi 已建立，等待对端身份；此前另有 99 条同类记录未逐条写出"), 1u);
}

// The deadline is the tablet's session's: the coordinator judges what it finds when it passes.
TEST_F(Connection, ATabletThatHasNotGreetedWhenItsDeadlinePassesIsALegacyClient) {
    connect();
    executor.advance(60);
    EXPECT_FALSE(coordinator->legacyDetected().get()) << "no deadline of its own";
    coordinator->helloDeadlinePassed();
    EXPECT_TRUE(coordinator->legacyDetected().get());
    EXPECT_EQ(coordinator->lastEvent().get(), "旧版客户端被拦下 —— 可在下方放行，或在设置里改策略");
    EXPECT_EQ(fakes.menuBar->shows, 1);
    EXPECT_EQ(fakes.beep->beeps, 1);
    // The 15 s are part of the log's wording and not a measured time; 60 seconds have passed on
    // the clock here.
    EXPECT_EQ(log.countContaining("15s 内没收到对端 hello —— 判定为旧版客户端，按策略「询问」处理"), 1u);
    EXPECT_FALSE(coordinator->allowsPayload());
    coordinator->helloDeadlinePassed();
    EXPECT_EQ(fakes.beep->beeps, 1) << "one judgement a link";
}

TEST_F(Connection, EachPolicyAtTheDeadline) {
    struct Row {
        LegacyPolicy policy;
        int shows;
        int beeps;
        std::string event;
    };
    // Asking shows the menu bar panel and beeps, denying shows it silently, and allowing does
    // neither. The judgement itself is the same in all three.
    const std::vector<Row> rows = {
        {LegacyPolicy::prompt, 1, 1, "旧版客户端被拦下 —— 可在下方放行，或在设置里改策略"},
        {LegacyPolicy::deny, 1, 0, "对端未表明身份 ⇒ 已拦下（不注入任何输入）"},
        {LegacyPolicy::allow, 0, 0, "旧版客户端已按策略放行（未验证身份）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(Coordinator::rawValue(row.policy)));
        // Fresh recorders start each row's counts at zero. They are replaced before make(), which
        // hands their services to the new coordinator.
        fakes = RecordingPairingServices{};
        make();
        coordinator->setLegacyPolicy(row.policy);
        connect();
        coordinator->helloDeadlinePassed();
        EXPECT_TRUE(coordinator->legacyDetected().get());
        EXPECT_EQ(fakes.menuBar->shows, row.shows);
        EXPECT_EQ(fakes.beep->beeps, row.beeps);
        EXPECT_EQ(coordinator->lastEvent().get(), row.event);
        // No policy lets a tablet that never greeted through, and none closes its link.
        EXPECT_FALSE(coordinator->allowsPayload());
        EXPECT_EQ(fakes.hub->closes, 0);
        EXPECT_TRUE(fakes.hub->terminations.empty());
        coordinator->notePeerDisconnected();
    }
}

TEST_F(Connection, ADeadlineWithNoLinkUpJudgesNobody) {
    connect();
    coordinator->notePeerDisconnected();
    // A deadline may still arrive after its link has gone; it must not mark anyone as legacy or
    // beep for a tablet that is no longer there.
    coordinator->helloDeadlinePassed();
    EXPECT_FALSE(coordinator->legacyDetected().get());
    EXPECT_EQ(fakes.beep->beeps, 0);
}

TEST_F(Connection, AGreetingBeforeTheDeadlineCancelsIt) {
    TabletIdentity tablet;
    connect();
    executor.advance(3);
    greet(tablet);
    // The deadline is reported even though the tablet greeted, and the coordinator has to ignore
    // it. The greeting alone is enough for that, since no proof was sent.
    coordinator->helloDeadlinePassed();
    EXPECT_FALSE(coordinator->legacyDetected().get());
    EXPECT_EQ(phase(), Phase::Case::untrusted);
}

TEST_F(Connection, UnderAllowOnlyATabletThatNeverGreetsIsLegacyAndAProvenStrangerStaysShut) {
    TabletIdentity tablet;
    coordinator->setLegacyPolicy(LegacyPolicy::allow);
    connect();
    coordinator->helloDeadlinePassed();
    ASSERT_TRUE(coordinator->legacyDetected().get());

    // It greets late: it is no longer a legacy client, and its unpaired key opens nothing.
    handshake(tablet);
    EXPECT_FALSE(coordinator->legacyDetected().get());
    // A settled handshake shows which key the tablet holds, not that the user has paired it, so
    // both gates stay shut.
    EXPECT_TRUE(coordinator->isPrimaryHandshakeSettled());
    EXPECT_FALSE(coordinator->allowsPayload(Link::tcp));
    EXPECT_FALSE(coordinator->allowsTransfer(Link::tcp));
    // The panel's one-time permission does nothing without a waiting legacy client.
    coordinator->allowLegacyThisRun();
    EXPECT_FALSE(coordinator->allowsPayload(Link::tcp));
    EXPECT_EQ(fakes.hub->flushes, 0);
}

TEST_F(Connection, ThePanelsOneTimePermissionIsRecordedButOpensNoGate) {
    connect();
    coordinator->allowLegacyThisRun();  // nobody waiting yet: ignored
    EXPECT_EQ(log.countContaining("用户手动放行"), 0u);
    coordinator->helloDeadlinePassed();
    // With a legacy client waiting, the permission changes the event text, but payload still needs
    // a proven, paired tablet.
    coordinator->allowLegacyThisRun();
    EXPECT_EQ(coordinator->lastEvent().get(), "已放行本次连接（未验证身份，下次连接会重新询问）");
    EXPECT_FALSE(coordinator->allowsPayload());
    coordinator->notePeerDisconnected();
    // The drop clears the judgement, so the next link is judged afresh.
    EXPECT_FALSE(coordinator->legacyDetected().get());
}

TEST_F(Connection, ChangingThePolicyAppliesItWhileALegacyClientWaits) {
    coordinator->setLegacyPolicy(LegacyPolicy::allow);
    EXPECT_EQ(settings.string(Coordinator::kLegacyPolicyKey), "allow");
    EXPECT_EQ(fakes.menuBar->shows, 0);  // only stored

    coordinator->setLegacyPolicy(LegacyPolicy::prompt);
    connect();
    coordinator->helloDeadlinePassed();
    // Asking has already beeped once, so the count is kept to show that the change to deny adds no
    // beep.
    const int beeps = fakes.beep->beeps;
    // A client that has already been judged gets the new policy at once, without waiting for
    // another deadline or link.
    coordinator->setLegacyPolicy(LegacyPolicy::deny);
    EXPECT_EQ(coordinator->lastEvent().get(), "对端未表明身份 ⇒ 已拦下（不注入任何输入）");
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_EQ(coordinator->legacyPolicyChanges().get(), LegacyPolicy::deny);
}

// The start's migration, then a coordinator made on what it left: only a stored "deny" is
// rewritten, with one line, and a second start finds nothing left to move.
TEST_F(Connection, AStoredDenyReadsBackAsPromptAfterARestart) {
    const std::string line = "[配对] 旧策略「拒绝」已迁移为「询问」（拒绝=断线=iPad 永久停连，用户从没想要这个）";
    const struct {
        std::optional<std::string> stored;
        std::optional<std::string> after;
        LegacyPolicy read;
        size_t lines;
    } rows[] = {
        {"deny", "prompt", LegacyPolicy::prompt, 1},
        {"prompt", "prompt", LegacyPolicy::prompt, 0},
        {"allow", "allow", LegacyPolicy::allow, 0},
        {"sometimes", "sometimes", LegacyPolicy::prompt, 0},
        {std::nullopt, std::nullopt, LegacyPolicy::prompt, 0},
    };
    for (const auto& row : rows) {
        const std::string name = row.stored.value_or("(none)");
        if (row.stored) {
            settings.setString(Coordinator::kLegacyPolicyKey, *row.stored);
        } else {
            settings.remove(Coordinator::kLegacyPolicyKey);
        }
        log.clear();
        // Both starts write to the same log, so the single line expected for "deny" shows that the
        // second start found "prompt" and had nothing to move.
        for (int start = 0; start < 2; ++start) {
            Coordinator::migrateStoredLegacyPolicy(settings);
            make();
        }
        EXPECT_EQ(settings.string(Coordinator::kLegacyPolicyKey), row.after) << name;
        // An unknown value such as "sometimes" reads as prompt but stays in the settings as it was
        // written.
        EXPECT_EQ(coordinator->legacyPolicy(), row.read) << name;
        EXPECT_EQ(coordinator->legacyPolicyChanges().get(), row.read) << name;
        EXPECT_EQ(log.count(line), row.lines) << name << "\n" << log.dump();
    }
}

// Made without the start's migration, the coordinator reads a stored "deny" as it is.
TEST_F(Connection, ACoordinatorLeavesTheStoredPolicyAsItFindsIt) {
    settings.setString(Coordinator::kLegacyPolicyKey, "deny");
    log.clear();
    // The fixture made its first coordinator before the value was stored, so a new one is needed
    // to read it.
    make();
    EXPECT_EQ(coordinator->legacyPolicy(), LegacyPolicy::deny);
    EXPECT_EQ(settings.string(Coordinator::kLegacyPolicyKey), "deny");
    EXPECT_EQ(log.countContaining("已迁移为"), 0u);
}

TEST_F(Connection, PolicyNamesAndTextsFollowTheLanguage) {
    EXPECT_EQ(Coordinator::allLegacyPolicies(),
              (std::vector<LegacyPolicy>{LegacyPolicy::prompt, LegacyPolicy::deny, LegacyPolicy::allow}));
    EXPECT_EQ(Coordinator::legacyPolicyFromRaw("allow"), LegacyPolicy::allow);
    // Stored names are matched exactly, including case.
    EXPECT_FALSE(Coordinator::legacyPolicyFromRaw("Allow"));
    EXPECT_EQ(Coordinator::title(LegacyPolicy::deny), "拒绝");
    // Titles and details are looked up at each call, so they change with the language without a
    // new coordinator.
    l10n.localization().set(LMLanguage::english);
    EXPECT_EQ(Coordinator::title(LegacyPolicy::prompt), "Ask");
    EXPECT_EQ(Coordinator::detail(LegacyPolicy::allow), "Always allow (any device can connect; least secure)");
}

TEST_F(Connection, ATrustedTabletThatDropsStaysPairedAndReconnectsWithoutADeadline) {
    TabletIdentity tablet;
    trust(tablet);
    connect();
    handshake(tablet);
    ASSERT_TRUE(coordinator->allowsPayload());
    coordinator->notePeerDisconnected();
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_EQ(coordinator->phase().get().card()->deviceID, tablet.deviceID());
    // The phase stays trusted across the drop while the gate shuts, so the phase alone never tells
    // whether payload may pass.
    EXPECT_FALSE(coordinator->allowsPayload());
    EXPECT_EQ(coordinator->lastEvent().get(), "小林的 iPad 断开了，正在自动重连…");
    EXPECT_EQ(coordinator->currentDeviceID(), tablet.deviceID());
    EXPECT_EQ(log.countContaining("断开（断开时 阶段=已配对(小林的 iPad)） ⇒ 保留「已配对」状态"), 1u);

    connect();
    EXPECT_EQ(phase(), Phase::Case::trusted);
    executor.advance(30);
    EXPECT_FALSE(coordinator->legacyDetected().get());
    // It must prove itself again on the new link.
    handshake(tablet);
    EXPECT_TRUE(coordinator->allowsPayload());
}

TEST_F(Connection, AnUntrustedTabletThatDropsLeavesIdleAndTheLogCountsItsRequests) {
    TabletIdentity tablet;
    connect();
    handshake(tablet);
    // The request outlives the link: the phase goes back to idle, yet the log still counts one
    // request waiting for an answer.
    handle(LumaroMessage::pairingApply(tablet.apply({1, 2, 3})));
    coordinator->notePeerDisconnected();
    EXPECT_EQ(phase(), Phase::Case::idle);
    EXPECT_FALSE(coordinator->currentDeviceID());
    EXPECT_EQ(log.countContaining("已断开（断开时 阶段=等对方请求匹配(小林的 "
                                  "iPad)），握手状态复位（仍有 1 条请求等待确认）"),
              1u);
    coordinator->notePeerDisconnected();  // idle: nothing
    EXPECT_EQ(log.countContaining("握手状态复位"), 1u);
}

TEST_F(Connection, TheUsersDisconnectEndsTheSession) {
    TabletIdentity tablet;
    // With no tablet known there is nobody to disconnect, so no termination is sent.
    coordinator->disconnectCurrentPeer();
    EXPECT_TRUE(fakes.hub->terminations.empty());
    // A greeting without its proof is enough to give the coordinator a tablet it can name and
    // disconnect.
    greet(tablet);
    coordinator->disconnectCurrentPeer();
    ASSERT_EQ(fakes.hub->terminations.size(), 1u);
    EXPECT_EQ(fakes.hub->terminations[0],
              (RecordingPairingHub::Termination{SessionTerminationReason::kickedByHost, "Mac 主动断开了连接"}));
    EXPECT_EQ(coordinator->lastEvent().get(), "已断开 小林的 iPad");
}

TEST_F(Connection, TrustStoreChangesRaiseTheRevision) {
    TabletIdentity tablet;
    trust(tablet);
    // Work queued on the executor runs before the revision is read. Each change to the store
    // raises it by one, the pairing to 1 and the removal to 2.
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->trustRevision().get(), 1);
    store.revoke(tablet.deviceID());
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->trustRevision().get(), 2);
}

}  // namespace
