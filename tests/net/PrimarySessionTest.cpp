#include <algorithm>
#include <string>
#include <vector>

#include "net/HubFixture.h"
#include "trust/PairingValues.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

// The primary tablet's session as the assembled hub runs it, with nothing but a recording
// route behind it: no dispatcher in between.
class PrimarySessionTest : public HubFixture {
protected:
    void SetUp() override {
        startHub();
        hub->setInboundHandler([this](const LumaroMessage& m, bool, InboundTransport via, const SlotRole& role) {
            fakes.journal.add("routed(" + std::string(name(m.kind())) + "," + std::to_string(int(via)) + "," +
                              (&role == &SlotRole::primaryTablet() ? "primary" : "second") + ")");
        });
        fakes.pairing->onProof = [this](std::string_view verdict) {
            if (verdict == "proofGood") fakes.pairing->allows = true;
        };
    }
    size_t at(const std::string& entry) const {
        const auto all = fakes.journal.entries();
        return static_cast<size_t>(std::find(all.begin(), all.end(), entry) - all.begin());
    }

    TabletIdentity tablet{"E0000000-0000-4000-8000-00000000000A", "主 iPad"};
};

TEST_F(PrimarySessionTest, AGreetingAndProofOnTheControlLinkAreJudgedBeforeWhatCameBehindThemIsRouted) {
    auto link = dial("192.168.1.10");
    greetAndSendProof(*link, tablet);
    link->write(MessageCodec::encode(M::keyEvent({4, KeyEvent::Action::down})));
    executor.runUntilIdle();
    const auto entries = fakes.journal.entries();
    ASSERT_LT(at("pairing.verdict(greeted,0)"), entries.size()) << ::testing::PrintToString(entries);
    ASSERT_LT(at("pairing.verdict(proofGood,0)"), entries.size());
    ASSERT_LT(at("routed(keyEvent,0,primary)"), entries.size());
    EXPECT_LT(at("pairing.verdict(proofGood,0)"), at("routed(keyEvent,0,primary)"))
        << "what the tablet wrote behind its proof meets the gate the proof opened";
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.starts_with("routed(identity")) << "greetings and proofs never reach the routes";
        EXPECT_FALSE(entry.starts_with("pairing.handle(identity")) << entry;
    }
}

TEST_F(PrimarySessionTest, ThePeerToPeerLinkGreetsOnTheSameSessionAndTheSecondTabletGoesStraightToTheRoutes) {
    auto link = dial("192.168.1.10");
    executor.advance(5);
    hub->processFromSecondary(M::keyEvent({4, KeyEvent::Action::down}));
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("routed(keyEvent,0,second)"), 1u);
    EXPECT_EQ(hub->linkSnapshot().lastPeerActivityAt, clock.uptime()) << "the whole tablet side was heard";

    executor.advance(1);
    hub->process(M::identityHello(tablet.hello()), false, InboundTransport::multipeer);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("pairing.verdict(greeted,1)"), 1u) << "judged on the session's engine";
    EXPECT_EQ(hub->linkSnapshot().lastPeerActivityAt, clock.uptime());
    hub->process(M::pairingApply({}), false, InboundTransport::multipeer);
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("pairing.handle(pairingApply,1,-)"), 1u) << "the rest goes to the pairing side";
}

// One hello deadline for the tablet, whichever of its links came up: the peer-to-peer link
// alone, then the control link, each counted from its own connect.
TEST_F(PrimarySessionTest, TheTabletHasOneHelloDeadlineAndAnEarlierLinksNeverFires) {
    const auto peerToPeer = [this](bool up) {
        fakes.multipeer->connected = up;
        hub->updateStateFromMultipeer(up ? ConnectionState::connected() : ConnectionState::disconnected());
        executor.runUntilIdle();
    };
    peerToPeer(true);
    executor.advance(10);
    peerToPeer(false);
    peerToPeer(true);
    executor.advance(14.9);
    EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 0u) << "the first link's deadline went with it";
    executor.advance(0.2);
    EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 1u);

    // The control link that never greets stays: the pairing side judges it as an old client.
    auto link = dial("192.168.1.10");
    executor.advance(kHelloDeadline + 1);
    EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 2u) << "its connect armed it once";
    EXPECT_FALSE(link->peerEnded());
    executor.advance(60);
    EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 2u);
}

// Every connect arms the deadline anew: a redial that replaced a link that proved nothing has its
// 15 s in full. When they pass the pairing side judges an old client, which stays, and a control
// link that greeted and proved nothing is closed.
TEST_F(PrimarySessionTest, ARedialHasTheWholeHelloDeadlineFromItsOwnConnect) {
    struct Row {
        const char* what;
        bool greets;
    };
    TabletIdentity stranger{"F0000000-0000-4000-8000-000000000066", "陌生人"};
    const std::string closed = "[配对] ⚠️ 主连接 15s 内没表明身份 ⇒ 断开（可能是旧版 App）";
    fakes.pairing->proved = false;
    fakes.pairing->linkProved = false;
    for (const Row row : {Row{"never greets", false}, Row{"greets, proves nothing", true}}) {
        SCOPED_TRACE(row.what);
        fakes.journal.clear();
        clearLog();
        auto first = dial("192.168.1.10");
        if (row.greets) tabletSends(*first, M::identityHello(stranger.hello()));
        // Silent past `silentAfter`: its own redial takes its place.
        executor.advance(10);
        auto again = dial("192.168.1.10");
        ASSERT_TRUE(first->peerEnded());
        const double came = clock.uptime();
        if (row.greets) tabletSends(*again, M::identityHello(stranger.hello()));
        executor.advanceTo(came + kHelloDeadline - 0.1);
        EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 0u) << "the first link's deadline went with it";
        EXPECT_FALSE(again->peerEnded());
        executor.advanceTo(came + kHelloDeadline);
        EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 1u);
        EXPECT_EQ(again->peerEnded(), row.greets);
        EXPECT_EQ(loggedCount(closed), row.greets ? 1u : 0u);
        executor.advance(60);
        EXPECT_EQ(fakes.journal.count("pairing.helloDeadline"), 1u);
        again->endWriting();
        executor.runUntilIdle();
        ASSERT_FALSE(hub->primaryConnection());
        executor.advance(5);
    }
}

}  // namespace
