#include <gtest/gtest.h>

#include "net/HubFixture.h"
#include "net/MacInboundDispatcher.h"
#include "platform/Files.h"

namespace {

using Outcome = MacSecondaryPeerSeam::AttachOutcome;
using platform::ConnectionState;

enum class NewLink { becomesPrimary, attachedToSecond, cancelled, refusedWithReason };
enum class OldLink { none, kept, toldAndCancelled, cancelledSilently };

struct ArbitrationRow {
    const char* name;
    const char* primaryHost;  // "" = the slot is empty
    double primaryAge;        // seconds since the primary's last message
    bool primaryWaiting;
    Outcome slot;
    const char* newHost;
    NewLink expectNew;
    OldLink expectOld;
    bool secondaryAsked;
    const char* logLine;
};

void PrintTo(const ArbitrationRow& row, std::ostream* out) { *out << row.name; }

class ArbitrationTest : public HubFixture, public ::testing::WithParamInterface<ArbitrationRow> {};

TEST_P(ArbitrationTest, DecidesWhereANewConnectionGoes) {
    const auto& row = GetParam();
    startHub();
    fakes.secondary->outcome = row.slot;
    std::shared_ptr<platform::MemoryConnection> old;
    std::shared_ptr<TCPConnection> oldLink;
    if (*row.primaryHost) {
        old = dial(row.primaryHost);
        tabletSends(*old, LumaroMessage::requestFrontmostApp());  // activity, but no ping
        oldLink = hub->primaryConnection();
        ASSERT_TRUE(oldLink);
        if (row.primaryWaiting) {
            old->peer()->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
            executor.runUntilIdle();
            ASSERT_FALSE(hub->linkSnapshot().tcpUp);
        }
        executor.advance(row.primaryAge);
        received(*old);
    }
    fakes.journal.clear();
    const size_t releasesBefore = releaseCount();

    auto tablet = dial(row.newHost);
    ASSERT_TRUE(tablet);

    EXPECT_EQ(fakes.journal.count(std::string("secondary.attach(") + row.newHost + ")"), row.secondaryAsked ? 1u : 0u);
    switch (row.expectNew) {
        case NewLink::becomesPrimary:
            EXPECT_NE(hub->primaryConnection(), oldLink);
            ASSERT_TRUE(hub->primaryConnection());
            EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, row.newHost);
            EXPECT_TRUE(hub->linkSnapshot().tcpUp);
            EXPECT_FALSE(tablet->peerEnded());
            break;
        case NewLink::attachedToSecond:
            EXPECT_EQ(fakes.secondary->attached.size(), 1u);
            EXPECT_EQ(hub->primaryConnection(), oldLink);
            break;
        case NewLink::cancelled:
            EXPECT_TRUE(tablet->peerEnded());
            EXPECT_TRUE(received(*tablet).empty());
            EXPECT_EQ(hub->primaryConnection(), oldLink);
            break;
        case NewLink::refusedWithReason: {
            const auto got = received(*tablet);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0].kind(), LumaroMessage::Kind::sessionTerminated);
            const auto& end = *got[0].as<SessionTermination>();
            EXPECT_EQ(end.reason, SessionTerminationReason::replacedByOtherClient);
            EXPECT_EQ(end.message, "正在为一台真机服务");
            EXPECT_FALSE(tablet->peerEnded());
            executor.advance(0.26);
            EXPECT_TRUE(tablet->peerEnded());
            EXPECT_EQ(hub->primaryConnection(), oldLink);
            break;
        }
    }
    switch (row.expectOld) {
        case OldLink::none:
            break;
        case OldLink::kept:
            EXPECT_FALSE(old->peerEnded());
            EXPECT_EQ(releaseCount(), releasesBefore);
            break;
        case OldLink::toldAndCancelled: {
            const auto got = received(*old);
            ASSERT_EQ(got.size(), 1u);
            const auto& end = *got[0].as<SessionTermination>();
            EXPECT_EQ(end.reason, SessionTerminationReason::replacedByOtherClient);
            EXPECT_EQ(end.message, "另一台设备接管了这台 Mac");
            EXPECT_FALSE(old->peerEnded()) << "cancelled only 0.15 s later";
            executor.advance(0.16);
            EXPECT_TRUE(old->peerEnded());
            EXPECT_EQ(releaseCount(), releasesBefore + 1) << "held input goes with the replaced link";
            break;
        }
        case OldLink::cancelledSilently:
            EXPECT_TRUE(old->peerEnded());
            EXPECT_EQ(countKind(received(*old), LumaroMessage::Kind::sessionTerminated), 0u);
            EXPECT_EQ(releaseCount(), releasesBefore + 1) << "held input goes with the replaced link";
            break;
    }
    if (*row.logLine) {
        EXPECT_TRUE(logged(row.logLine)) << row.logLine;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArbitrationTest,
    ::testing::Values(
        ArbitrationRow{"EmptySlot", "", 0, false, Outcome::attached, "192.168.1.20", NewLink::becomesPrimary,
                       OldLink::none, false, "[链路] TCP 已连接（iPad 接上来了）"},
        ArbitrationRow{"SecondTabletBesideALivePrimary", "192.168.1.10", 10, false, Outcome::attached, "192.168.1.20",
                       NewLink::attachedToSecond, OldLink::kept, true,
                       "[链路] 第二台设备接入（192.168.1.20）⇒ 双设备并行（主连接保持服务）"},
        ArbitrationRow{"SilentPrimaryIsAZombie", "192.168.1.10", 25, false, Outcome::attached, "192.168.1.20",
                       NewLink::becomesPrimary, OldLink::cancelledSilently, false,
                       "[配对] 旧连接已 25s 无上行 ⇒ "
                       "判定僵尸，静默拆线（不按「被顶替」处理，对端会正常重连）"},
        ArbitrationRow{"BothSlotsFullPrimaryInUse", "192.168.1.10", 4, false, Outcome::occupied, "192.168.1.20",
                       NewLink::cancelled, OldLink::kept, true,
                       "[配对] ⛔️ 两个槽位都满了（192.168.1.20），主连接 4s 前还有上行 "
                       "⇒ "
                       "保留现状、静默取消这条（不再互踢）"},
        ArbitrationRow{"BothSlotsFullPrimaryQuiet", "192.168.1.10", 8, false, Outcome::occupied, "192.168.1.20",
                       NewLink::becomesPrimary, OldLink::cancelledSilently, true, "[配对] 旧连接已 8s 无上行"},
        ArbitrationRow{"SameDeviceDialsTwice", "192.168.1.10", 10, false, Outcome::duplicateInFlight, "192.168.1.20",
                       NewLink::cancelled, OldLink::kept, true,
                       "[链路] 同一台设备的并发拨号（192.168.1.20）⇒ 静默取消这一条（正在握手的那条不动）"},
        ArbitrationRow{
            "SimulatorOnThisMacIsRefused", "192.168.1.10", 1, false, Outcome::attached, "127.0.0.1",
            NewLink::refusedWithReason, OldLink::kept, false,
            "[配对] ⛔️ 拒绝本机地址（127.0.0.1）的接入 —— 那是在这台 Mac 上跑的 "
            "iOS "
            "模拟器，不该跟真机抢；当前 192.168.1.10 保持服务"},
        ArbitrationRow{"LocalPrimaryMeetsTheSecondSlotRules", "127.0.0.1", 10, false, Outcome::attached, "::1",
                       NewLink::attachedToSecond, OldLink::kept, true, "[链路] 第二台设备接入（::1）"},
        ArbitrationRow{"WaitingPrimaryGivesWayToAnyAddress", "192.168.1.10", 1, true, Outcome::occupied, "192.168.1.20",
                       NewLink::becomesPrimary, OldLink::cancelledSilently, false, ""},
        ArbitrationRow{"SameTabletRedialsWhileInUse", "192.168.1.10", 4, false, Outcome::occupied, "192.168.1.10",
                       NewLink::becomesPrimary, OldLink::toldAndCancelled, false,
                       "[配对] 新 iPad 接入 ⇒ 旧对端（4s "
                       "前还有上行）按「被顶替」结束会话（不禁止其回前台后重连）"},
        ArbitrationRow{"UnknownAddressCountsAsAnotherDevice", "192.168.1.10", 10, false, Outcome::attached, "",
                       NewLink::attachedToSecond, OldLink::kept, true, "[链路] 第二台设备接入（未知地址）"}),
    [](const auto& info) { return std::string(info.param.name); });

