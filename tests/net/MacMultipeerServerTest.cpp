/*
 * Exercises MacMultipeerServer on a simulated peer network, first against a hub that only records
 * calls, then behind a real MacServerManager. Tests play the remote side by hand: an invitation
 * goes in through the advertiser, while state reports and raw bytes go in through the session.
 * Results are read back from the recorded hub calls, the session's list of sends, and the log.
 * Time is virtual, so queued work and timers run only when a test drives the executor. The rule
 * behind most cases is that the first connected peer carries the link and the next one takes over
 * when it leaves.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/protocol/MessageCodec.h"
#include "net/HubFixture.h"
#include "net/MacMultipeerServer.h"
#include "platform/sim/SimPeerNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using M = LumaroMessage;
using platform::PeerID;
using platform::PeerSendMode;
using platform::PeerState;

// Releases and state updates share one list, so a test can compare their order as well as their
// number. Decoded messages are kept apart in their own list, so their order relative to those
// calls is not recorded.
struct RecordingMultipeerHub final : MultipeerHubSeam {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<LumaroMessage> messages;
    void process(const LumaroMessage& message, bool) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    void releaseTransientState() override {
        std::lock_guard lock(mutex);
        calls.push_back("release");
    }
    // Any state other than connected is written as "down". A live link whose first peer has just
    // changed reads "up+first".
    void updateState(const ConnectionState& state, bool firstPeerChanged) override {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(state.kind() == ConnectionState::Case::connected ? "up" : "down") +
                        (firstPeerChanged ? "+first" : ""));
    }
};

class MacMultipeerServerTest : public ::testing::Test {
protected:
    // The debug flag is passed as a callback, so a test can turn it on after the server exists.
    // The hub is connected here, but starting the server is left to each test.
    MacMultipeerServerTest() {
        server = MacMultipeerServer::make({network, executor, std::string("Studio"), [this] { return debug; },
                                           [this](const std::string& line) { printed.push_back(line); }});
        server->connect(hub);
    }
    // This is the newest session, so after a rebuild it returns a different object. A test that
    // still needs the earlier one must keep its own pointer.
    std::shared_ptr<platform::SimPeerSession> session() { return network.lastSession(); }
    // Valid only once the server has started: before that the list of advertisers is empty and
    // back() has nothing to return.
    std::shared_ptr<platform::SimPeerAdvertiser> advertiser() { return network.advertisers().back(); }
    // A tablet joins through an invitation and the session reports it.
    PeerID join(const std::string& name) {
        const auto peer = network.makeRemotePeer(name);
        auto accepted = advertiser()->invite(peer, {0x01, 0x02});
        EXPECT_EQ(accepted, session());
        // The invitation by itself only hands back the session; the connected state has to be
        // reported separately.
        session()->report(peer, PeerState::connected);
        return peer;
    }
    std::vector<PeerID> targets() {
        std::vector<PeerID> out;
        for (const auto& s : session()->sent()) out.push_back(s.to);
        return out;
    }
    // Drains the executor before counting, because log lines may still be queued there. It counts
    // lines that contain the text, so two hits within one line add 1. Calling it also runs
    // whatever other work is due.
    size_t logCount(const std::string& part) {
        executor.runUntilIdle();
        std::lock_guard lock(logMutex);
        size_t n = 0;
        for (const auto& l : logLines) n += l.find(part) != std::string::npos;
        return n;
    }

    // Declaration order matters. The executor needs the clock, and the log's sink uses the mutex
    // and the line list, so those come first. The server is last and so is released first, while
    // the flag and the list its callbacks use still exist.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TempHome home;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    TestGestureLog gestureLog{home.path(), clock, executor,
                              [this](std::string_view line) {
                                  std::lock_guard lock(logMutex);
                                  logLines.emplace_back(line);
                              },
                              true};
    platform::SimPeerNetwork network;
    std::shared_ptr<RecordingMultipeerHub> hub = std::make_shared<RecordingMultipeerHub>();
    bool debug = false;
    std::vector<std::string> printed;
    std::shared_ptr<MacMultipeerServer> server;
};

TEST_F(MacMultipeerServerTest, StartsOnceAdvertisingTheServiceWithEncryptionRequired) {
    server->stop();  // before start: nothing
    EXPECT_TRUE(network.advertisers().empty());
    server->start();
    server->start();
    ASSERT_EQ(network.advertisers().size(), 1u);
    EXPECT_EQ(advertiser()->startCount(), 1);
    EXPECT_EQ(advertiser()->serviceType(), "lumaro-bt");
    EXPECT_TRUE(advertiser()->discoveryInfo().empty());
    EXPECT_EQ(advertiser()->me().displayName, "Studio");
    EXPECT_EQ(session()->encryption(), platform::PeerEncryption::required);
    EXPECT_FALSE(server->isPeerConnected());
    // No peer has joined, so the send has no target and is dropped rather than kept for later.
    server->send({1, 2, 3}, true);
    EXPECT_TRUE(session()->sent().empty());

    server->stop();
    EXPECT_EQ(advertiser()->stopCount(), 1);
    EXPECT_EQ(session()->disconnectCount(), 1);
    server->stop();
    EXPECT_EQ(advertiser()->stopCount(), 1);
}

TEST_F(MacMultipeerServerTest, PeerNameFallsBackToMac) {
    platform::SimPeerNetwork other;
    auto unnamed = MacMultipeerServer::make({other, executor, std::nullopt, [] { return false; }, {}});
    EXPECT_EQ(unnamed->myPeerID().displayName, "Mac");
}

TEST_F(MacMultipeerServerTest, SendsToTheFirstPeerThenToTheNextOnceItLeaves) {
    server->start();
    const auto first = join("A");
    const auto second = join("B");
    session()->report(first, PeerState::connected);  // listed once
    EXPECT_EQ(server->livePeersSnapshot().size(), 2u);
    server->send({1}, true);
    server->send({2}, false);
    session()->report(first, PeerState::notConnected);
    server->send({3}, true);
    EXPECT_EQ(targets(), (std::vector<PeerID>{first, first, second}));
    const auto sent = session()->sent();
    EXPECT_EQ(sent[0].mode, PeerSendMode::reliable);
    EXPECT_EQ(sent[1].mode, PeerSendMode::unreliable);
    EXPECT_EQ(logCount("Multipeer 通道变化：已连接（对端 A）"), 2u);
    EXPECT_EQ(logCount("Multipeer 通道变化：已断开（对端 —）"), 1u);
    // The list of live peers is 1 long after A, 2 after B, still 2 after A's repeated report, and
    // 1 after A leaves. Each size is therefore logged twice.
    EXPECT_EQ(logCount("Multipeer 对端快照：2 台"), 2u);
    EXPECT_EQ(logCount("Multipeer 对端快照：1 台"), 2u);
    // The link's peer changed only at the first join and when A left.
    EXPECT_EQ(hub->calls, (std::vector<std::string>{"up+first", "up", "up", "release", "up+first"}));
}

// Connecting alone tells the hub nothing. The failed attempt then gives a release and a "down",
// without "+first" because the link never had a first peer.
TEST_F(MacMultipeerServerTest, APeerThatNeverConnectedStillReleasesHeldInput) {
    server->start();
    debug = true;
    const auto stranger = network.makeRemotePeer("X");
    session()->report(stranger, PeerState::connecting);
    EXPECT_TRUE(hub->calls.empty());
    session()->report(stranger, PeerState::notConnected);
    EXPECT_EQ(hub->calls, (std::vector<std::string>{"release", "down"}));
    // A raw number outside the named states is accepted, and both the log and the debug print keep
    // the number.
    session()->report(stranger, 7);
    EXPECT_EQ(logCount("Multipeer 通道变化：未知(7)（对端 —）"), 1u);
    EXPECT_EQ(printed, (std::vector<std::string>{"[Lumaro][MC] peer X -> 1", "[Lumaro][MC] peer X -> 0",
                                                 "[Lumaro][MC] peer X -> 7"}));
}

TEST_F(MacMultipeerServerTest, DisconnectPeersRebuildsTheSessionOnlyWithPeers) {
    server->start();
    server->disconnectPeers();
    EXPECT_EQ(network.sessions().size(), 1u);
    EXPECT_EQ(session()->disconnectCount(), 0);
    EXPECT_EQ(logCount("重建会话"), 0u);

    // Kept because session() returns the replacement once the rebuild is done.
    const auto old = session();
    join("A");
    server->disconnectPeers();
    EXPECT_EQ(old->disconnectCount(), 1);
    ASSERT_EQ(network.sessions().size(), 2u);
    EXPECT_NE(session(), old);
    EXPECT_FALSE(server->isPeerConnected());
    EXPECT_EQ(logCount("Multipeer 通道：已断开并重建会话（对端会立刻收到断开）"), 1u);
    // Later invitations join the new session.
    EXPECT_EQ(advertiser()->invite(network.makeRemotePeer("B")), session());
}

TEST_F(MacMultipeerServerTest, EachPeerIsReassembledApartAndOnlyTheFirstPeerIsHeard) {
    server->start();
    const auto a = join("A");
    const auto b = join("B");
    const auto frame = MessageCodec::encode(M::keyEvent({0x04, KeyAction::down}));
    const auto ping = MessageCodec::encode(M::ping(9));
    // Split anywhere, even inside the length.
    session()->deliver({frame.begin(), frame.begin() + 2}, a);
    session()->deliver({frame.begin() + 2, frame.end() - 1}, a);
    EXPECT_TRUE(hub->messages.empty());
    session()->deliver(ping, b);  // not the link's peer: dropped
    session()->deliver(ping, b);
    // A's last byte completes its frame even though two pings from B arrived in between, so B's
    // bytes never entered A's buffer.
    session()->deliver({frame.end() - 1, frame.end()}, a);
    EXPECT_EQ(hub->messages, std::vector<LumaroMessage>{M::keyEvent({0x04, KeyAction::down})});
    // Two pings were dropped, but the log has one line for them.
    EXPECT_EQ(logCount("Multipeer 通道：丢弃非当前对端（B）的数据（只认第一台已连接的对端）"), 1u);

    // A leaves in the middle of a frame; its half frame goes with it, and B is the link now.
    session()->deliver({frame.begin(), frame.begin() + 3}, a);
    session()->report(a, PeerState::notConnected);
    session()->deliver(ping, b);
    EXPECT_EQ(hub->messages.back(), M::ping(9));
    // A comes back behind B and becomes the link when B leaves. Had its three old bytes survived,
    // the next ping would be read as the rest of that frame.
    session()->report(a, PeerState::connected);
    session()->report(b, PeerState::notConnected);
    session()->deliver(ping, a);
    EXPECT_EQ(hub->messages.back(), M::ping(9));
    // The count is what proves A's ping arrived, since B's earlier ping was identical: one key
    // event, one ping from B, one from A.
    EXPECT_EQ(hub->messages.size(), 3u);
}

TEST_F(MacMultipeerServerTest, AdvertisingFailureIsLoggedAndNotRetried) {
    network.failAdvertising("no radio");
    debug = true;
    server->start();
    EXPECT_EQ(
        logCount("Multipeer 通道：广告启动失败 —— no radio（iPad 会显示「蓝牙不可用」；Wi\u2011Fi TCP 那条不受影响）"),
        1u);
    EXPECT_EQ(printed, std::vector<std::string>{"[Lumaro][MC] advertising failed: no radio"});
    // Moves virtual time on by a minute, so a retry timer would have fired by now; the start count
    // stays at 1.
    executor.advance(60);
    EXPECT_EQ(advertiser()->startCount(), 1);
}

TEST_F(MacMultipeerServerTest, OnASystemWithoutTheRadioItLogsTheFailureOnceAndServesNothing) {
    platform::UnavailablePeerNetwork none;
    auto unavailable = MacMultipeerServer::make({none, executor, std::string("Studio"), [] { return false; }, {}});
    // The fixture's own server shares this hub but is never started here, so the log lines and hub
    // calls checked below come from the unavailable one.
    unavailable->connect(hub);
    unavailable->start();
    unavailable->start();
    unavailable->send({1}, true);
    unavailable->disconnectPeers();
    EXPECT_EQ(
        logCount(
            "Multipeer 通道：广告启动失败 —— 本机没有点对点无线会话（iPad 会显示「蓝牙不可用」；Wi\u2011Fi TCP 那条不受影响）"),
        1u);
    // The broad search text shows that the second start, the send and the disconnect added no line
    // of their own.
    EXPECT_EQ(logCount("Multipeer"), 1u);
    EXPECT_FALSE(unavailable->isPeerConnected());
    EXPECT_TRUE(hub->calls.empty());
    unavailable->stop();
}

TEST_F(MacMultipeerServerTest, StreamsResourcesAndFailedSendsAreIgnored) {
    server->start();
    const auto a = join("A");
    session()->offerStream(a, "s");
    session()->offerResource(a, "r");
    // A failed send is not taken as a departure: the peer stays connected until the session
    // reports otherwise.
    session()->failSends(true);
    server->send({1}, true);
    EXPECT_TRUE(hub->messages.empty());
    EXPECT_TRUE(server->isPeerConnected());
}

// The link on the real hub: the pairing side hears of a new link peer only when the first peer
// changes, held input is let go when a peer leaves, and a ping is answered on the link's peer.
class MultipeerHubTest : public HubFixture {
protected:
    // The order is forced by who needs whom: the hub's environment holds the server, and the link
    // handed back to the server holds the hub. The link is connected before the hub starts, and
    // the journal is cleared last so that startup calls do not enter a test's counts.
    void SetUp() override {
        server = MacMultipeerServer::make({peers, executor, std::string("Studio Mac"), [] { return false; }, {}});
        auto env = environment();
        env.services.multipeer = server;
        hub = MacServerManager::make(std::move(env));
        server->connect(std::make_shared<HubMultipeerLink>(hub));
        hub->start();
        executor.runUntilIdle();
        fakes.journal.clear();
    }
    platform::SimPeerNetwork peers;
    std::shared_ptr<MacMultipeerServer> server;
};

TEST_F(MultipeerHubTest, ASecondPeerDoesNotVoidTheFirstPeersProof) {
    auto session = peers.lastSession();
    const auto a = peers.makeRemotePeer("A"), b = peers.makeRemotePeer("B");
    const std::string replaced = call("pairing.linkReplaced", int(InboundTransport::multipeer));
    session->report(a, PeerState::connected);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count(replaced), 1u);
    EXPECT_EQ(hub->state().get().kind(), ConnectionState::Case::connected);
    session->report(b, PeerState::connected);
    executor.runUntilIdle();
    // Still 1 after B joined, so a second peer did not announce a new link.
    EXPECT_EQ(fakes.journal.count(replaced), 1u);

    fakes.journal.clear();
    session->report(a, PeerState::notConnected);
    executor.runUntilIdle();
    // B staying connected does not spare the release: whatever A was holding is let go exactly
    // once.
    for (const auto& release : kReleaseCalls) EXPECT_EQ(fakes.journal.count(release), 1u) << release;
    EXPECT_EQ(fakes.journal.count(replaced), 1u) << "B carries the link now";
    EXPECT_EQ(hub->state().get().kind(), ConnectionState::Case::connected) << "B is still there";

    session->deliver(MessageCodec::encode(M::ping(3)), b);
    executor.runUntilIdle();
    const auto sent = session->sent();
    ASSERT_FALSE(sent.empty());
    // The ping came from B and its answer goes to B, so both directions moved over when A left.
    EXPECT_EQ(sent.back().to, b);
    EXPECT_EQ(sent.back().data, MessageCodec::encode(M::pong(3)));
    EXPECT_EQ(sent.back().mode, PeerSendMode::reliable);

    session->report(b, PeerState::notConnected);
    executor.runUntilIdle();
    EXPECT_EQ(hub->state().get().kind(), ConnectionState::Case::disconnected);
}

TEST(UnavailablePeerNetwork, AdvertisingReportsThatItCannotStart) {
    platform::UnavailablePeerNetwork network;
    auto advertiser = network.makeAdvertiser(network.makePeerID("Mac"), "lumaro-bt", {});
    std::vector<std::string> failures;
    // The handler must be set before start(). No executor is involved here, so the failure is
    // reported from within that call.
    advertiser->setStartFailureHandler([&](const std::string& d) { failures.push_back(d); });
    advertiser->start();
    EXPECT_EQ(failures, std::vector<std::string>{platform::UnavailablePeerNetwork::kUnavailableDescription});
}

}  // namespace
