#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"
#include "net/LoopbackHubBench.h"
#include "seams/LumaroTCP.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "trust/PairingValues.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Link = MacPairingCoordinator::Link;
using LegacyPolicy = MacPairingCoordinator::LegacyPolicy;
using Status = PairingDecisionStatus;

// The whole road on real loopback sockets: the hub listening on a port the system chose, its
// dispatcher, the real pairing coordinator with the Mac's identity and an in-memory trust store,
// and recording controllers behind the gate. Tablets hold their own OpenSSL key pairs.
class PairingLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    PairingLoopbackTest() {
        buildHub(fakes.services(), home.path());
        EXPECT_TRUE(startHub());
    }
    ~PairingLoopbackTest() override { stopHub(); }

    // Runs the hub's queues in real time until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 5.0) { return executor.runUntil(done, seconds); }
    // Runs the hub's queues for `seconds` of real time, keeping what reaches the tablet; only
    // before checking that something did not happen.
    void settle(TabletTestPeer& tablet, double seconds = 0.15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            if (auto m = tablet.receive(0.002)) inbox[&tablet].push_back(std::move(*m));
        }
    }
    // The next message of `kind` that the tablet has not looked at yet.
    std::optional<LumaroMessage> next(TabletTestPeer& tablet, Kind kind, double seconds = 5.0) {
        auto& box = inbox[&tablet];
        const auto take = [&]() -> std::optional<LumaroMessage> {
            for (auto it = box.begin(); it != box.end(); ++it) {
                if (it->kind() == kind) {
                    auto found = std::move(*it);
                    box.erase(box.begin(), it + 1);
                    return found;
                }
            }
            return std::nullopt;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline && !tablet.peerClosed()) {
            if (auto found = take()) return found;
            executor.runUntil([] { return false; }, 0.002);
            if (auto m = tablet.receive(0.002)) box.push_back(std::move(*m));
        }
        return take();
    }
    bool closedByMac(TabletTestPeer& tablet) {
        settle(tablet, 0.05);
        return tablet.peerClosed();
    }
    std::unique_ptr<TabletTestPeer> connectTablet() {
        auto tablet = TabletTestPeer::connect(port);
        EXPECT_TRUE(tablet);
        if (!tablet) return tablet;
        EXPECT_TRUE(pumpUntil(
            [&] { return hub->primaryConnection() && coordinator->phase().get().kind() != Phase::Case::idle; }));
        return tablet;
    }
    // Greets and reads the Mac's greeting and proof back, checking both with OpenSSL.
    IdentityHello greet(TabletTestPeer& link, TabletIdentity& tablet) {
        EXPECT_TRUE(link.send(M::identityHello(tablet.hello())));
        const auto hello = next(link, Kind::identityHello);
        const auto proof = next(link, Kind::identityProof);
        EXPECT_TRUE(hello && proof);
        if (!hello || !proof) return {};
        const auto& mine = *hello->as<IdentityHello>();
        EXPECT_TRUE(TabletIdentity::macHelloVerifies(mine));
        EXPECT_TRUE(tablet.macProofVerifies(mine, *proof->as<IdentityProof>()));
        EXPECT_EQ(mine.deviceID, mac.deviceID());
        return mine;
    }
    void prove(TabletTestPeer& link, const TabletIdentity& tablet, const IdentityHello& mine) {
        EXPECT_TRUE(link.send(M::identityProof(tablet.proofOver(mine.nonce))));
        EXPECT_TRUE(pumpUntil([&] { return coordinator->isPrimaryHandshakeSettled(); }));
    }
    void trust(const TabletIdentity& tablet) {
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
    }
    // Sends one key and one touch-pad move, and lists what the controllers received. A haptic
    // follows them, which passes the gate in any case: once it is played, the link's queue has
    // dispatched the two before it.
    std::vector<std::string> typeAndMove(TabletTestPeer& link) {
        fakes.journal.clear();
        EXPECT_TRUE(link.send(M::keyEvent({0x04, KeyAction::down})));
        EXPECT_TRUE(link.send(M::touchDelta({2.5f, -1})));
        EXPECT_TRUE(link.send(M::haptic(HapticStyle::soft)));
        EXPECT_TRUE(pumpUntil([&] { return fakes.journal.count(call("haptics.play", int(HapticStyle::soft))) == 1; }));
        std::vector<std::string> out;
        for (const auto& e : fakes.journal.entries()) {
            if (e.rfind("keyboard.handle", 0) == 0 || e.rfind("pointer.move", 0) == 0) out.push_back(e);
        }
        return out;
    }
    static std::vector<std::string> typedAndMoved() { return {"keyboard.handle(4,1)", "pointer.move(2.5,-1)"}; }
    bool logged(const std::string& part) {
        executor.runUntilIdle();
        return hasLogLine(part);
    }
    void clearLines() {
        executor.runUntilIdle();
        std::lock_guard lock(logMutex);
        logLines.clear();
    }
    // Without running the queues, for a predicate of `pumpUntil`.
    bool hasLogLine(const std::string& part) { return logCount(part) > 0; }
    size_t logCount(const std::string& part) {
        std::lock_guard lock(logMutex);
        size_t n = 0;
        for (const auto& l : logLines) n += l.find(part) != std::string::npos;
        return n;
    }

    // A USB tunnel to a tablet: a loopback link handed to the hub as its USB dialer hands one.
    std::unique_ptr<TabletTestPeer> tunnel() {
        std::error_code error;
        auto listener = network.makeTcpListener(LumaroTCP::parameters(), 0, &error);
        EXPECT_TRUE(listener) << error.message();
        if (!listener) return nullptr;
        platform::StreamConnectionPtr accepted;
        listener->setNewConnectionHandler([&](platform::StreamConnectionPtr c) { accepted = std::move(c); });
        listener->start(executor.mainQueue());
        EXPECT_TRUE(pumpUntil([&] { return listener->port().has_value(); }));
        auto peer = TabletTestPeer::connect(listener->port().value_or(0));
        EXPECT_TRUE(peer && pumpUntil([&] { return accepted != nullptr; }));
        listener->cancel();
        if (!peer || !accepted) return nullptr;
        fakes.dialer->delivery(std::move(accepted));
        EXPECT_TRUE(pumpUntil([&] { return hub->linkSnapshot().usbControlUp; }));
        return peer;
    }
    // Greets and proves on `link`, until its link is let in (or `open` says so).
    void handshakeOn(TabletTestPeer& link, TabletIdentity& who, const std::function<bool()>& open) {
        const auto mine = greet(link, who);
        ASSERT_TRUE(link.send(M::identityProof(who.proofOver(mine.nonce))));
        ASSERT_TRUE(pumpUntil(open));
    }
    // The tablet on `link` asks for its app list and gets it.
    bool served(TabletTestPeer& link) {
        if (!link.send(M::requestList(ListKind::switchableApps))) return false;
        return next(link, Kind::listPayload, 2.0).has_value();
    }
    // `seconds` pass on the clock, the tablets on `links` keeping their links alive as a tablet
    // does, a ping a second.
    void pass(double seconds, const std::vector<TabletTestPeer*>& links) {
        for (double at = 0; at < seconds; at += 1.0) {
            executor.advance(1.0);
            for (auto* link : links) EXPECT_TRUE(link->send(M::ping(0)));
            for (auto* link : links) settle(*link, 0.005);
        }
    }

    using Phase = MacPairingCoordinator::Phase;

    TempHome home;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    TestGestureLog gestureLog{home.path(), clock, executor,
                              [this](std::string_view line) {
                                  std::lock_guard lock(logMutex);
                                  logLines.emplace_back(line);
                              },
                              true};
    std::map<TabletTestPeer*, std::vector<LumaroMessage>> inbox;
};