class AcceptTest : public HubFixture {};

TEST_F(AcceptTest, RapidRedialsReplaceTwiceThenCoolDown) {
    startHub();
    auto current = dial("192.168.1.10");
    std::vector<std::shared_ptr<platform::MemoryConnection>> tablets{current};
    // The tablet pings every half second; each redial comes while its link is alive.
    const auto redial = [&] {
        tabletSends(*tablets.back(), LumaroMessage::ping(1));
        executor.advance(0.5);
        tablets.push_back(dial("192.168.1.10"));
    };
    redial();
    redial();
    EXPECT_EQ(hub->linkSnapshot().primaryBurstAccepts, 2u);
    EXPECT_FALSE(tablets[2]->peerEnded()) << "the second redial still replaces";
    redial();
    EXPECT_TRUE(tablets[3]->peerEnded()) << "the third one is held off";
    EXPECT_FALSE(tablets[2]->peerEnded()) << "the session goes on undisturbed";
    EXPECT_EQ(loggedCount("[链路] ⛔️ 主连接秒级重复拨号（192.168.1.10，10s 内 3 次）"), 1u);
    tablets.pop_back();
    // Within 2 s of that line no further line, however many redials.
    for (int i = 0; i < 3; ++i) {
        tabletSends(*tablets.back(), LumaroMessage::ping(1));
        executor.advance(0.5);
        auto held = dial("192.168.1.10");
        EXPECT_TRUE(held->peerEnded());
    }
    EXPECT_EQ(loggedCount("主连接秒级重复拨号"), 1u);
    const auto replacedOnes = received(*tablets[1]);
    EXPECT_EQ(countKind(replacedOnes, LumaroMessage::Kind::sessionTerminated), 1u) << "replaced while in use";
}

