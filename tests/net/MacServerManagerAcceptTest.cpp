#include <gtest/gtest.h>

#include <map>
#include <set>

#include "net/HubFixture.h"
#include "net/MacInboundDispatcher.h"
#include "platform/Files.h"
#include "trust/PairingValues.h"

namespace {

using Outcome = MacSecondaryPeerSeam::AttachOutcome;
using platform::ConnectionState;

enum class NewLink { becomesPrimary, attachedToSecond, waits, refusedWithReason };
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
    bool primaryProved = true;  // the old link proved a key (and so greeted)
};

void PrintTo(const ArbitrationRow& row, std::ostream* out) { *out << row.name; }

class ArbitrationTest : public HubFixture, public ::testing::WithParamInterface<ArbitrationRow> {};

TEST_P(ArbitrationTest, DecidesWhereANewConnectionGoes) {
    const auto& row = GetParam();
    startHub();
    fakes.secondary->outcome = row.slot;
    fakes.pairing->proved = row.primaryProved;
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
        case NewLink::waits:
            EXPECT_FALSE(tablet->peerEnded());
            EXPECT_EQ(hub->waitingLinks().size(), 1u);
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
                       NewLink::waits, OldLink::kept, true,
                       "[配对] 槽位都有人 ⇒ 先让新来的（192.168.1.20）在等候区表明身份：证明了已配对的钥匙才给它槽位"},
        ArbitrationRow{"BothSlotsFullPrimaryQuiet", "192.168.1.10", 8, false, Outcome::occupied, "192.168.1.20",
                       NewLink::becomesPrimary, OldLink::cancelledSilently, true, "[配对] 旧连接已 8s 无上行"},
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
        // A holder that has greeted keeps its place against a redial that has not.
        ArbitrationRow{"SameAddressRedialsWhileInUse", "192.168.1.10", 4, false, Outcome::occupied, "192.168.1.10",
                       NewLink::waits, OldLink::kept, true,
                       "[配对] 槽位都有人 ⇒ 先让新来的（192.168.1.10）在等候区表明身份"},
        // A holder that never greeted is an old client: its address's redial replaces it, and it
        // is told when it was in use.
        ArbitrationRow{"SameAddressRedialsAnOldClientInUse", "192.168.1.10", 4, false, Outcome::occupied,
                       "192.168.1.10", NewLink::becomesPrimary, OldLink::toldAndCancelled, false,
                       "[配对] 新 iPad 接入 ⇒ 旧对端（4s 前还有上行）按「被顶替」结束会话（不禁止其回前台后重连）",
                       false},
        ArbitrationRow{"UnknownAddressCountsAsAnotherDevice", "192.168.1.10", 10, false, Outcome::attached, "",
                       NewLink::attachedToSecond, OldLink::kept, true, "[链路] 第二台设备接入（未知地址）"}),
    [](const auto& info) { return std::string(info.param.name); });

class AcceptTest : public HubFixture {};