TEST_F(PairingLoopbackTest, ThePairedTabletsGateOpensOnlyAfterItsProof) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = connectTablet();
    const auto mine = greet(*link, tablet);
    EXPECT_TRUE(mine.trustsRecipient);
    EXPECT_TRUE(typeAndMove(*link).empty()) << "greeted, not yet proven";

    prove(*link, tablet, mine);
    ASSERT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_EQ(typeAndMove(*link), typedAndMoved());

    // Another kind of link that showed no proof stays shut.
    fakes.journal.clear();
    hub->process(M::keyEvent({0x05, KeyAction::down}), false, MacServerManager::InboundTransport::multipeer);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("keyboard.handle(5,1)"), 0u);
}

TEST_F(PairingLoopbackTest, ATamperedProofIsRefusedAndTheMacAsksAgain) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = connectTablet();
    const auto mine = greet(*link, tablet);
    auto proof = tablet.proofOver(mine.nonce);
    proof.signature[10] ^= 0x04;
    ASSERT_TRUE(link->send(M::identityProof(proof)));
    const auto reissued = next(*link, Kind::identityHello);
    ASSERT_TRUE(reissued);
    EXPECT_NE(reissued->as<IdentityHello>()->nonce, mine.nonce);
    EXPECT_FALSE(coordinator->allowsPayload(Link::tcp));
    EXPECT_TRUE(typeAndMove(*link).empty());
    EXPECT_FALSE(closedByMac(*link));
}

