/*
 * Drives the hub over in-memory connections on a hand-moved clock and checks how it judges whether
 * the tablet is still there. A test starts the hub, dials a link, pushes messages in from the
 * tablet's end and then advances the executor, which runs the hub's one-second ticks. Results are
 * read from three places: the messages that reached the tablet's end, the log lines, and the
 * journal in which the fake services record their calls. Silence is measured from the last message
 * of the peer, so the order of sending and advancing decides each outcome.
 */
#include <gtest/gtest.h>

#include "net/HubFixture.h"

namespace {

using Kind = LumaroMessage::Kind;

class LivenessTest : public HubFixture {
protected:
    // A primary tablet that has pinged once, at the current time.
    std::shared_ptr<platform::MemoryConnection> pingingTablet() {
        startHub();
        auto tablet = dial("192.168.1.10");
        tabletSends(*tablet, LumaroMessage::ping(7));
        // Takes the pong out, so a test that counts messages later sees only what the hub sent
        // after this point.
        received(*tablet);
        fakes.journal.clear();
        return tablet;
    }
};

TEST_F(LivenessTest, PingIsAnsweredWithPongOnEveryLiveLink) {
    startHub();
    fakes.multipeer->connected = true;
    auto tablet = dial("192.168.1.10");
    // The test keeps one end of the pair as the tablet and hands the other to the hub through the
    // dialer; the hub takes it up once its queues run.
    auto [usb, usbHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(usbHubEnd);
    executor.runUntilIdle();
    tabletSends(*usb, LumaroMessage::requestFrontmostApp());  // makes the tunnel fresh
    executor.advance(1.0);

    tabletSends(*tablet, LumaroMessage::ping(7));
    const auto got = received(*tablet);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], LumaroMessage::pong(7));
    EXPECT_EQ(received(*usb), std::vector<LumaroMessage>{LumaroMessage::pong(7)});
    ASSERT_EQ(fakes.multipeer->sent.size(), 1u);
    // Four length bytes, most significant first, say that 5 bytes follow: the kind byte 17 of a
    // pong and the sequence number 7 in four bytes.
    EXPECT_EQ(fakes.multipeer->sent[0].frame, (platform::Bytes{0, 0, 0, 5, 17, 0, 0, 0, 7}));
    EXPECT_TRUE(fakes.multipeer->sent[0].reliable);
    EXPECT_TRUE(hub->linkSnapshot().sawHeartbeat);
}

TEST_F(LivenessTest, OtherMessagesStampActivityAndGoToTheDispatcher) {
    startHub();
    std::vector<std::pair<Kind, MacServerManager::InboundTransport>> seen;
    hub->setInboundHandler([&](const LumaroMessage& m, bool, MacServerManager::InboundTransport via, const SlotRole&) {
        seen.push_back({m.kind(), via});
    });
    auto tablet = dial("192.168.1.10");
    executor.advance(5.0);
    tabletSends(*tablet, LumaroMessage::keyEvent({4, KeyEvent::Action::down}));
    tabletSends(*tablet, LumaroMessage::pong(99));
    ASSERT_EQ(seen.size(), 1u) << "pings and pongs stay in the hub";
    EXPECT_EQ(seen[0].first, Kind::keyEvent);
    EXPECT_EQ(seen[0].second, MacServerManager::InboundTransport::tcp);
    // The stamp equals the present time, not the time of the dial 5 s earlier, so it came from the
    // messages.
    EXPECT_EQ(hub->linkSnapshot().lastPeerActivityAt, clock.uptime());
    // Only a ping counts as a heartbeat here: neither the key event nor the pong sets the flag.
    EXPECT_FALSE(hub->linkSnapshot().sawHeartbeat);
}

TEST_F(LivenessTest, PongsFillTheRoundTripSamples) {
    auto tablet = pingingTablet();
    executor.advance(4.0);  // suspicion: the hub probes
    const auto probes = received(*tablet);
    ASSERT_EQ(countKind(probes, Kind::ping), 1u);
    // The hub matches a pong to its probe by sequence number, so the answer must carry the number
    // of the probe just read.
    const uint32_t seq = *probes.back().as<uint32_t>();
    executor.advance(0.5);
    tabletSends(*tablet, LumaroMessage::pong(seq));
    tabletSends(*tablet, LumaroMessage::pong(seq + 100));  // unknown: nothing
    const auto samples = hub->takePingRTTMillis();
    ASSERT_EQ(samples.size(), 1u);
    // The probe left at 4.0 s and its pong came at 4.5 s on the test clock, which gives 500 ms.
    EXPECT_NEAR(samples[0], 500.0, 1e-6);
    // Taking the samples empties the list, so each sample is handed out once.
    EXPECT_TRUE(hub->takePingRTTMillis().empty());
}