// A second tablet dialling in right behind the first, before the first link's ready report has
// come round the main queue, goes to the second slot: a link accepted a moment ago is in use.
TEST_F(AcceptTest, ASecondTabletRightBehindTheFirstTakesTheSecondSlot) {
    startHub();
    fakes.secondary->outcome = Outcome::attached;
    auto first = network.connect("127.0.0.1");
    auto second = network.connect("127.0.0.2");
    ASSERT_TRUE(first && second);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("secondary.attach(127.0.0.2)"), 1u);
    EXPECT_EQ(fakes.secondary->attached.size(), 1u);
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "127.0.0.1");
    EXPECT_FALSE(first->peerEnded());
    EXPECT_EQ(countKind(received(*first), LumaroMessage::Kind::sessionTerminated), 0u);
}

TEST_F(AcceptTest, RedialAfterThreeQuietSecondsAlwaysReplaces) {
    startHub();
    auto first = dial("192.168.1.10");
    tabletSends(*first, LumaroMessage::requestFrontmostApp());
    for (int i = 0; i < 4; ++i) {
        executor.advance(3.0);
        auto next = dial("192.168.1.10");
        EXPECT_FALSE(next->peerEnded());
        EXPECT_EQ(hub->linkSnapshot().primaryBurstAccepts, 0u);
        first = next;
    }
}

TEST_F(AcceptTest, ANewPrimaryStartsUnprovenForThePairingSide) {
    startHub();
    auto first = dial("192.168.1.10");
    EXPECT_EQ(
        fakes.journal.entries(),
        (std::vector<std::string>{"pairing.connected(Wi-Fi)", "audio.peerBecameReachable", "touchBar.startBroadcast"}));
    fakes.journal.clear();
    executor.advance(30);
    auto second = dial("192.168.1.20");
    const auto entries = fakes.journal.entries();
    const auto at = [&](const std::string& e) {
        return std::find(entries.begin(), entries.end(), e) - entries.begin();
    };
    ASSERT_EQ(fakes.journal.count("pairing.disconnected"), 1u);
    ASSERT_EQ(fakes.journal.count("pairing.connected(Wi-Fi)"), 1u);
    EXPECT_LT(at("pairing.disconnected"), at("pairing.connected(Wi-Fi)"));
    EXPECT_EQ(first->peer(), nullptr) << "the old link is gone";
}

TEST_F(AcceptTest, PrimaryReadyAgainAfterWaitingCountsAsUp) {
    startHub();
    auto tablet = dial("192.168.1.10");
    auto hubEnd = tablet->peer();
    hubEnd->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
    executor.runUntilIdle();
    EXPECT_FALSE(hub->linkSnapshot().tcpUp);
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
    EXPECT_EQ(releaseCount(), 1u);
    EXPECT_TRUE(logged("[链路] TCP waiting：" + std::make_error_code(std::errc::network_unreachable).message() +
                       "；蓝牙也不通"));
    EXPECT_TRUE(hub->primaryConnection()) << "the link stays in the slot while waiting";

    hubEnd->report(ConnectionState::ready);
    executor.runUntilIdle();
    EXPECT_TRUE(hub->linkSnapshot().tcpUp);
    EXPECT_EQ(hubState(), ::ConnectionState::connected());
    EXPECT_EQ(loggedCount("[链路] TCP 已连接（iPad 接上来了）"), 2u);
}