TEST_F(PairingLoopbackTest, AReplayedProofIsRefusedOnTheNextConnection) {
    TabletIdentity tablet;
    trust(tablet);
    IdentityProof recorded;
    {
        auto first = connectTablet();
        const auto mine = greet(*first, tablet);
        recorded = tablet.proofOver(mine.nonce);
        ASSERT_TRUE(first->send(M::identityProof(recorded)));
        ASSERT_TRUE(pumpUntil([&] { return coordinator->allowsPayload(Link::tcp); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return !hub->primaryConnection() && !coordinator->allowsPayload(); }));

    auto second = connectTablet();
    greet(*second, tablet);
    ASSERT_TRUE(second->send(M::identityProof(recorded)));
    settle(*second);
    EXPECT_FALSE(coordinator->allowsPayload(Link::tcp));
    EXPECT_TRUE(typeAndMove(*second).empty());
}

TEST_F(PairingLoopbackTest, AWrongProofAfterAGoodOneShutsTheGateAndTheSixthDropsTheLink) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = connectTablet();
    prove(*link, tablet, greet(*link, tablet));
    ASSERT_EQ(typeAndMove(*link), typedAndMoved());

    const auto wrong = M::identityProof(IdentityProof{Bytes(64, 0x5A)});
    ASSERT_TRUE(link->send(wrong));
    // The proof is judged on the main queue, so moves sent right behind it may still pass the
    // gate's earlier answer: wait for the judgement before typing.
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->allowsPayload(Link::tcp); }));
    EXPECT_TRUE(typeAndMove(*link).empty()) << "shut after the first wrong proof";
    // Proofs that wait for the main queue together fold into one: each is sent once the last
    // one was judged.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(link->send(wrong));
        settle(*link);
    }
    EXPECT_TRUE(typeAndMove(*link).empty());
    EXPECT_FALSE(closedByMac(*link)) << "five in a row keep the link";
    ASSERT_TRUE(link->send(wrong));
    next(*link, Kind::pong);  // returns once the Mac has closed the link, or after 5 s
    EXPECT_TRUE(link->peerClosed());
    EXPECT_TRUE(logged("连续 6 次身份证明验不过"));
}