// An old client let in without an identity: its redials replace it, save a burst of them.
TEST_F(AcceptTest, RapidRedialsReplaceTwiceThenCoolDown) {
    startHub();
    fakes.pairing->proved = false;
    fakes.pairing->allows = true;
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
    const auto session = hub->primaryConnection();
    redial();
    EXPECT_FALSE(tablets[2]->peerEnded()) << "the session goes on undisturbed";
    EXPECT_EQ(hub->primaryConnection(), session);
    EXPECT_EQ(loggedCount("[链路] ⛔️ 主连接秒级重复拨号（192.168.1.10，10s 内 3 次）⇒ "
                          "保留当前会话、静默取消这一条（防会话反复重建导致卡顿 / 打字延迟）"),
              1u);
    // The third is turned away without a word once it has not greeted at once.
    const auto turnedAway = tablets.back();
    tabletSends(*turnedAway, LumaroMessage::ping(2));
    tablets.pop_back();
    // Within 2 s of that line no further line, however many redials.
    for (int i = 0; i < 3; ++i) {
        tabletSends(*tablets.back(), LumaroMessage::ping(1));
        executor.advance(0.5);
        dial("192.168.1.10");
        EXPECT_EQ(hub->primaryConnection(), session);
    }
    EXPECT_EQ(loggedCount("主连接秒级重复拨号"), 1u);
    // The next line counts the ones left out.
    tabletSends(*tablets.back(), LumaroMessage::ping(1));
    executor.advance(1.0);
    dial("192.168.1.10");
    EXPECT_EQ(hub->primaryConnection(), session);
    EXPECT_EQ(loggedCount("主连接秒级重复拨号"), 2u);
    EXPECT_TRUE(logged("（防会话反复重建导致卡顿 / 打字延迟）；此前另有 3 个连接的处理未逐条记录"));
    const auto replacedOnes = received(*tablets[1]);
    EXPECT_EQ(countKind(replacedOnes, LumaroMessage::Kind::sessionTerminated), 1u) << "replaced while in use";
    EXPECT_TRUE(turnedAway->peerEnded());
    EXPECT_EQ(countKind(received(*turnedAway), LumaroMessage::Kind::sessionTerminated), 0u);
    executor.advance(Door::kProbation);
    EXPECT_EQ(waitingFrom("192.168.1.10"), 0u);
    EXPECT_EQ(hub->primaryConnection(), session);
    EXPECT_FALSE(tablets[2]->peerEnded());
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
    fakes.pairing->proved = false;
    fakes.pairing->allows = true;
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

    executor.advance(1.0);  // a line a stranger's dials can cause goes out once a second at most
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
    TabletIdentity tablet("D0000000-0000-4000-8000-000000000001", "在用的 iPad");
    trust(tablet);
    fakes.pairing->fingerprint = tablet.fingerprint();
    auto old = dial("192.168.1.10");
    tabletSends(*old, LumaroMessage::keyEvent({0x04, KeyAction::down}));
    ASSERT_EQ(inputCalls(), std::vector<std::string>{"keyboard.handle(4,1)"});
    executor.advance(1.0);
    // The same tablet dials again: it proves its key while it waits and takes its place on the
    // link it proved itself on.
    auto replacing = dial("192.168.1.10");
    ASSERT_NE(waitingFrom("192.168.1.10"), 0u);
    greetAndProve(*replacing, tablet);
    EXPECT_FALSE(replacing->peerEnded());
    EXPECT_EQ(waitingFrom("192.168.1.10"), 0u);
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

// Who yields a slot to a waiting newcomer that proved a paired key, and who keeps it.
TEST(SlotRankingTest, WhereAProvenPairedNewcomerGoes) {
    using namespace SlotRanking;
    using P = Place;
    const Holder freeSlot{};
    const Holder unproven{Rank::unproven};
    const Holder stranger{Rank::stranger, "S1"};
    const Holder letIn{Rank::letIn};
    const Holder pairedA{Rank::paired, "A"};
    const Holder pairedB{Rank::paired, "B"};
    const Holder silentB{Rank::paired, "B", true};
    const struct {
        const char* name;
        Holder primary, second;
        const char* key;
        Placement expect;
    } rows[] = {
        {"both free", freeSlot, freeSlot, "T", {P::primary, false}},
        {"primary taken, second free", pairedA, freeSlot, "T", {P::second, false}},
        {"primary's own tablet redialled", pairedA, pairedB, "A", {P::primary, true}},
        {"second's own tablet redialled", pairedA, pairedB, "B", {P::second, true}},
        {"two strangers: the primary goes to the paired tablet", stranger, stranger, "T", {P::primary, true}},
        {"an unproven primary gives way before an unproven second", unproven, unproven, "T", {P::primary, true}},
        {"a silent paired primary beside a paired second",
         Holder{Rank::paired, "A", true},
         pairedB,
         "T",
         {P::primary, true}},
        {"unproven second gives way", pairedA, unproven, "T", {P::second, true}},
        {"stranger primary beside a paired second", stranger, pairedB, "T", {P::primary, true}},
        {"unproven primary beside a paired second", unproven, pairedB, "T", {P::primary, true}},
        {"two paired keep a third out", pairedA, pairedB, "T", {}},
        {"a client let in keeps its place", letIn, pairedB, "T", {}},
        {"a silent paired holder gives way", pairedA, silentB, "T", {P::second, true}},
        {"an empty key is nobody's", pairedA, pairedB, "", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(placeProvenPaired(row.primary, row.second, row.key), row.expect) << row.name;

    // Which waiting link, the oldest first, a slot that came free is offered to.
    const struct {
        const char* name;
        std::vector<Rank> waiting;
        std::optional<size_t> expect;
    } offers[] = {
        {"nobody waits", {}, std::nullopt},
        {"nobody proved anything", {Rank::unproven, Rank::unproven}, std::nullopt},
        {"the oldest stranger", {Rank::unproven, Rank::stranger, Rank::stranger}, 1},
        {"a paired key before an older stranger", {Rank::stranger, Rank::unproven, Rank::paired}, 2},
        {"the oldest of two paired", {Rank::paired, Rank::stranger, Rank::paired}, 0},
    };
    for (const auto& row : offers) EXPECT_EQ(offeredFreedSlot(row.waiting), row.expect) << row.name;
}

// The waiting room's books: links per address and in all, and each address's time counted
// from its first link, not afresh for each redial.
TEST(WaitingRoomTest, BoundsAndDeadlinesPerAddress) {
    using V = WaitingRoom::Verdict;
    struct Step {
        const char* what;
        double at;
        enum { admit, leave } op;
        uint64_t id;
        const char* address;
        V verdict;
        double deadlineAt;
        std::optional<uint64_t> displaced;
    };
    WaitingRoom room(WaitingRoom::Bounds{2, 3, 5.0});
    // Links 1 and 2 keep their seats (they proved a paired key); the others have shown nothing.
    const auto spoke = [](uint64_t id) {
        using Stage = WaitingRoom::Shown::Stage;
        return WaitingRoom::Shown{id == 1 || id == 2 ? Stage::provedPaired : Stage::nothing};
    };
    const Step steps[] = {
        {"a first link", 0.0, Step::admit, 1, "A", V::admitted, 5.0, {}},
        {"a second from the same address shares its time", 3.0, Step::admit, 2, "A", V::admitted, 5.0, {}},
        {"a third from it is over the bound", 3.5, Step::admit, 3, "A", V::addressFull, 0, {}},
        {"another address has time of its own", 4.0, Step::admit, 4, "B", V::admitted, 9.0, {}},
        {"a redial after a link went still shares the time", 4.5, Step::leave, 1, "A", V::admitted, 0, {}},
        {"", 4.6, Step::admit, 5, "A", V::admitted, 5.0, {}},
        {"the room is full: a silent one of the address with most gives way, never one that proved", 4.7, Step::admit,
         6, "C", V::admitted, 9.7, 5},
        {"the address's time ran out", 5.0, Step::admit, 7, "A", V::addressOutOfTime, 0, {}},
        {"", 5.0, Step::leave, 2, "A", V::admitted, 0, {}},
        {"still out of time until it has been quiet as long again",
         9.9,
         Step::admit,
         8,
         "A",
         V::addressOutOfTime,
         0,
         {}},
        {"quiet long enough: time of its own again", 10.0, Step::admit, 9, "A", V::admitted, 15.0, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " @" + std::to_string(step.at));
        if (step.op == Step::leave) {
            room.leave(step.id, step.at);
            EXPECT_FALSE(room.contains(step.id));
            continue;
        }
        const auto got = room.admit(step.id, step.address, step.at, spoke);
        EXPECT_EQ(got.verdict, step.verdict);
        EXPECT_EQ(room.contains(step.id), step.verdict == V::admitted);
        if (step.verdict == V::admitted) EXPECT_DOUBLE_EQ(got.deadlineAt, step.deadlineAt);
        EXPECT_EQ(got.displaced, step.displaced);
        EXPECT_LE(room.size(), 3u);
    }
    // The oldest first, whatever their ids.
    WaitingRoom order;
    order.admit(7, "A", 1.0);
    order.admit(3, "B", 2.0);
    order.admit(5, "C", 1.5);
    EXPECT_EQ(order.oldestFirst(), (std::vector<uint64_t>{7, 5, 3}));
    // A proven paired key from an address with nothing left waiting clears its clock.
    room.keepOnly({}, 11.0);
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(room.admit(10, "A", 11.0).verdict, V::admitted);
    room.leave(10, 11.0);
    room.forgive("A");
    EXPECT_DOUBLE_EQ(room.admit(11, "A", 11.5).deadlineAt, 16.5);
}

// A full room (or a full address) makes way by what its links have shown: one that showed
// nothing, or only messages that are no greeting, goes first; of those that greeted, the one
// that has waited longest since its answer without proving; one that proved a key of its own only
// after those; one that proved a paired key never.
TEST(WaitingRoomTest, TheLinkThatShowedLeastGivesWay) {
    using V = WaitingRoom::Verdict;
    using Stage = WaitingRoom::Shown::Stage;
    std::map<uint64_t, WaitingRoom::Shown> shownBy;
    const auto shown = [&](uint64_t id) {
        const auto it = shownBy.find(id);
        return it == shownBy.end() ? WaitingRoom::Shown{} : it->second;
    };
    WaitingRoom room(WaitingRoom::Bounds{2, 3, 5.0});
    shownBy[1] = {Stage::greeted, 0.05};
    ASSERT_EQ(room.admit(1, "T", 0.0, shown).verdict, V::admitted);  // the tablet, greeting
    ASSERT_EQ(room.admit(2, "S", 0.1, shown).verdict, V::admitted);  // a ping, no greeting
    ASSERT_EQ(room.admit(3, "S", 0.2, shown).verdict, V::admitted);
    // The room is full: a stranger's link that greeted nobody goes, the tablet's stays, again and again.
    for (uint64_t id = 4; id < 40; ++id) {
        const auto got = room.admit(id, "R" + std::to_string(id), 0.3, shown);
        ASSERT_EQ(got.verdict, V::admitted);
        ASSERT_TRUE(got.displaced);
        EXPECT_NE(*got.displaced, 1u);
        EXPECT_TRUE(room.contains(1));
    }

    // Everyone greeted: the one answered longest ago gives way, then, with only proofs of keys of
    // their own left, the oldest of those.
    WaitingRoom greeted(WaitingRoom::Bounds{4, 3, 5.0});
    shownBy = {{20, {Stage::greeted, 1.0}}, {21, {Stage::greeted, 0.5}}, {22, {Stage::provedUnpaired}}};
    ASSERT_EQ(greeted.admit(20, "A", 0.0, shown).verdict, V::admitted);
    ASSERT_EQ(greeted.admit(21, "B", 0.1, shown).verdict, V::admitted);
    ASSERT_EQ(greeted.admit(22, "C", 0.2, shown).verdict, V::admitted);
    EXPECT_EQ(greeted.admit(23, "D", 2.0, shown).displaced, std::optional<uint64_t>(21));
    shownBy[23] = {Stage::provedUnpaired};
    shownBy[20] = {Stage::provedPaired};
    EXPECT_EQ(greeted.admit(24, "E", 2.1, shown).displaced, std::optional<uint64_t>(22));
    // A proof of a paired key keeps its seat whatever comes.
    shownBy = {{20, {Stage::provedPaired}}, {23, {Stage::provedPaired}}, {24, {Stage::provedPaired}}};
    EXPECT_EQ(greeted.admit(25, "F", 2.2, shown).verdict, V::roomFull);

    // The tablet's address is full of its own silent links: a newcomer there takes one's place.
    shownBy.clear();
    WaitingRoom shared(WaitingRoom::Bounds{2, 32, 5.0});
    ASSERT_EQ(shared.admit(10, "A", 0.0, shown).verdict, V::admitted);
    ASSERT_EQ(shared.admit(11, "A", 0.1, shown).verdict, V::admitted);
    const auto in = shared.admit(12, "A", 0.2, shown);
    EXPECT_EQ(in.verdict, V::admitted);
    EXPECT_EQ(in.displaced, std::optional<uint64_t>(10));
    // Both greeted: the one answered first goes; both proved a paired key: the newcomer is turned away.
    shownBy = {{11, {Stage::greeted, 0.3}}, {12, {Stage::greeted, 0.25}}};
    EXPECT_EQ(shared.admit(13, "A", 0.4, shown).displaced, std::optional<uint64_t>(12));
    shownBy = {{11, {Stage::provedPaired}}, {13, {Stage::provedPaired}}};
    EXPECT_EQ(shared.admit(14, "A", 0.5, shown).verdict, V::addressFull);
}

// Strangers from ever new addresses (an IPv6 host has plenty): the room remembers a bounded number
// of them, forgetting the one quiet for longest first, and an address out of time stays out
// until then.
TEST(WaitingRoomTest, ItRemembersABoundedNumberOfAddresses) {
    using V = WaitingRoom::Verdict;
    WaitingRoom room(WaitingRoom::Bounds{4, 32, 5.0});
    ASSERT_EQ(room.admit(1, "A", 0.0).verdict, V::admitted);
    room.leave(1, 5.5);  // out of time at 5, quiet from 5.5: refused until 10.5
    EXPECT_EQ(room.admit(2, "A", 6.0).verdict, V::addressOutOfTime);
    uint64_t id = 100;
    for (size_t i = 0; i + 2 < WaitingRoom::kRememberedAddresses; ++i) {
        const std::string address = "fd00::" + std::to_string(i);
        ASSERT_EQ(room.admit(++id, address, 6.0).verdict, V::admitted) << address;
        room.leave(id, 6.1);
    }
    EXPECT_EQ(room.admit(++id, "A", 6.2).verdict, V::addressOutOfTime) << "still remembered";
    // One more address and the room is at its bound: A, quiet for longest, is forgotten.
    ASSERT_EQ(room.admit(++id, "fd00::last", 6.3).verdict, V::admitted);
    room.leave(id, 6.3);
    EXPECT_EQ(room.admit(++id, "fd00::more", 6.4).verdict, V::admitted);
    EXPECT_EQ(room.admit(++id, "A", 6.5).verdict, V::admitted);
}

// Both slots taken: every newcomer waits in the room to greet and prove, whoever holds them;
// nobody is cancelled for another link's state, and nobody gives way before a paired proof.
class WaitingDoorTest : public HubFixture {
protected:
    // A primary and a second slot both held by proven tablets, unpaired unless said.
    void bothSlotsHeld(bool secondPaired = false, bool primaryPaired = false) {
        startHub();
        fakes.pairing->proved = true;
        fakes.pairing->allows = primaryPaired;
        fakes.pairing->fingerprint = primaryTablet.fingerprint();
        primary = dial("192.168.1.10");
        executor.advance(10);
        tabletSends(*primary, LumaroMessage::requestFrontmostApp());
        fakes.secondary->outcome = Outcome::occupied;
        fakes.secondary->verified = true;
        fakes.secondary->trusted = secondPaired;
        fakes.secondary->provenKeyValue = "SECOND";
        fakes.secondary->attachedAtValue = hub->clock().uptime() - 10;
        fakes.journal.clear();
    }
    std::shared_ptr<platform::MemoryConnection> waitFrom(const std::string& address) {
        auto link = dial(address);
        EXPECT_NE(waitingFrom(address), 0u) << address << " waits";
        EXPECT_FALSE(link->peerEnded());
        return link;
    }
    // The tablet waiting on `link` from `address` proves a paired key, `newcomer`'s unless said.
    void provesAPairedKey(platform::MemoryConnection& link, const std::string& address,
                          TabletIdentity* tablet = nullptr) {
        ASSERT_NE(waitingFrom(address), 0u);
        auto& proving = tablet ? *tablet : newcomerTablet;
        trust(proving);
        greetAndProve(link, proving);
    }
    std::shared_ptr<platform::MemoryConnection> primary;
    TabletIdentity primaryTablet{"E0000000-0000-4000-8000-000000000001", "主 iPad"};
    TabletIdentity newcomerTablet{"E0000000-0000-4000-8000-000000000002", "新来的 iPad"};
};

TEST_F(WaitingDoorTest, EveryNewcomerWaitsWhateverHoldsTheSlotsAndNobodyGivesWayBeforeAProof) {
    bothSlotsHeld(true, true);
    auto a = waitFrom("192.168.1.30");
    auto b = waitFrom("192.168.1.31");
    auto c = waitFrom("192.168.1.30");
    EXPECT_EQ(hub->waitingLinks().size(), 3u) << "no single candidate place";
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_TRUE(logged("[配对] 槽位都有人 ⇒ 先让新来的（192.168.1.30）在等候区表明身份"));
}

// A waiting tablet reaches nobody: not the dispatcher, not the pairing side, not the second
// slot, whatever it proved; the slots' tablets are untouched.
TEST_F(WaitingDoorTest, AWaitingTabletReachesNeitherTheSlotsNorThePairingSide) {
    bothSlotsHeld(false, true);
    const auto dispatcher = MacInboundDispatcher::install(hub);
    tabletSends(*primary, LumaroMessage::keyEvent({0x04, KeyAction::down}));
    ASSERT_EQ(fakes.journal.count("keyboard.handle(4,1)"), 1u) << "the primary's tablet is heard";
    TabletIdentity stranger("E0000000-0000-4000-8000-000000000004", "陌生的 iPad");
    auto link = waitFrom("192.168.1.30");
    fakes.journal.clear();
    greetAndProve(*link, stranger);
    ASSERT_EQ(waitingProof("192.168.1.30"), WaitingLinks::WaitingProof::unpairedKey);
    tabletSends(*link, LumaroMessage::pairingApply(stranger.apply({1, 2})));
    tabletSends(*link, LumaroMessage::keyEvent({0x05, KeyAction::down}));
    EXPECT_TRUE(received(*link).empty()) << "nobody answers it";
    for (const auto& e : fakes.journal.entries()) ADD_FAILURE() << "a service heard of it: " << e;
    EXPECT_FALSE(hub->secondaryDevice().get()) << "the hub hears of no waiting link";
    EXPECT_FALSE(link->peerEnded());
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
}

TEST_F(WaitingDoorTest, AProvenPairedNewcomerTakesTheUnpairedSecondSlotOnItsOwnLink) {
    bothSlotsHeld(false, true);
    auto newcomer = waitFrom("192.168.1.30");
    provesAPairedKey(*newcomer, "192.168.1.30");
    // The holder goes at once, told why (it proved a key of its own), and the newcomer is in.
    EXPECT_EQ(fakes.journal.count("secondary.close(让位给已配对的设备)"), 1u);
    ASSERT_EQ(fakes.secondary->sent.size(), 1u);
    EXPECT_EQ(fakes.secondary->sent[0].as<SessionTermination>()->reason,
              SessionTerminationReason::replacedByOtherClient);
    EXPECT_EQ(fakes.journal.count("secondary.takeIn(192.168.1.30)"), 1u);
    EXPECT_EQ(waitingFrom("192.168.1.30"), 0u) << "it left the room";
    EXPECT_FALSE(newcomer->peerEnded()) << "served on the link it proved itself on";
    EXPECT_EQ(fakes.secondary->provenKeyValue, std::optional(newcomerTablet.fingerprint()));
    EXPECT_FALSE(primary->peerEnded());
    // No slot is kept for an address: another tablet dialling now waits to prove, as anyone.
    auto other = waitFrom("192.168.1.40");
    EXPECT_FALSE(logged("空出的槽位留给"));
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
}

TEST_F(WaitingDoorTest, AProvenPairedNewcomerTakesTheUnpairedPrimaryWhoIsToldWhy) {
    bothSlotsHeld(true);
    auto newcomer = waitFrom("192.168.1.30");
    // The pairing side opens the gate for the proof it is told of on the primary's engine.
    fakes.pairing->onProof = [this](std::string_view verdict) {
        if (verdict == "proofGood") fakes.pairing->allows = true;
    };
    provesAPairedKey(*newcomer, "192.168.1.30");
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
    const auto got = received(*primary);
    ASSERT_EQ(countKind(got, LumaroMessage::Kind::sessionTerminated), 1u);
    EXPECT_EQ(got.back().as<SessionTermination>()->reason, SessionTerminationReason::replacedByOtherClient);
    // Served on the link it proved itself on: the primary's engine took its greeting and proof,
    // and it hears what a primary hears when its link comes up.
    EXPECT_FALSE(newcomer->peerEnded());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.30");
    EXPECT_EQ(fakes.journal.count("pairing.verdict(greeted,0)"), 1u);
    EXPECT_EQ(fakes.journal.count("pairing.verdict(proofGood,0)"), 1u);
    EXPECT_EQ(countKind(received(*newcomer), LumaroMessage::Kind::frontmostApp), 1u);
    executor.advance(0.16);
    EXPECT_TRUE(primary->peerEnded());
    EXPECT_FALSE(newcomer->peerEnded());
    // No slot is kept for an address: another tablet dialling now waits to prove.
    waitFrom("192.168.1.40");
}

// What the tablet writes right behind its proof in the room, and while its link moves, is judged
// in its order by the place it moved to: none of it is lost to the room.
TEST_F(WaitingDoorTest, WhatATabletWritesBehindItsProofInTheRoomReachesItsNewPlace) {
    bothSlotsHeld(true);
    const auto dispatcher = MacInboundDispatcher::install(hub);
    fakes.pairing->onProof = [this](std::string_view verdict) {
        if (verdict == "proofGood") fakes.pairing->allows = true;
    };
    auto newcomer = waitFrom("192.168.1.30");
    trust(newcomerTablet);
    // The proof and two keys in one write: the keys wait behind the proof in the room's link.
    const auto mine = greet(*newcomer, newcomerTablet);
    platform::Bytes bytes;
    MessageCodec::encode(LumaroMessage::identityProof(newcomerTablet.proofOver(mine.nonce)), bytes);
    MessageCodec::encode(LumaroMessage::keyEvent({0x04, KeyAction::down}), bytes);
    MessageCodec::encode(LumaroMessage::keyEvent({0x05, KeyAction::down}), bytes);
    newcomer->write(bytes);
    executor.runUntilIdle();
    ASSERT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.30");
    tabletSends(*newcomer, LumaroMessage::keyEvent({0x06, KeyAction::down}));
    std::vector<std::string> keys;
    for (const auto& e : fakes.journal.entries()) {
        if (e.rfind("keyboard.handle", 0) == 0) keys.push_back(e);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"keyboard.handle(4,1)", "keyboard.handle(5,1)", "keyboard.handle(6,1)"}));
}

// A slot that comes free is given to a waiting link that proved a key (a paired one first, else
// the oldest stranger), on the link it waits on; one that proved nothing waits on.
TEST_F(WaitingDoorTest, ASlotThatFreesIsGivenToAWaitingLinkThatProvedAKey) {
    bothSlotsHeld(false);
    using Proof = WaitingLinks::WaitingProof;
    auto unproven = waitFrom("192.168.1.30");
    auto stranger = waitFrom("192.168.1.31");
    TabletIdentity strangerTablet("E0000000-0000-4000-8000-000000000003", "陌生的 iPad");
    greetAndProve(*stranger, strangerTablet);
    EXPECT_EQ(waitingProof("192.168.1.31"), Proof::unpairedKey);
    auto paired = waitFrom("192.168.1.32");
    trust(newcomerTablet);
    // The second slot's tablet leaves as that one's proof is taken: the paired key takes the
    // primary from its unpaired holder, and the freed second slot goes to the stranger that
    // proved a key of its own.
    greetAndSendProof(*paired, newcomerTablet);
    executor.mainQueue().async([this] {
        fakes.secondary->attachedAtValue.reset();
        hub->noteSecondaryDisconnected();
    });
    executor.runUntilIdle();
    EXPECT_EQ(waitingFrom("192.168.1.32"), 0u) << "it left the room";
    EXPECT_FALSE(paired->peerEnded()) << "served on the link it waited on";
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.32");
    EXPECT_EQ(countKind(received(*primary), LumaroMessage::Kind::sessionTerminated), 1u);
    EXPECT_TRUE(logged("[配对] 槽位空出来了 ⇒ 交给等候区里已证明身份的设备（192.168.1.31）"));
    EXPECT_EQ(fakes.journal.count("secondary.takeIn(192.168.1.31)"), 1u);
    EXPECT_EQ(waitingFrom("192.168.1.31"), 0u) << "it left the room";
    EXPECT_FALSE(stranger->peerEnded());
    EXPECT_EQ(fakes.secondary->provenKeyValue, std::optional(strangerTablet.fingerprint()));
    EXPECT_FALSE(unproven->peerEnded()) << "it proved nothing: it waits on";
    EXPECT_NE(waitingFrom("192.168.1.30"), 0u);
}

TEST_F(WaitingDoorTest, TwoPairedTabletsKeepAThirdOut) {
    bothSlotsHeld(true, true);
    auto newcomer = waitFrom("192.168.1.30");
    provesAPairedKey(*newcomer, "192.168.1.30");
    EXPECT_TRUE(logged("已配对的设备（192.168.1.30）证明了身份，但两个槽位此刻都有人要用 ⇒ 请它稍后重连"));
    EXPECT_TRUE(newcomer->peerEnded());
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
}

// A tablet that proved a paired key on the primary keeps its session against a connection
// from its own address that has proven nothing; that redial replaces it once it proved the
// same key (and the old link hears why, as any replaced one does).
TEST_F(WaitingDoorTest, TheTabletsOwnAddressEndsItsSessionOnlyWithTheSameKey) {
    bothSlotsHeld(false, true);
    const auto oldLink = hub->primaryConnection();
    // The tablet pings every second while its own address dials in silently.
    const auto idle = [&](double seconds) {
        for (double t = 0; t < seconds; t += 0.5) {
            tabletSends(*primary, LumaroMessage::ping(1));
            executor.advance(0.5);
        }
    };
    idle(3.5);
    auto silent1 = waitFrom("192.168.1.10");
    idle(3.5);
    auto silent2 = waitFrom("192.168.1.10");
    idle(SlotRanking::waitingDeadline);
    EXPECT_TRUE(silent1->peerEnded() && silent2->peerEnded()) << "closed at their address's deadline";
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_EQ(countKind(received(*primary), LumaroMessage::Kind::sessionTerminated), 0u);
    EXPECT_EQ(hub->primaryConnection(), oldLink);

    // Once it has been quiet, a redial that proves the primary's own key replaces the session on
    // that very link, and the old link hears why.
    idle(SlotRanking::waitingDeadline);
    auto redial = waitFrom("192.168.1.10");
    provesAPairedKey(*redial, "192.168.1.10", &primaryTablet);
    EXPECT_FALSE(redial->peerEnded());
    EXPECT_NE(hub->primaryConnection(), oldLink);
    EXPECT_EQ(countKind(received(*primary), LumaroMessage::Kind::sessionTerminated), 1u);
    EXPECT_TRUE(logged("[配对] 新 iPad 接入 ⇒ 旧对端"));
    executor.advance(0.16);
    EXPECT_TRUE(primary->peerEnded());
    EXPECT_FALSE(redial->peerEnded());
}

TEST_F(WaitingDoorTest, AWaitingAddressIsClosedAtItsDeadlineHoweverOftenItRedials) {
    bothSlotsHeld(false);
    std::vector<std::shared_ptr<platform::MemoryConnection>> young;
    for (int i = 0; i < 3; ++i) {
        young.push_back(waitFrom("192.168.1.66"));
        executor.advance(1.5);
        tabletSends(*primary, LumaroMessage::ping(1));
    }
    executor.advance(SlotRanking::waitingDeadline - 4.5 + 0.01);
    for (const auto& link : young) EXPECT_TRUE(link->peerEnded());
    EXPECT_EQ(waitingFrom("192.168.1.66"), 0u) << "all three left the room";
    // Its redials are refused until it has been quiet as long again; another address waits.
    auto refused = dial("192.168.1.66");
    EXPECT_TRUE(refused->peerEnded());
    EXPECT_TRUE(logged("[配对] ⛔️ 两个槽位都满了（192.168.1.66）"));
    waitFrom("192.168.1.30");
    EXPECT_EQ(fakes.journal.count("secondary.evict"), 0u);
}

// Refusals at the door are one line a second at most, with a count of those left out.
TEST_F(WaitingDoorTest, RefusalsAtTheDoorAreThrottledWithACount) {
    roomTakesNobody = true;
    bothSlotsHeld(false);
    for (int i = 0; i < 50; ++i) {
        auto refused = dial("192.168.1." + std::to_string(100 + i));
        EXPECT_TRUE(refused->peerEnded());
    }
    EXPECT_EQ(loggedCount("两个槽位都满了"), 1u);
    executor.advance(1.0);
    tabletSends(*primary, LumaroMessage::ping(1));
    dial("192.168.1.200");
    EXPECT_EQ(loggedCount("两个槽位都满了"), 2u);
    EXPECT_TRUE(
        logged("两个槽位都满了（192.168.1.200），主连接 0s 前还有上行 ⇒ "
               "保留现状、静默取消这条（不再互踢）；此前另有 49 个连接的处理未逐条记录"));
}

// The primary slot has a hello deadline like the second: a link that greeted but proved no
// identity 15 s after it came up is closed; a proven one (or one the pairing side let in) keeps
// it, also when the deadline finds it between its next greeting and that greeting's proof. One
// that never greeted is an old client, which the pairing side's policy judges: it stays.
TEST_F(AcceptTest, APrimaryThatGreetedWithoutAProvenIdentityIsClosedAfterFifteenSeconds) {
    struct Row {
        const char* what;
        bool settled;
        bool provedOnLink;
        bool greets;
        bool closed;
    };
    TabletIdentity stranger("F0000000-0000-4000-8000-000000000066", "陌生人");
    for (const Row row :
         {Row{"greeted, never proved", false, false, true, true}, Row{"proved", true, true, true, false},
          Row{"proved once, greeting again", false, true, true, false},
          Row{"never greeted", false, false, false, false}}) {
        SCOPED_TRACE(row.what);
        startHub();
        fakes.pairing->proved = row.settled;
        fakes.pairing->linkProved = row.provedOnLink;
        auto tablet = dial("192.168.1.10");
        if (row.greets) tabletSends(*tablet, LumaroMessage::identityHello(stranger.hello()));
        executor.advance(::kHelloDeadline - 0.1);
        tabletSends(*tablet, LumaroMessage::ping(1));
        EXPECT_FALSE(tablet->peerEnded());
        executor.advance(0.2);
        EXPECT_EQ(tablet->peerEnded(), row.closed);
        EXPECT_EQ(static_cast<bool>(hub->primaryConnection()), !row.closed);
        EXPECT_EQ(logged("[配对] ⚠️ 主连接 15s 内没表明身份 ⇒ 断开（可能是旧版 App）"),
                  row.closed);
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

namespace {

// The door's faults, each as a stranger on the same network would cause it.
class DoorFaultTest : public HubFixture {
protected:
    // A paired tablet in the primary slot (192.168.1.10, it just spoke) and another in the
    // second (192.168.1.20); gives the primary's tablet end.
    std::shared_ptr<platform::MemoryConnection> bothSlotsPaired() {
        startHub();
        fakes.pairing->allows = true;
        fakes.pairing->fingerprint = "PRIMARY";
        trust(secondTablet);
        auto primary = dial("192.168.1.10");
        tabletSends(*primary, LumaroMessage::ping(1));
        fakes.secondary->outcome = Outcome::occupied;
        fakes.secondary->attachedAddress = "192.168.1.20";
        fakes.secondary->attachedAtValue = hub->clock().uptime();
        fakes.secondary->verified = true;
        fakes.secondary->trusted = true;
        fakes.secondary->provenKeyValue = secondTablet.fingerprint();
        return primary;
    }
    TabletIdentity secondTablet{"F0000000-0000-4000-8000-000000000002", "第二台 iPad"};
};

// A silent socket that redials its own address every 12 s is an old client: it is not closed
// for never greeting, but it does not keep the primary from a paired tablet that proves itself.
TEST_F(DoorFaultTest, AHolderThatNeverGreetsGivesWayToAPairedProof) {
    startHub();
    fakes.pairing->proved = false;
    fakes.pairing->linkProved = false;
    auto first = dial("192.168.1.66");
    executor.advance(12.0);
    auto again = dial("192.168.1.66");
    EXPECT_TRUE(first->peerEnded()) << "a socket that said nothing gives way to its redial";
    ASSERT_TRUE(hub->primaryConnection());
    executor.advance(::kHelloDeadline - 12.0 + 0.1);
    EXPECT_FALSE(again->peerEnded());
    EXPECT_FALSE(logged("[配对] ⚠️ 主连接 15s 内没表明身份"));
    TabletIdentity tablet("F0000000-0000-4000-8000-000000000010", "小林的 iPad");
    trust(tablet);
    auto own = dial("192.168.1.10");
    ASSERT_NE(waitingFrom("192.168.1.10"), 0u);
    greetAndProve(*own, tablet);
    EXPECT_TRUE(again->peerEnded());
    EXPECT_EQ(countKind(received(*again), LumaroMessage::Kind::sessionTerminated), 0u) << "it never said a word";
    // Where its proof only keeps it the place, it redials into it.
    if (own->peerEnded()) own = dial("192.168.1.10");
    EXPECT_FALSE(own->peerEnded());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
}

// A redial of the primary's address does not replace a holder that began its greeting: it
// waits in the room, where only a proof gives it the place.
TEST_F(DoorFaultTest, ARedialDoesNotReplaceAHolderThatHasGreeted) {
    startHub();
    fakes.pairing->proved = false;
    auto tablet = dial("192.168.1.10");
    TabletIdentity stranger("F0000000-0000-4000-8000-000000000066", "陌生人");
    tabletSends(*tablet, LumaroMessage::identityHello(stranger.hello()));
    tabletSends(*tablet, LumaroMessage::ping(1));
    const auto held = hub->primaryConnection();
    for (int i = 0; i < 20; ++i) dial("192.168.1.10");
    EXPECT_EQ(hub->primaryConnection(), held);
    EXPECT_FALSE(tablet->peerEnded());
    EXPECT_NE(waitingFrom("192.168.1.10"), 0u);
}

// The second slot's own tablet dialling again while the primary has been quiet for 7 s takes
// its place in the second slot (through a proof), never the primary.
TEST_F(DoorFaultTest, ThePairedSecondTabletsRedialNeverTakesThePrimary) {
    auto primary = bothSlotsPaired();
    executor.advance(7.0);
    auto redial = dial("192.168.1.20");
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
    EXPECT_FALSE(primary->peerEnded());
    EXPECT_FALSE(redial->peerEnded());
    ASSERT_NE(waitingFrom("192.168.1.20"), 0u) << "it proves itself in the room";
    greetAndProve(*redial, secondTablet);
    EXPECT_EQ(fakes.journal.count("secondary.evict(sessionTerminated,让位给已配对的设备)"), 0u)
        << "its own older link is not told to stay away";
    fakes.secondary->outcome = Outcome::attached;
    auto back = dial("192.168.1.20");
    EXPECT_FALSE(back->peerEnded());
    EXPECT_EQ(fakes.journal.count("secondary.close(被同一台设备的新连接接替)"), 1u);
    EXPECT_EQ(fakes.secondary->attachAddresses.back(), "192.168.1.20");
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.10");
}

// A paired tablet that proved itself in the second slot while a link that proved nothing (or an
// unpaired key) holds the primary is moved to the primary by its slot, link and proof together
// (the loopback test follows the move through the real slot); a slot that cannot hand its
// session over keeps it, and nothing else changes.
TEST_F(DoorFaultTest, AProvenPairedTabletInTheSecondSlotIsMovedToThePrimaryFromAStranger) {
    startHub();
    fakes.pairing->proved = true;  // a key, but not a paired one
    auto stranger = dial("192.168.1.66");
    tabletSends(*stranger, LumaroMessage::ping(1));
    fakes.secondary->attachedAddress = "192.168.1.10";
    fakes.secondary->attachedAtValue = hub->clock().uptime();
    fakes.secondary->readyForTransfer = true;
    fakes.secondary->provenKeyValue = "TABLET";
    MacSecondaryPeerSeam::DeviceInfo card;
    card.fingerprint = "TABLET";
    hub->noteSecondaryConnected(card);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("secondary.moveOut"), 1u);
    EXPECT_EQ(fakes.journal.count("secondary.close"), 0u);
    EXPECT_EQ(countKind(received(*stranger), LumaroMessage::Kind::sessionTerminated), 0u);
    EXPECT_FALSE(stranger->peerEnded());
    EXPECT_EQ(hub->linkSnapshot().currentPeerAddress, "192.168.1.66");
    // No slot is kept for an address: a redial from it waits to prove itself, as anyone.
    auto redial = dial("192.168.1.10");
    EXPECT_FALSE(redial->peerEnded());
    EXPECT_FALSE(logged("空出的槽位留给"));
}

// A paired primary silent for 6.5 s that gives way to a waiting tablet's proof is cancelled
// silently, as a zombie: the reason that stops its tablet's own redial is not sent, and the
// line does not call it unpaired.
TEST_F(DoorFaultTest, ASilentPairedPrimaryGivesWayWithoutBeingToldNotToComeBack) {
    auto primary = bothSlotsPaired();
    executor.advance(2.0);
    auto newcomer = dial("192.168.1.30");
    ASSERT_NE(waitingFrom("192.168.1.30"), 0u);
    executor.advance(4.5);
    received(*primary);
    TabletIdentity newcomerTablet("F0000000-0000-4000-8000-000000000003", "新来的 iPad");
    trust(newcomerTablet);
    greetAndProve(*newcomer, newcomerTablet);
    EXPECT_TRUE(primary->peerEnded());
    EXPECT_EQ(countKind(received(*primary), LumaroMessage::Kind::sessionTerminated), 0u);
    EXPECT_TRUE(logged("[配对] 旧连接已 6s 无上行 ⇒ 判定僵尸，静默拆线"));
    EXPECT_FALSE(logged("主连接上未配对的设备让位"));
}

}  // namespace
