/*
 * Checks which messages pass before a peer has proven itself, first as a pure table and then
 * through a running dispatcher. The policy tests walk the whole Kind enum, so a newly added kind
 * is judged too. The Gate tests send messages while the gate is shut, move virtual time, open the
 * gate and flush, then read the journal of fake services and the captured log. Most of them
 * concern the display request, which is held for a short time and replayed at most once instead of
 * being dropped like other refused input.
 */
#include <gtest/gtest.h>

#include <set>

#include "net/DispatchFixture.h"
#include "net/TrustGatePolicy.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Treatment = TrustGatePolicy::Treatment;

// The policy may differ from requiresTrustedPeer for exactly two kinds, and there it is the
// stricter one. If the wire model began to require trust for them as well, the first expectation
// would fail and the exception could go.
TEST(TrustGatePolicy, FollowsTheWireModelButTheSpectrumAndFrontmostRequestsNeedTrust) {
    for (Kind k : platform::EnumCases<Kind>::values) {
        if (k == Kind::audioSpectrumRequest || k == Kind::requestFrontmostApp) {
            EXPECT_FALSE(requiresTrustedPeer(k));
            EXPECT_TRUE(TrustGatePolicy::needsTrustedPeer(k));
            continue;
        }
        EXPECT_EQ(TrustGatePolicy::needsTrustedPeer(k), requiresTrustedPeer(k)) << name(k);
    }
}

TEST(TrustGatePolicy, TreatsEachKindAsTheGateTableSays) {
    const std::vector<std::pair<Treatment, std::vector<Kind>>> table = {
        {Treatment::beforeGate,
         {Kind::ping, Kind::pong, Kind::pairingApply, Kind::pairingDecision, Kind::identityHello, Kind::identityProof,
          Kind::pairingRequest, Kind::pairingResult, Kind::pairingPrompt, Kind::trustRevoke, Kind::sessionTerminated}},
        {Treatment::openActed, {Kind::haptic, Kind::requestAppIcon}},
        {Treatment::openIgnored,
         {Kind::cursorPosition, Kind::volumeState, Kind::displayService, Kind::displayStatus, Kind::displayNotice,
          Kind::displayCursorChannel, Kind::audioChannel, Kind::frontmostApp, Kind::inputSource, Kind::appIcon,
          Kind::touchBarState, Kind::audioSpectrum, Kind::modifierState}},
        {Treatment::trustedTransfer, {Kind::transfer, Kind::transferSync}},
    };
    // Collects the kinds the table names, so the second loop can demand trusted of the rest. A new
    // kind that is treated otherwise fails there until it is added to the table.
    std::set<Kind> listed;
    for (const auto& [treatment, kinds] : table) {
        for (Kind k : kinds) {
            EXPECT_EQ(TrustGatePolicy::treatment(k), treatment) << name(k);
            listed.insert(k);
        }
    }
    // Everything else, the spectrum and frontmost requests among them, needs a trusted peer.
    for (Kind k : platform::EnumCases<Kind>::values) {
        if (!listed.count(k)) {
            EXPECT_EQ(TrustGatePolicy::treatment(k), Treatment::trusted) << name(k);
        }
    }
    // Named on their own because adding either kind to the table would take it out of the loop
    // above.
    EXPECT_EQ(TrustGatePolicy::treatment(Kind::audioSpectrumRequest), Treatment::trusted);
    EXPECT_EQ(TrustGatePolicy::treatment(Kind::requestFrontmostApp), Treatment::trusted);
}

// --------------------------------------------------------------------------------------------

constexpr const char* kRefusal = "[配对] 🔒 未通过验证的对端 → ";
constexpr const char* kHeld = "[配对] ⏳ 握手请求早于身份证明（门还没开）⇒ 先扣住，验证通过后立刻补发";
constexpr const char* kReplayed = "[配对] 📨 身份证明已通过 ⇒ 补发刚才那条握手请求";
constexpr const char* kExpired =
    "[配对] ⌛️ "
    "扣住的握手请求已过期（对端应该自己重发过了），不再补发";