TEST_F(LivenessTest, SilenceIsProbedFromThreeSecondsAndDroppedAfterEight) {
    auto tablet = pingingTablet();
    const double start = clock.uptime();
    // The comparison is strict: the tick at exactly 3.0 s raises no suspicion, the one at 4.0 s
    // does.
    executor.advance(3.0);
    EXPECT_FALSE(logged("[链路] 静默")) << "3.0 s is still fresh";
    executor.advance(1.0);
    EXPECT_EQ(loggedCount("[链路] 静默 4.0s（探测阈值 3.0s）→ 先主动 ping 探测，暂不断开（宽限到 8.0s）"), 1u);
    executor.advance(4.0);  // ticks at 5, 6, 7 and 8 s of silence
    EXPECT_EQ(loggedCount("[链路] 静默 "), 1u) << "one suspicion line";
    const auto probes = received(*tablet);
    // The ticks at 4, 5, 6, 7 and 8 s each send one, while the log line is written just at the
    // first.
    EXPECT_EQ(countKind(probes, Kind::ping), 5u) << "a ping on every suspicious tick";
    EXPECT_TRUE(hub->primaryConnection()) << "8.0 s is not yet more than 8 s";
    EXPECT_EQ(releaseCount(), 0u);

    executor.advance(1.0);
    EXPECT_TRUE(
        logged("[链路] 心跳超时 9.0s（探测阈值 3.0s / 硬阈值 8.0s，已探测过但无回应）→ 判定对端已断开，"
               "丢弃这条 TCP 连接（监听器仍在，等 iPad 重连）"));
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
    const auto entries = fakes.journal.entries();
    ASSERT_GE(entries.size(), 5u);
    // Only the first five entries are compared, as the loss path may record further calls after
    // the release of held input.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 5), kReleaseCalls);
    // The drop stamps the activity time itself, so the next silence is counted from the drop and
    // not from the last real message.
    EXPECT_EQ(hub->linkSnapshot().lastPeerActivityAt, start + 9.0);
    EXPECT_TRUE(network.lastListener()->port()) << "the listener stays up";
}

TEST_F(LivenessTest, AnAnswerWithinTheGraceEndsTheSuspicion) {
    auto tablet = pingingTablet();
    executor.advance(5.0);
    ASSERT_TRUE(hub->linkSnapshot().livenessSuspectAt);
    // Suspicion began at 4 s and this pong arrives at 5 s. The tick at 6 s then finds 1.0 s of
    // silence, which is the figure in the log line below.
    tabletSends(*tablet, LumaroMessage::pong(1));
    executor.advance(1.0);
    EXPECT_TRUE(logged("[链路] 静默结束（1.0s 内有对端消息）→ 探测得到回应，这条连接是好的，取消怀疑"));
    EXPECT_FALSE(hub->linkSnapshot().livenessSuspectAt);
    // Counted from the pong at 5 s, the hub suspects again at 9 s and drops the link at 14 s, well
    // inside these 20 s.
    executor.advance(20.0);
    EXPECT_TRUE(logged("心跳超时")) << "silence again drops it in the end";
}

TEST_F(LivenessTest, ATabletThatNeverPingedIsNeverDroppedForSilence) {
    startHub();
    auto tablet = dial("192.168.1.10");
    // Far beyond the 8 s limit, yet silence counts only against a peer that has pinged before.
    executor.advance(120.0);
    EXPECT_TRUE(hub->primaryConnection());
    EXPECT_FALSE(logged("[链路] 静默"));
    EXPECT_EQ(releaseCount(), 0u);
}

TEST_F(LivenessTest, ALateFirstTickDropsWithoutHavingSuspected) {
    auto tablet = pingingTablet();
    // Moves the clock without running the ticks, so the first tick to run already sees 9.5 s. That
    // is past the hard limit, and the link is dropped with no probe before it.
    clock.advance(9.5);  // the main queue was busy: no tick ran meanwhile
    executor.runUntilIdle();
    EXPECT_TRUE(logged("[链路] 心跳超时 9.5s（探测阈值 3.0s / 硬阈值 8.0s，未曾进入怀疑期）"));
    EXPECT_FALSE(hub->primaryConnection());
}

TEST_F(LivenessTest, PeerToPeerOnlySilenceRunsTheLossPathAboutEveryNineSeconds) {
    startHub();
    fakes.multipeer->connected = true;
    hub->updateStateFromMultipeer(::ConnectionState::connected());
    hub->process(LumaroMessage::ping(1), false, MacServerManager::InboundTransport::multipeer);
    // Each loss restarts the count, so the path runs at 9, 18 and 27 s: three times in 30 s.
    executor.advance(30.0);
    EXPECT_EQ(loggedCount("[链路] 心跳超时"), 3u);
    EXPECT_EQ(releaseCount(), 3u);
    // The peer-to-peer link still reports itself connected, so the loss path does not change the
    // state.
    EXPECT_EQ(hubState(), ::ConnectionState::connected());
}