TEST_F(AcceptTest, LinkLossReleasesInputAndEmptiesTheSlot) {
    startHub();
    fakes.multipeer->connected = true;
    auto tablet = dial("192.168.1.10");
    fakes.journal.clear();
    tablet->peer()->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    executor.runUntilIdle();
    EXPECT_TRUE(logged("[链路] TCP 断开（failed(" + std::make_error_code(std::errc::connection_reset).message() +
                       ")）；蓝牙仍连着"));
    const auto entries = fakes.journal.entries();
    ASSERT_GE(entries.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 5), kReleaseCalls);
    EXPECT_EQ(fakes.journal.count("touchBar.stopBroadcast"), 0u) << "the peer-to-peer link still reaches it";
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10") << "kept for the next accept";

    fakes.multipeer->connected = false;
    auto again = dial("192.168.1.10");
    again->peer()->report(ConnectionState::cancelled);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("touchBar.stopBroadcast"), 1u);
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
}

TEST_F(AcceptTest, PeerClosingItsEndDropsTheLinkAtOnce) {
    startHub();
    auto tablet = dial("192.168.1.10");
    tablet->endWriting();
    executor.runUntilIdle();
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_EQ(releaseCount(), 1u);
    EXPECT_TRUE(logged("[链路] TCP 断开（cancelled）"));
}

TEST_F(AcceptTest, DropStalePrimaryOnlyWhenItHasGoneQuiet) {
    startHub();
    auto tablet = dial("192.168.1.10");
    executor.advance(2.0);
    hub->dropStalePrimaryForDeviceReconnect();
    EXPECT_TRUE(hub->primaryConnection());
    executor.advance(2.0);
    hub->dropStalePrimaryForDeviceReconnect();
    executor.runUntilIdle();
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_EQ(releaseCount(), 1u);
    EXPECT_TRUE(logged("[链路] 主设备换地址重连 ⇒ 主连接已 4.0s 无上行，判定僵尸，拆掉让位"));
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
}