// The dispatcher on fake services, with a gate that stays shut until a test opens it.
class Gate : public DispatchFixture {
protected:
    // Opens the gate before flushing. The other order would lose the held request, since a flush
    // with the gate shut discards it.
    void openGate() {
        fakes.pairing->allows = true;
        dispatcher->flushDeferredHandshake();
        executor.runUntilIdle();
    }
    // Counts only handshakes given to the primary display service without an owner. Those of the
    // second tablet are journalled under another name and do not add to it.
    size_t handshakes() { return fakes.journal.count("display.handshake(-)"); }
};

// The line is written at 0 s, suppressed at 2 s and at 5 s, and written again at 5.5 s. The
// interval runs from the last written line, not from the last refusal, which was only 0.5 s
// earlier. It is shared by the kinds: a refused key stays quiet because of a refused touch.
// kRefusal stops before the kind's name so that one count covers them.
TEST_F(Gate, RefusalsLeaveAtMostOneLineInFiveSeconds) {
    send(M::touchDelta({1, 1}));
    EXPECT_EQ(loggedCount(kRefusal), 1u);
    EXPECT_TRUE(logged("[配对] 🔒 未通过验证的对端 → touchDelta 已被丢弃（完成配对后自动恢复）"));
    executor.advance(2.0);
    send(M::keyEvent({0x04, KeyAction::down}));
    EXPECT_EQ(loggedCount(kRefusal), 1u);
    executor.advance(3.0);  // exactly 5 s after the line: still quiet
    send(M::listPayload(ListKind::clipboard, {}));
    EXPECT_EQ(loggedCount(kRefusal), 1u);
    executor.advance(0.5);
    send(M::scrollDelta({0, 1}));
    EXPECT_EQ(loggedCount(kRefusal), 2u);
    EXPECT_TRUE(logged("[配对] 🔒 未通过验证的对端 → scrollDelta 已被丢弃（完成配对后自动恢复）"));
    EXPECT_TRUE(calls().empty());
    // The tablet hears nothing of it.
    EXPECT_TRUE(sentToTablet().empty());
}

TEST_F(Gate, AnEarlyDisplayRequestIsReplayedOnceWhenTheGateOpensInTime) {
    // An owner is set so that a replay passing it on would be journalled differently and missed by
    // handshakes().
    fakes.pairing->owner = "OWNER";
    send(M::displayRequest());
    EXPECT_EQ(loggedCount(kHeld), 1u);
    EXPECT_EQ(loggedCount(kRefusal), 0u);
    executor.advance(0.2);
    openGate();
    EXPECT_EQ(handshakes(), 1u);  // to the primary service, with no owner
    EXPECT_EQ(loggedCount(kReplayed), 1u);
    // The first replay used the request up, so opening again finds nothing to send.
    openGate();
    EXPECT_EQ(handshakes(), 1u);
}

TEST_F(Gate, AStaleDisplayRequestIsDropped) {
    send(M::displayRequest());
    // Long enough for the held request to expire, against 0.2 s in the test before. The drop is
    // logged, so it can be told from a request that was never held.
    executor.advance(1.0);
    openGate();
    EXPECT_EQ(handshakes(), 0u);
    EXPECT_EQ(loggedCount(kExpired), 1u);
}

TEST_F(Gate, AReplayRightAfterAnAnsweredRequestIsSuppressed) {
    send(M::displayRequest());
    // The request is 0.375 s old at the flush, and the reply 0.3125 s. Both steps are exact binary
    // fractions, so the log shows 312 without rounding noise from the clock.
    executor.advance(0.0625);
    dispatcher->noteHandshakeReply();
    executor.advance(0.3125);
    openGate();
    EXPECT_EQ(handshakes(), 0u);
    EXPECT_TRUE(logged("[配对] 🚫 扣住的握手不再补发（312ms 前已经回过一次，再回会让 iPad 开两条连接）"));
}