TEST_F(LivenessTest, StateIsConnectedOnlyWhileSomeLinkReachesTheTablet) {
    startHub();
    executor.advance(1.0);
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
    fakes.multipeer->connected = true;
    hub->updateStateFromMultipeer(::ConnectionState::connected());
    EXPECT_EQ(hubState(), ::ConnectionState::connected());
    EXPECT_EQ(fakes.journal.entries(), (std::vector<std::string>{"pairing.linkReplaced(1)", "pairing.connected(蓝牙)",
                                                                 "audio.peerBecameReachable"}))
        << "a peer that joins starts unproven";
    EXPECT_TRUE(hub->hasAnyControlChannel());
    fakes.multipeer->connected = false;
    // Setting the fake's flag tells the hub nothing by itself; the test has to deliver the change
    // of state as well.
    hub->updateStateFromMultipeer(::ConnectionState::disconnected());
    EXPECT_EQ(hubState(), ::ConnectionState::disconnected());
    EXPECT_EQ(fakes.journal.count("pairing.disconnected"), 1u);
    EXPECT_FALSE(hub->hasAnyControlChannel());
}

TEST_F(LivenessTest, TransportLabelPrefersFreshLinks) {
    startHub();
    EXPECT_EQ(hub->currentTransportLabel(), "");
    fakes.multipeer->connected = true;
    EXPECT_EQ(hub->currentTransportLabel(), "蓝牙");
    auto tablet = dial("192.168.1.10");
    EXPECT_EQ(hub->currentTransportLabel(), "Wi-Fi") << "without freshness Wi-Fi comes first";
    hub->process(LumaroMessage::ping(1), false, MacServerManager::InboundTransport::multipeer);
    EXPECT_EQ(hub->currentTransportLabel(), "蓝牙") << "only the peer-to-peer link is fresh";
    tabletSends(*tablet, LumaroMessage::requestFrontmostApp());
    EXPECT_EQ(hub->currentTransportLabel(), "Wi-Fi");
    auto [usb, usbHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(usbHubEnd);
    executor.runUntilIdle();
    tabletSends(*usb, LumaroMessage::requestFrontmostApp());
    // All three links are fresh now and no time has passed, so this shows the order among equals:
    // USB, then Wi-Fi, then peer-to-peer.
    EXPECT_EQ(hub->currentTransportLabel(), "USB");
}

TEST_F(LivenessTest, TerminateSessionTellsEveryLinkThenClosesTCPAndPeerToPeer) {
    startHub();
    fakes.multipeer->connected = true;
    // Lets the second slot accept whatever message it is offered; the count of 1 further down
    // depends on it.
    fakes.secondary->filter = [](const LumaroMessage&) { return true; };
    auto tablet = dial("192.168.1.10");
    auto [usb, usbHubEnd] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(usbHubEnd);
    executor.runUntilIdle();
    tabletSends(*usb, LumaroMessage::requestFrontmostApp());
    received(*tablet);
    fakes.journal.clear();

    hub->terminateSession(SessionTerminationReason::trustRevoked, "已撤销信任");
    EXPECT_TRUE(logged("[配对] 主动结束会话：trustRevoked（已撤销信任）"));
    EXPECT_EQ(countKind(received(*tablet), Kind::sessionTerminated), 1u);
    EXPECT_EQ(countKind(received(*usb), Kind::sessionTerminated), 1u);
    EXPECT_EQ(fakes.multipeer->sent.size(), 1u);
    EXPECT_EQ(fakes.secondary->sent.size(), 1u) << "the slot's own filter decides";
    // The close is delayed so that the message can still reach the tablet; by 0.16 s it has
    // happened.
    EXPECT_FALSE(tablet->peerEnded());
    executor.advance(0.16);
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_EQ(fakes.journal.count("multipeer.disconnectPeers"), 1u);
    EXPECT_FALSE(usb->peerEnded()) << "the tunnel stays";
    EXPECT_EQ(fakes.journal.count("secondary.close(Mac 端退出)"), 0u);
    EXPECT_EQ(releaseCount(), 1u) << "the hub closed the primary link: held input goes";
}

TEST_F(LivenessTest, HostQuittingIsAnnouncedOnlyToAReachableTablet) {
    startHub();
    hub->announceHostQuitting();
    EXPECT_FALSE(logged("退出前告知对端"));
    EXPECT_TRUE(sleeps.empty()) << "nothing to wait for";
    auto tablet = dial("192.168.1.10");
    hub->announceHostQuitting();
    // The hub pauses after sending so the message can leave before the process ends; the fake
    // sleep records the length and the test does not wait.
    EXPECT_EQ(sleeps, std::vector<double>{0.05}) << "the pause goes through the injected sleep";
    const auto got = received(*tablet);
    ASSERT_EQ(got.size(), 1u);
    const auto& end = *got[0].as<SessionTermination>();
    EXPECT_EQ(end.reason, SessionTerminationReason::hostQuitting);
    EXPECT_EQ(end.message, "Mac 端正在退出");
    EXPECT_TRUE(logged("[配对] 退出前告知对端：hostQuitting（不禁止自动重连）"));
}

}  // namespace