TEST_F(PairingLoopbackTest, ARepeatedGreetingIsAnsweredAsBeforeAndItsProofCountsOnlyThere) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = connectTablet();
    const auto hello = tablet.hello();
    const auto answer = [&] {
        EXPECT_TRUE(link->send(M::identityHello(hello)));
        Bytes bytes;
        for (Kind kind : {Kind::identityHello, Kind::identityProof}) {
            const auto m = next(*link, kind);
            EXPECT_TRUE(m);
            if (m) {
                const auto frame = MessageCodec::encode(*m);
                bytes.insert(bytes.end(), frame.begin(), frame.end());
            }
        }
        return bytes;
    };
    const Bytes first = answer();
    const IdentityHello mine = *MessageCodec::decode(first).value().as<IdentityHello>();
    const auto recorded = tablet.proofOver(mine.nonce);
    prove(*link, tablet, mine);
    ASSERT_TRUE(coordinator->allowsPayload(Link::tcp));

    EXPECT_EQ(answer(), first) << "the same greeting gets the same bytes back";
    ASSERT_TRUE(link->send(M::identityProof(recorded)));
    EXPECT_TRUE(pumpUntil([&] { return logCount("通过身份证明（签名验证通过）") == 2; }));
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_EQ(typeAndMove(*link), typedAndMoved());

    // The greeting and the proof replayed on a second connection: a fresh nonce comes back
    // (to every live link), and the copied proof opens nothing there.
    hub->process(M::identityHello(hello), false, MacServerManager::InboundTransport::multipeer);
    const auto fresh = next(*link, Kind::identityHello);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->as<IdentityHello>()->nonce, mine.nonce);
    hub->process(M::identityProof(recorded), false, MacServerManager::InboundTransport::multipeer);
    EXPECT_TRUE(logged("已用过的 nonce"));
    EXPECT_FALSE(coordinator->allowsPayload(Link::multipeer));
    fakes.journal.clear();
    hub->process(M::keyEvent({0x05, KeyAction::down}), false, MacServerManager::InboundTransport::multipeer);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("keyboard.handle(5,1)"), 0u);
}

TEST_F(PairingLoopbackTest, AnUnpairedTabletAsksTheUserWhoAllowsIt) {
    TabletIdentity tablet;
    auto link = connectTablet();
    const auto mine = greet(*link, tablet);
    EXPECT_FALSE(mine.trustsRecipient);
    prove(*link, tablet, mine);
    EXPECT_TRUE(typeAndMove(*link).empty()) << "proven but not paired";

    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({0x42, 0x43}))));
    const auto pending = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->as<PairingDecision>()->status, Status::pending);
    EXPECT_EQ(pending->as<PairingDecision>()->expiresIn, 60);

    // The prompt shows who asks, with its fingerprint, and allowing takes the button.
    ASSERT_TRUE(prompt->isVisible());
    const auto shown = prompt->model(*coordinator);
    ASSERT_TRUE(shown.request);
    EXPECT_EQ(shown.request->deviceLine, "设备：小林的 iPad（请求匹配）");
    EXPECT_EQ(shown.request->fingerprintLine, "指纹：" + tablet.fingerprint());
    prompt->keyPressed(MacPairingPromptController::Key::returnKey, *coordinator, shown);
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    prompt->allow(*coordinator, shown);

    const auto stored = store.peer(tablet.deviceID());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fingerprint, tablet.fingerprint());
    const auto approved = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->as<PairingDecision>()->status, Status::approved);
    EXPECT_EQ(approved->as<PairingDecision>()->requestID, (platform::Bytes{0x42, 0x43}));
    EXPECT_EQ(approved->as<PairingDecision>()->message, "已与「Studio Mac」配对");
    EXPECT_EQ(typeAndMove(*link), typedAndMoved());

    // Its next connection is trusted with no prompt.
    link.reset();
    ASSERT_TRUE(pumpUntil([&] { return !hub->primaryConnection(); }));
    const int presents = pairingFakes.windows->counts->presents;
    const int beeps = pairingFakes.beep->beeps;
    auto again = connectTablet();
    const auto mineAgain = greet(*again, tablet);
    EXPECT_TRUE(mineAgain.trustsRecipient);
    prove(*again, tablet, mineAgain);
    EXPECT_EQ(typeAndMove(*again), typedAndMoved());
    EXPECT_EQ(pairingFakes.windows->counts->presents, presents);
    EXPECT_EQ(pairingFakes.beep->beeps, beeps);
}