TEST_F(Gate, AnAnsweredRequestOfTheOtherSlotSuppressesTheReplay) {
    send(M::displayRequest());
    secondTabletReady();
    executor.advance(0.125);
    // The second tablet's request is handed to its display service, which answers it: the
    // dispatcher notes that itself, with no word from the display service or the hub.
    sendFromSecondary(M::displayRequest());
    // Makes sure the second tablet's request really was answered; otherwise the missing replay
    // below would prove nothing. The answer comes at 0.125 s and the flush at 0.375 s, hence the
    // 250 ms in the line.
    ASSERT_EQ(fakes.journal.count("secondDisplay.handshake(SECOND-ID)"), 1u);
    executor.advance(0.25);
    openGate();
    EXPECT_EQ(handshakes(), 0u);
    EXPECT_TRUE(logged("[配对] 🚫 扣住的握手不再补发（250ms 前已经回过一次，再回会让 iPad 开两条连接）"));
}

TEST_F(Gate, RepeatedRequestsHoldOnceAndCountFromTheLast) {
    send(M::displayRequest());
    executor.advance(0.3);
    send(M::displayRequest());
    executor.advance(0.3);
    send(M::displayRequest());
    EXPECT_EQ(loggedCount(kHeld), 1u);
    executor.advance(0.3);
    openGate();
    EXPECT_EQ(handshakes(), 1u);
}

TEST_F(Gate, ANewIncomingConnectionForgetsTheHeldRequest) {
    send(M::displayRequest());
    // No time passes between the request and the opening, so only the new connection can be the
    // reason that nothing is replayed.
    auto next = dial("192.168.1.99");
    openGate();
    EXPECT_EQ(handshakes(), 0u);
    EXPECT_EQ(loggedCount(kReplayed), 0u);
}

TEST_F(Gate, AFlushWhileTheGateIsShutForgetsTheRequest) {
    send(M::displayRequest());
    // Flushed while the gate is still shut, which clears the request. The second flush finds an
    // open gate and nothing to replay.
    dispatcher->flushDeferredHandshake();
    fakes.pairing->allows = true;
    dispatcher->flushDeferredHandshake();
    EXPECT_EQ(handshakes(), 0u);
}

TEST_F(Gate, ARequestHeldFromAnotherLinkWaitsForThatLink) {
    // A fake whose gate is open on TCP only.
    struct TcpOnly final : MacPairingCoordinatorSeam {
        void notePeerConnected(std::string_view) override {}
        void notePeerDisconnected() override {}
        void noteLinkReplaced(InboundTransport) override {}
        bool allowsPayload(InboundTransport via) const override { return via == InboundTransport::tcp; }
        bool allowsTransfer(InboundTransport) const override { return false; }
        void handle(const LumaroMessage&, InboundTransport, const MacSecondaryPeerSeam::DeviceInfo*, std::string,
                    Reply) override {}
        std::optional<std::string> displayOwnerDeviceID() const override { return std::nullopt; }
    };
    // A second dispatcher on the same fakes with only the pairing swapped, so what it delivers
    // still lands in the shared journal.
    auto services = fakes.services();
    services.pairing = std::make_shared<TcpOnly>();
    struct NoHost final : MacInboundDispatcher::Host {
        void sendToPeer(const LumaroMessage&) override {}
        void probeKeyLatency() override {}
    };
    auto own = MacInboundDispatcher::make({clock, executor, services, std::make_shared<NoHost>()});
    // A link that carries nothing but its transport, the one property this gate looks at.
    auto linkOf = [](InboundTransport via) {
        InboundLink::Parts parts;
        parts.via = via;
        return std::make_shared<InboundLink>(std::move(parts));
    };
    const auto multipeer = linkOf(InboundTransport::multipeer);
    const auto tcp = linkOf(InboundTransport::tcp);
    // Held from the link whose gate is shut. The flush must ask the gate about that same link: an
    // answer for TCP would be yes and would replay the request.
    own->dispatch(M::displayRequest(), false, multipeer);
    own->flushDeferredHandshake();
    EXPECT_EQ(handshakes(), 0u);
    // The peer-to-peer link itself is refused, but the TCP link passes.
    own->dispatch(M::touchDelta({1, 2}), false, multipeer);
    own->dispatch(M::touchDelta({3, 4}), false, tcp);
    // The journal holds the TCP move alone, so the move (1,2) was refused and the display request
    // was not handed on either.
    EXPECT_EQ(fakes.journal.entries(), (std::vector<std::string>{"pointer.move(3,4)"}));
}

}  // namespace