TEST_F(AcceptTest, USBTunnelReplacesTheLastOneAndRestartsTheDialerWhenItGoesDown) {
    startHub();
    auto [first, firstHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(firstHubEnd);
    executor.runUntilIdle();
    EXPECT_TRUE(logged("[链路] USB 控制隧道已连接（iPad 57324）"));
    EXPECT_TRUE(hub->linkSnapshot().usbControlUp);
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected()) << "a tunnel counts once the tablet spoke over it";
    tabletSends(*first, LumaroMessage::requestFrontmostApp());
    executor.advance(1.0);
    EXPECT_EQ(hubState(), ::ConnectionState::connected());

    auto [second, secondHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(secondHubEnd);
    executor.runUntilIdle();
    EXPECT_TRUE(first->peerEnded());
    EXPECT_TRUE(hub->linkSnapshot().usbControlUp) << "the first one's end is ignored";
    EXPECT_EQ(loggedCount("USB 控制隧道已连接"), 1u);

    fakes.journal.clear();
    secondHubEnd->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
    executor.runUntilIdle();
    EXPECT_FALSE(hub->usbControlConnection());
    EXPECT_EQ(releaseCount(), 1u);
    EXPECT_EQ(fakes.journal.count("dialer.start"), 1u);
}

// A proof vouches only for the connection that carried it: a connection that left its place is
// not heard any more, and a new one is reported before it can deliver anything.
class LinkTrustTest : public HubFixture {
protected:
    void SetUp() override {
        startHub();
        dispatcher = MacInboundDispatcher::install(hub);
    }
    // The input calls that reached the controllers.
    std::vector<std::string> inputCalls() {
        std::vector<std::string> out;
        for (const auto& e : fakes.journal.entries()) {
            if (e.rfind("keyboard.handle", 0) == 0 || e.rfind("pointer.move", 0) == 0) out.push_back(e);
        }
        return out;
    }
    std::shared_ptr<MacInboundDispatcher> dispatcher;
};

TEST_F(LinkTrustTest, AReplacedPrimaryIsNotHeardWhileItWaitsToBeClosed) {
    fakes.pairing->allows = true;  // the new tablet proved itself at once
    auto old = dial("192.168.1.10");
    tabletSends(*old, LumaroMessage::keyEvent({0x04, KeyAction::down}));
    ASSERT_EQ(inputCalls(), std::vector<std::string>{"keyboard.handle(4,1)"});
    executor.advance(1.0);
    auto replacing = dial("192.168.1.10");
    ASSERT_NE(hub->primaryConnection(), nullptr);
    received(*old);
    received(*replacing);
    fakes.journal.clear();

    // Within the 0.15 s before its link is cancelled the old tablet keeps typing and pinging.
    ASSERT_FALSE(old->peerEnded());
    tabletSends(*old, LumaroMessage::keyEvent({0x05, KeyAction::down}));
    tabletSends(*old, LumaroMessage::touchDelta({3, 4}));
    tabletSends(*old, LumaroMessage::ping(77));
    EXPECT_TRUE(inputCalls().empty());
    EXPECT_EQ(countKind(received(*replacing), LumaroMessage::Kind::pong), 0u)
        << "the old tablet's ping is not answered to the new one";
    EXPECT_EQ(countKind(received(*old), LumaroMessage::Kind::pong), 0u);
    EXPECT_EQ(loggedCount("[链路] 已被替换或断开的控制连接又送来 keyEvent ⇒ 丢弃"), 1u);
    EXPECT_EQ(loggedCount("已被替换或断开的控制连接"), 1u) << "one line per link";

    // The new tablet is heard.
    tabletSends(*replacing, LumaroMessage::keyEvent({0x06, KeyAction::down}));
    EXPECT_EQ(inputCalls(), std::vector<std::string>{"keyboard.handle(6,1)"});
    executor.advance(0.16);
    EXPECT_TRUE(old->peerEnded());
}

TEST_F(LinkTrustTest, APrimaryClosedByTheHubHandsOverNothingMoreItHadRead) {
    fakes.pairing->allows = true;
    fakes.multipeer->connected = true;  // the tablet stays reachable after the close
    const std::vector<std::pair<const char*, std::function<void()>>> closes{
        {"closePeerConnections", [&] { hub->closePeerConnections(); }},
        {"stop", [&] { hub->stop(); }},  // last: the listener goes with it
    };
    for (size_t i = 0; i < closes.size(); ++i) {
        SCOPED_TRACE(closes[i].first);
        auto tablet = dial("192.168.1." + std::to_string(30 + i));
        ASSERT_TRUE(hub->primaryConnection());
        fakes.journal.clear();
        // The hub closes the link while it is still handing over what one read brought.
        fakes.haptics->onPlay = [&, i] {
            fakes.haptics->onPlay = nullptr;
            closes[i].second();
        };
        auto frames = MessageCodec::encode(LumaroMessage::haptic(HapticStyle::light));
        const auto key = MessageCodec::encode(LumaroMessage::keyEvent({0x07, KeyAction::down}));
        frames.insert(frames.end(), key.begin(), key.end());
        tablet->write(frames);
        executor.runUntilIdle();
        ASSERT_EQ(fakes.journal.count("haptics.play(0)"), 1u);
        EXPECT_FALSE(hub->primaryConnection());
        EXPECT_TRUE(inputCalls().empty());
    }
}

TEST_F(LinkTrustTest, ANewPrimaryIsReportedBeforeItReadsAByte) {
    auto first = dial("192.168.1.10");
    executor.advance(30);
    auto second = network.connect("192.168.1.20");
    ASSERT_TRUE(second);
    auto hubEnd = second->peer();
    std::optional<bool> startedWhenReported;
    fakes.pairing->onDisconnected = [&] { startedWhenReported = hubEnd->isStarted(); };
    executor.runUntilIdle();
    ASSERT_TRUE(startedWhenReported.has_value()) << "the pairing side heard of the change";
    EXPECT_FALSE(*startedWhenReported);
    EXPECT_TRUE(hubEnd->isStarted());
}

TEST_F(LinkTrustTest, ANewUSBTunnelStartsUnprovenAndTheOldOneIsNotHeard) {
    auto [first, firstHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(firstHubEnd);
    executor.runUntilIdle();
    fakes.pairing->allows = true;
    tabletSends(*first, LumaroMessage::keyEvent({0x04, KeyAction::down}));
    ASSERT_EQ(inputCalls(), std::vector<std::string>{"keyboard.handle(4,1)"});

    // Another tablet is plugged in: its tunnel is reported, and shut, before it starts.
    auto [second, secondHubEnd] = platform::MemoryConnection::makePair("", "");
    std::optional<bool> startedWhenReported;
    fakes.pairing->onLinkReplaced = [&, hubEnd = secondHubEnd](InboundTransport via) {
        EXPECT_EQ(via, InboundTransport::usb);
        startedWhenReported = hubEnd->isStarted();
        fakes.pairing->allows = false;
    };
    fakes.journal.clear();
    fakes.dialer->delivery(secondHubEnd);
    executor.runUntilIdle();
    ASSERT_TRUE(startedWhenReported.has_value());
    EXPECT_FALSE(*startedWhenReported);
    EXPECT_EQ(fakes.journal.count("pairing.linkReplaced(2)"), 1u);
    ASSERT_TRUE(hub->usbControlConnection());
    EXPECT_EQ(hub->usbControlConnection()->maxFrameLength(), TCPConnection::kUnprovenFrameLimit)
        << "the new tunnel gets the cap of an unproven link";

    // Frames the first tunnel had read are not the new tablet's.
    fakes.pairing->allows = true;
    firstHubEnd->report(platform::ConnectionState::ready);
    first->write(MessageCodec::encode(LumaroMessage::keyEvent({0x05, KeyAction::down})));
    executor.runUntilIdle();
    EXPECT_TRUE(inputCalls().empty());
    tabletSends(*second, LumaroMessage::keyEvent({0x06, KeyAction::down}));
    EXPECT_EQ(inputCalls(), std::vector<std::string>{"keyboard.handle(6,1)"});
}

}  // namespace

namespace {

TEST(SlotHoldPolicyTest, WhoKeepsASlotAgainstANewcomer) {
    using SlotHoldPolicy::Holder;
    const struct {
        const char* name;
        Holder holder;
        bool holds;
    } rows[] = {
        {"proven and paired", {true, true, false, 600}, true},
        {"waiting for the user's answer", {true, false, true, 600}, true},
        {"a request before its proof", {false, false, true, 600}, true},
        {"proven, unpaired, asked nothing", {true, false, false, 1}, false},
        {"not proven yet, just came", {false, false, false, 4.9}, true},
        {"paired key greeted, not proven yet", {false, true, false, 4.9}, true},
        {"not proven within the grace", {false, false, false, 5.0}, false},
        {"paired key that never proved", {false, true, false, 60}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(SlotHoldPolicy::holds(row.holder), row.holds) << row.name;
}

// Both slots taken and the primary in use: the newcomer is let in to greet and prove only when
// a holder would give way to a paired tablet; otherwise it is cancelled as before.
struct SlotRow {
    const char* name;
    bool primaryProved;
    bool primaryPaired;
    bool primaryPending;
    double primaryAcceptedAgo;
    std::optional<double> secondAttachedAgo;  // nothing: the slot does not say
    bool secondVerified;
    bool secondTrusted;
    bool secondPending;
    bool admitted;
};

void PrintTo(const SlotRow& row, std::ostream* out) { *out << row.name; }

class SlotRulesTest : public HubFixture, public ::testing::WithParamInterface<SlotRow> {};

TEST_P(SlotRulesTest, LetsTheNewcomerProveItselfOnlyWhenAHolderWouldGiveWay) {
    const auto& row = GetParam();
    startHub();
    fakes.pairing->proved = row.primaryProved;
    fakes.pairing->allows = row.primaryPaired;
    fakes.pairing->pendingPrimary = row.primaryPending;
    fakes.pairing->pendingSecondary = row.secondPending;
    auto primary = dial("192.168.1.10");
    executor.advance(row.primaryAcceptedAgo);
    tabletSends(*primary, LumaroMessage::requestFrontmostApp());
    fakes.secondary->outcome = Outcome::occupied;
    fakes.secondary->admitsCandidates = true;
    fakes.secondary->verified = row.secondVerified;
    fakes.secondary->trusted = row.secondTrusted;
    if (row.secondAttachedAgo) fakes.secondary->attachedAtValue = hub->clock().uptime() - *row.secondAttachedAgo;
    fakes.journal.clear();

    auto newcomer = dial("192.168.1.30");
    EXPECT_EQ(fakes.journal.count("secondary.admitCandidate(192.168.1.30)"), row.admitted ? 1u : 0u);
    EXPECT_EQ(fakes.secondary->hasCandidate(), row.admitted);
    EXPECT_EQ(newcomer->peerEnded(), !row.admitted);
    EXPECT_EQ(logged("两个槽位都满了（192.168.1.30）"), !row.admitted);
    EXPECT_EQ(logged("先让新来的（192.168.1.30）表明身份"), row.admitted);
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u) << "nobody gives way before a paired key is proven";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotRulesTest,
    ::testing::Values(
        SlotRow{"ProvenUnpairedHoldersGiveWay", true, false, false, 10, 10, true, false, false, true},
        SlotRow{"PairedHoldersKeep", true, true, false, 10, 10, true, true, false, false},
        SlotRow{"PendingRequestsKeep", true, false, true, 10, 10, true, false, true, false},
        SlotRow{"UnprovenWithinTheGraceKeep", false, false, false, 2, 2, false, false, false, false},
        SlotRow{"AnUnprovenPrimaryPastTheGraceGivesWay", false, false, false, 10, 10, true, true, false, true},
        SlotRow{"AnUnpairedSecondGivesWayBesideAPairedPrimary", true, true, false, 10, 10, true, false, false, true},
        SlotRow{"ASecondSlotThatDoesNotSayKeeps", true, true, false, 10, std::nullopt, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class SlotTakeOverTest : public HubFixture {
protected:
    // A primary and a second slot both held by proven but unpaired tablets, and a newcomer from
    // 192.168.1.30 let in to prove itself.
    void twoStrangersAndANewcomer(bool secondPaired) {
        startHub();
        fakes.pairing->proved = true;
        primary = dial("192.168.1.10");
        executor.advance(10);
        tabletSends(*primary, LumaroMessage::requestFrontmostApp());
        fakes.secondary->outcome = Outcome::occupied;
        fakes.secondary->admitsCandidates = true;
        fakes.secondary->verified = true;
        fakes.secondary->trusted = secondPaired;
        fakes.secondary->attachedAtValue = hub->clock().uptime() - 10;
        newcomer = dial("192.168.1.30");
        ASSERT_TRUE(fakes.secondary->hasCandidate());
        fakes.journal.clear();
    }
    void provesAPairedKey() {
        auto told = fakes.secondary->candidateProvenPaired;
        ASSERT_TRUE(told);
        told();
        executor.runUntilIdle();
    }
    std::shared_ptr<platform::MemoryConnection> primary;
    std::shared_ptr<platform::MemoryConnection> newcomer;
};

TEST_F(SlotTakeOverTest, AProvenPairedNewcomerTakesTheUnpairedSecondSlotOnItsRedial) {
    twoStrangersAndANewcomer(false);
    provesAPairedKey();
    EXPECT_EQ(fakes.journal.count("secondary.evict(sessionTerminated,让位给已配对的设备)"), 1u);
    EXPECT_TRUE(newcomer->peerEnded()) << "its candidate link is closed: it dials again";
    EXPECT_FALSE(primary->peerEnded());
    // The freed slot waits for that tablet: another one dialling meanwhile is cancelled.
    fakes.secondary->outcome = Outcome::attached;
    auto other = dial("192.168.1.40");
    EXPECT_TRUE(other->peerEnded());
    EXPECT_TRUE(logged("空出的槽位留给刚证明已配对的设备（192.168.1.30）⇒ 静默取消这条（192.168.1.40）"));
    auto redial = dial("192.168.1.30");
    EXPECT_FALSE(redial->peerEnded());
    EXPECT_EQ(fakes.secondary->attachAddresses.back(), "192.168.1.30");
    EXPECT_EQ(fakes.secondary->attached.size(), 1u);
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
}

TEST_F(SlotTakeOverTest, AProvenPairedNewcomerTakesTheUnpairedPrimaryWhoIsToldWhy) {
    twoStrangersAndANewcomer(true);
    provesAPairedKey();
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
    const auto got = received(*primary);
    ASSERT_EQ(countKind(got, LumaroMessage::Kind::sessionTerminated), 1u);
    EXPECT_EQ(got.back().as<SessionTermination>()->reason, SessionTerminationReason::replacedByOtherClient);
    executor.advance(0.16);
    EXPECT_TRUE(primary->peerEnded());
    EXPECT_FALSE(hub->primaryConnection());
    auto other = dial("192.168.1.40");
    EXPECT_TRUE(other->peerEnded());
    auto redial = dial("192.168.1.30");
    EXPECT_FALSE(redial->peerEnded());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.30");
}

TEST_F(SlotTakeOverTest, ANewcomerThatProvesNoPairedKeyInTimeIsClosedAndNobodyGivesWay) {
    twoStrangersAndANewcomer(false);
    executor.advance(SlotHoldPolicy::candidateDeadline + 0.1);
    EXPECT_EQ(fakes.journal.count("secondary.closeCandidate(没在 5s 内证明已配对的身份)"), 1u);
    EXPECT_TRUE(newcomer->peerEnded());
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
    EXPECT_FALSE(primary->peerEnded());
    // Nothing is kept for anyone: the next newcomer is let in to prove itself in turn.
    auto next = dial("192.168.1.40");
    EXPECT_FALSE(next->peerEnded());
    EXPECT_TRUE(fakes.secondary->hasCandidate());
}

TEST_F(SlotTakeOverTest, OneNewcomerAtATime) {
    twoStrangersAndANewcomer(false);
    auto another = dial("192.168.1.40");
    EXPECT_TRUE(another->peerEnded());
    EXPECT_TRUE(logged("两个槽位都满了（192.168.1.40）"));
}

// The primary slot has a hello deadline like the second: a link with no proven identity 15 s
// after it came up is closed; a proven one (or one the pairing side let in) keeps it, also when
// the deadline finds it between its next greeting and that greeting's proof.
TEST_F(AcceptTest, APrimaryWithoutAProvenIdentityIsClosedAfterFifteenSeconds) {
    struct Row {
        const char* what;
        bool settled;
        bool provedOnLink;
    };
    for (const Row row : {Row{"never proved", false, false}, Row{"proved", true, true},
                          Row{"proved once, greeting again", false, true}}) {
        SCOPED_TRACE(row.what);
        const bool proved = row.provedOnLink;
        startHub();
        fakes.pairing->proved = row.settled;
        fakes.pairing->linkProved = row.provedOnLink;
        auto tablet = dial("192.168.1.10");
        executor.advance(SlotHoldPolicy::primaryHelloDeadline - 0.1);
        tabletSends(*tablet, LumaroMessage::ping(1));
        EXPECT_FALSE(tablet->peerEnded());
        executor.advance(0.2);
        EXPECT_EQ(tablet->peerEnded(), !proved);
        EXPECT_EQ(static_cast<bool>(hub->primaryConnection()), proved);
        EXPECT_EQ(logged("[配对] ⚠️ 主连接 15s 内没表明身份 ⇒ 断开（可能是旧版 App）"),
                  !proved);
        hub->stop();
        executor.runUntilIdle();
        hub.reset();
        clearLog();
    }
}

}  // namespace

namespace {

// The helper takes a restart of the running app only from the tablets linked to it: the app
// names them, one address a line, once they proved a paired key, and forgets them when their
// link goes.
TEST_F(AcceptTest, TheLinkedTabletFileNamesOnlyAProvenPairedLink) {
    startHub();
    const auto file = [&] { return platform::files::readFile(hub->linkedTabletFilePath()); };
    EXPECT_EQ(file(), std::optional<std::string>("")) << "what an earlier run left is cleared at start";
    auto tablet = dial("192.168.1.10");
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>("")) << "not proven yet";
    fakes.pairing->allows = true;
    hub->noteTabletProvedItself();
    executor.runUntilIdle();
    EXPECT_EQ(file(), std::optional<std::string>("192.168.1.10\n"));
    tablet->endWriting();
    executor.runUntilIdle();
    EXPECT_EQ(file(), std::optional<std::string>(""));
}

// A tablet linked over USB or the peer-to-peer link has no address to name: a line of the link's
// kind says that a tablet is linked, so that the helper does not take anyone's restart.
TEST_F(AcceptTest, TheLinkedTabletFileSaysATabletIsLinkedWithoutAnAddress) {
    startHub();
    const auto file = [&] { return platform::files::readFile(hub->linkedTabletFilePath()); };
    auto [tablet, hubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(hubEnd);
    executor.runUntilIdle();
    tabletSends(*tablet, LumaroMessage::requestFrontmostApp());
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>("")) << "not proven yet";
    fakes.pairing->allows = true;
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>("usb\n"));
    fakes.multipeer->connected = true;
    tabletSends(*tablet, LumaroMessage::requestFrontmostApp());
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>("usb\npeer-to-peer\n"));
    hubEnd->report(ConnectionState::cancelled);
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>("peer-to-peer\n"));
    fakes.multipeer->connected = false;
    executor.advance(1.0);
    EXPECT_EQ(file(), std::optional<std::string>(""));
}

}  // namespace