TEST_F(PairingLoopbackTest, ARefusedTabletIsToldAndStaysShut) {
    TabletIdentity tablet;
    auto link = connectTablet();
    prove(*link, tablet, greet(*link, tablet));
    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({7}))));
    ASSERT_TRUE(next(*link, Kind::pairingDecision));
    prompt->refuse(*coordinator, prompt->model(*coordinator));
    const auto denied = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->as<PairingDecision>()->status, Status::denied);
    EXPECT_EQ(denied->as<PairingDecision>()->message, "配对请求被 Mac 拒绝");
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_TRUE(typeAndMove(*link).empty());
    EXPECT_FALSE(closedByMac(*link));
}

// The tablet that was told its request expired asks again at once, alone: a new request, with
// its minute, its prompt and its beep.
TEST_F(PairingLoopbackTest, AnUnansweredRequestExpiresAfterSixtySecondsAndMayBeMadeAgain) {
    TabletIdentity tablet;
    auto link = connectTablet();
    prove(*link, tablet, greet(*link, tablet));
    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({8}))));
    ASSERT_TRUE(next(*link, Kind::pairingDecision));
    executor.advance(59.5);
    settle(*link);
    EXPECT_TRUE(prompt->isVisible());
    executor.advance(1.0);
    const auto expired = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->as<PairingDecision>()->status, Status::expired);
    EXPECT_EQ(expired->as<PairingDecision>()->message, "配对请求超时，请重试");
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_TRUE(typeAndMove(*link).empty());

    const int beeps = pairingFakes.beep->beeps;
    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({9}))));
    const auto again = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->as<PairingDecision>()->status, Status::pending);
    EXPECT_EQ(again->as<PairingDecision>()->requestID, platform::Bytes{9});
    EXPECT_EQ(again->as<PairingDecision>()->expiresIn, 60);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(pairingFakes.beep->beeps, beeps + 1);
}

TEST_F(PairingLoopbackTest, AnUnprovenRevocationChangesNothing) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = connectTablet();
    greet(*link, tablet);
    ASSERT_TRUE(link->send(M::trustRevoke({tablet.deviceID(), "再见"})));
    ASSERT_TRUE(pumpUntil([&] { return hasLogLine("忽略撤销信任"); }));
    EXPECT_TRUE(store.peer(tablet.deviceID()));
    EXPECT_EQ(coordinator->phase().get().kind(), Phase::Case::trusted);
    EXPECT_FALSE(closedByMac(*link));
}

// The old code-based request comes by the same route as the greeting: the hub hands it to the
// pairing side, whose refusal goes back on the tablet's link with its nonce and the text that
// sends the user to the new way.
TEST_F(PairingLoopbackTest, AnOldCodeRequestIsRefusedOnItsOwnLink) {
    TabletIdentity tablet;
    auto link = connectTablet();
    greet(*link, tablet);
    PairingRequest request;
    request.code = "123456";
    request.requestNonce = {0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_TRUE(link->send(M::pairingRequest(request)));
    const auto answer = next(*link, Kind::pairingResult);
    ASSERT_TRUE(answer);
    const auto* result = answer->as<PairingResult>();
    EXPECT_EQ(result->status, PairingStatus::rejected);
    EXPECT_EQ(result->attemptsLeft, 0);
    EXPECT_EQ(result->requestNonce, (platform::Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(result->message, "这台 Mac 已改用「请求匹配」：请在 iPad 上更新 Corvx 后点「请求匹配」");
    EXPECT_TRUE(logged("[配对] 收到旧版「提交配对码」请求 ⇒ 已告知对方改用请求匹配"));
    EXPECT_FALSE(closedByMac(*link));
}

// A tablet that never greets is an old client: under every policy its link stays open past the
// 15 s by which it should have greeted, and no input gets through it; the policy and the panel's
// "allow this once" act on it with their lines. It gives way to a paired tablet that proves itself.
TEST_F(PairingLoopbackTest, ATabletThatNeverGreetsStaysOpenUnderEveryPolicyAndGivesWayToAPairedProof) {
    for (const auto policy : MacPairingCoordinator::allLegacyPolicies()) {
        SCOPED_TRACE(std::string(MacPairingCoordinator::rawValue(policy)));
        clearLines();
        coordinator->setLegacyPolicy(policy);
        auto link = connectTablet();
        executor.advance(14.5);
        EXPECT_TRUE(typeAndMove(*link).empty());
        // What needs no trust is still served meanwhile.
        ASSERT_TRUE(link->send(M::requestAppIcon("com.apple.Music")));
        EXPECT_TRUE(next(*link, Kind::appIcon));
        executor.advance(1.0);
        EXPECT_TRUE(logged("s 内没收到对端 hello —— 判定为旧版客户端"));
        executor.advance(20.0);
        EXPECT_FALSE(closedByMac(*link));
        EXPECT_FALSE(hasLogLine("15s 内没表明身份"));
        EXPECT_TRUE(coordinator->legacyDetected().get());
        coordinator->allowLegacyThisRun();
        EXPECT_TRUE(logged("[配对] 用户手动放行了未验证的旧版客户端（仅本次）"));
        EXPECT_EQ(coordinator->lastEvent().get(), "已放行本次连接（未验证身份，下次连接会重新询问）");
        // It proved no key: the gate stays shut for it.
        EXPECT_TRUE(typeAndMove(*link).empty());
        EXPECT_FALSE(closedByMac(*link));
        if (policy != MacPairingCoordinator::allLegacyPolicies().back()) {
            link->close();
            ASSERT_TRUE(pumpUntil([&] { return !hub->primaryConnection(); }));
            link.reset();
            executor.advance(5);
            continue;
        }
        // The paired tablet dials from another address while the old client is in use.
        TabletIdentity own;
        trust(own);
        ASSERT_TRUE(link->send(M::requestAppIcon("com.apple.Music")));
        EXPECT_TRUE(next(*link, Kind::appIcon));
        auto tablet = TabletTestPeer::connect(port, 2.0, "127.0.0.2");
        ASSERT_TRUE(tablet);
        const auto mine = greet(*tablet, own);
        ASSERT_TRUE(tablet->send(M::identityProof(own.proofOver(mine.nonce))));
        // Told why, then closed.
        EXPECT_TRUE(next(*link, Kind::sessionTerminated));
        executor.advance(0.2);
        EXPECT_TRUE(pumpUntil([&] { return closedByMac(*link); }));
        // Where its proof only keeps it the place, it dials again into it.
        if (closedByMac(*tablet)) {
            tablet = TabletTestPeer::connect(port, 2.0, "127.0.0.2");
            ASSERT_TRUE(tablet);
            const auto again = greet(*tablet, own);
            prove(*tablet, own, again);
        }
        EXPECT_TRUE(pumpUntil([&] { return coordinator->allowsPayload(Link::tcp); }));
        EXPECT_EQ(hub->primaryAddress(), "127.0.0.2");
        EXPECT_EQ(typeAndMove(*tablet), typedAndMoved());
    }
}

// What the tablet proved on its USB tunnel, no greeting at the control port takes away.
enum class Stranger { greetsWithItsKey, replaysTheTabletsGreeting, provesItsKey, greetsAsTheWiFiLinkDrops };

class TunnelBesideAStranger : public PairingLoopbackTest, public ::testing::WithParamInterface<Stranger> {};

TEST_P(TunnelBesideAStranger, TheTunnelIsServedThroughoutAndAfterTheStrangerLeft) {
    TabletIdentity tablet;
    trust(tablet);
    auto usb = tunnel();
    ASSERT_TRUE(usb);
    const IdentityHello captured = tablet.hello();
    ASSERT_TRUE(usb->send(M::identityHello(captured)));
    const auto mine = next(*usb, Kind::identityHello);
    ASSERT_TRUE(mine);
    const IdentityProof proof = tablet.proofOver(mine->as<IdentityHello>()->nonce);
    ASSERT_TRUE(usb->send(M::identityProof(proof)));
    ASSERT_TRUE(pumpUntil([&] { return coordinator->allowsPayload(Link::usb); }));
    ASSERT_TRUE(served(*usb));

    std::unique_ptr<TabletTestPeer> wifi;
    if (GetParam() == Stranger::greetsAsTheWiFiLinkDrops) {
        wifi = connectTablet();
        handshakeOn(*wifi, tablet, [&] { return coordinator->allowsPayload(Link::tcp); });
        wifi->close();
        ASSERT_TRUE(pumpUntil([&] { return !hub->linkSnapshot().tcpUp; }));
    }
    auto stranger = TabletTestPeer::connect(port, 2.0, "127.0.0.9");
    ASSERT_TRUE(stranger && pumpUntil([&] { return hub->primaryConnection() != nullptr; }));
    TabletIdentity own("99999999-2222-4333-8444-555555555555", "陌生人");
    switch (GetParam()) {
        case Stranger::greetsWithItsKey:
        case Stranger::greetsAsTheWiFiLinkDrops:
            greet(*stranger, own);
            break;
        case Stranger::replaysTheTabletsGreeting:
            ASSERT_TRUE(stranger->send(M::identityHello(captured)));
            ASSERT_TRUE(next(*stranger, Kind::identityHello));
            ASSERT_TRUE(stranger->send(M::identityProof(proof)));
            break;
        case Stranger::provesItsKey:
            handshakeOn(*stranger, own, [&] { return coordinator->provenKeyOn(Link::tcp).has_value(); });
            break;
    }
    for (const double step : {1.0, 9.0, 20.0}) {
        pass(step, {usb.get()});
        EXPECT_TRUE(served(*usb)) << "served on the tunnel";
        EXPECT_FALSE(coordinator->allowsPayload(Link::tcp));
    }
    EXPECT_EQ(coordinator->currentFingerprint(), tablet.fingerprint());
    const bool greetedOnly =
        GetParam() == Stranger::greetsWithItsKey || GetParam() == Stranger::greetsAsTheWiFiLinkDrops;
    if (greetedOnly) EXPECT_TRUE(closedByMac(*stranger)) << "greeted and proved nothing within its hello deadline";
    stranger->close();
    pass(1.0, {usb.get()});
    EXPECT_TRUE(served(*usb)) << "and after the stranger left";
    EXPECT_FALSE(usb->peerClosed());
}

std::string strangerName(Stranger stranger) {
    constexpr std::array<const char*, 4> names{"GreetsWithItsKey", "ReplaysTheTabletsGreeting", "ProvesItsKey",
                                               "GreetsAsTheWiFiLinkDrops"};
    return names[static_cast<size_t>(stranger)];
}

INSTANTIATE_TEST_SUITE_P(Pairing, TunnelBesideAStranger,
                         ::testing::Values(Stranger::greetsWithItsKey, Stranger::replaysTheTabletsGreeting,
                                           Stranger::provesItsKey, Stranger::greetsAsTheWiFiLinkDrops),
                         [](const auto& info) { return strangerName(info.param); });

// What the tablet proved on its control link, no greeting on the USB tunnel takes away: an
// unpaired key greets there, then the user's second paired tablet proves itself there and is
// served in the second slot.
TEST_F(PairingLoopbackTest, TheControlLinkIsServedWhileOthersGreetOnTheTunnel) {
    TabletIdentity tablet;
    trust(tablet);
    auto wifi = connectTablet();
    handshakeOn(*wifi, tablet, [&] { return coordinator->allowsPayload(Link::tcp); });

    TabletIdentity stranger("99999999-2222-4333-8444-555555555555", "陌生人");
    auto usb = tunnel();
    ASSERT_TRUE(usb);
    greet(*usb, stranger);
    for (const double step : {1.0, 9.0, 20.0}) {
        pass(step, {wifi.get(), usb.get()});
        EXPECT_TRUE(served(*wifi));
        EXPECT_FALSE(coordinator->allowsPayload(Link::usb));
    }
    EXPECT_EQ(coordinator->currentFingerprint(), tablet.fingerprint());

    // The user's other paired tablet on a new tunnel.
    usb->close();
    TabletIdentity second("11111111-2222-4333-8444-555555555555", "另一台");
    trust(second);
    usb = tunnel();
    ASSERT_TRUE(usb);
    handshakeOn(*usb, second, [&] { return fakes.journal.count("secondary.takeIn()") == 1; });
    EXPECT_TRUE(logged("交给第二个槽位（主连接保持服务）"));
    EXPECT_TRUE(fakes.secondary->movedEngineProvenHere) << "its proof holds there by the second slot's rules";
    EXPECT_FALSE(usb->peerClosed());
    pass(1.0, {wifi.get(), usb.get()});
    EXPECT_TRUE(served(*wifi)) << "the first tablet stays served throughout";
    EXPECT_FALSE(wifi->peerClosed());
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_EQ(coordinator->currentFingerprint(), tablet.fingerprint());
}

// An old client pings for 10 s and redials from its address, its old link open 0.3 s more: the
// tablet's one hello deadline counts from each connect, so the redial is judged 15 s after it
// came, once (under `prompt` one panel and one beep); a link that never redials, 15 s after its
// own connect.
TEST_F(PairingLoopbackTest, AnOldClientsRedialIsJudgedOnceFifteenSecondsAfterItCame) {
    struct Row {
        LegacyPolicy policy;
        bool redials;
        int beeps;
    };
    const std::string judged = "s 内没收到对端 hello —— 判定为旧版客户端";
    for (const Row row :
         {Row{LegacyPolicy::prompt, true, 1}, Row{LegacyPolicy::allow, true, 0}, Row{LegacyPolicy::allow, false, 0}}) {
        SCOPED_TRACE(std::string(MacPairingCoordinator::rawValue(row.policy)) + (row.redials ? ", redials" : ""));
        clearLines();
        coordinator->setLegacyPolicy(row.policy);
        const int beeps = pairingFakes.beep->beeps;
        const int shows = pairingFakes.menuBar->shows;
        uint32_t seq = 0;
        // Pings once a second on `on`, each answered, until the clock reads `until`.
        const auto pingUntil = [&](TabletTestPeer& on, double until) {
            while (clock.uptime() < until) {
                ASSERT_TRUE(on.send(M::ping(++seq)));
                ASSERT_TRUE(next(on, Kind::pong));
                executor.advanceTo(std::min(until, clock.uptime() + 1.0));
            }
        };
        auto link = connectTablet();
        double came = clock.uptime();
        std::unique_ptr<TabletTestPeer> old;
        if (row.redials) {
            pingUntil(*link, came + 10.0);
            const auto held = hub->primaryConnection();
            old = std::move(link);
            link = TabletTestPeer::connect(port);
            ASSERT_TRUE(link);
            ASSERT_TRUE(pumpUntil([&] {
                return hub->primaryConnection() && hub->primaryConnection() != held &&
                       coordinator->phase().get().kind() != Phase::Case::idle;
            }));
            came = clock.uptime();
            pingUntil(*link, came + 0.3);
            old->close();
        }
        pingUntil(*link, came + kHelloDeadline - 0.1);
        EXPECT_FALSE(logged(judged)) << "an earlier link's deadline never fires";
        EXPECT_FALSE(coordinator->legacyDetected().get());
        pingUntil(*link, came + kHelloDeadline);
        EXPECT_EQ((executor.runUntilIdle(), logCount(judged)), 1u);
        EXPECT_TRUE(coordinator->legacyDetected().get());
        EXPECT_EQ(pairingFakes.beep->beeps - beeps, row.beeps);
        EXPECT_EQ(pairingFakes.menuBar->shows - shows, row.beeps);
        EXPECT_EQ(logCount("[配对] ⚠️ 已放行未验证的旧版客户端（策略 = 放行）"),
                  row.policy == LegacyPolicy::allow ? 1u : 0u);
        pingUntil(*link, came + 40.0);
        EXPECT_EQ((executor.runUntilIdle(), logCount(judged)), 1u) << "judged once";
        EXPECT_EQ(pairingFakes.beep->beeps - beeps, row.beeps);
        EXPECT_FALSE(closedByMac(*link)) << "an old client is never closed for not greeting";
        link->close();
        ASSERT_TRUE(pumpUntil([&] { return !hub->primaryConnection(); }));
        executor.advance(5);
    }
}

}  // namespace
