/*
 * Drives one slot over in-memory connections on a virtual clock and checks what its owner hears
 * and what it reports about its tablet. Both fixtures work the same way: a simulated tablet end
 * writes encoded messages, the executor runs until idle, and the slot's event callbacks record or
 * route what arrives. The first fixture redials often to show that identity, deadlines and
 * incoming messages do not carry over to the next connection. The second feeds greetings and
 * proofs back into the slot and compares the ordered calls a fake trust side received. Time moves
 * only through the clock or executor, so the deadline arithmetic is exact to the step.
 */
#include <gtest/gtest.h>

#include "core/protocol/MessageCodec.h"
#include "net/TabletSlot.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TabletIdentity.h"
#include "trust/PairingBench.h"
#include "trust/PairingValues.h"

// The one class every tablet place is made of: the primary slot, the second, a waiting link and
// the USB tunnel. What its owner hears, and what it shows of its tablet, must belong to the
// connection that holds it now, never to one it replaced.
namespace {

using Rank = SlotRanking::Rank;
using State = platform::ConnectionState;

// What the slot's callbacks delivered, in order: states by their description, current messages by
// their ping number, stale ones by kind name. A late frame therefore shows up under stale and
// never mixes with the numbers in messages.
struct Heard {
    std::vector<std::string> states, messages, stale;
    int closes = 0;
};

class TabletSlotTest : public ::testing::Test {
protected:
    // The callbacks read heard and slot through the fixture, and slot is assigned only when this
    // returns. That works because they are first needed after a connection is attached.
    std::shared_ptr<TabletSlot> makeSlot() {
        TabletSlot::Events events;
        events.state = [this](State state, std::error_code) {
            heard.states.emplace_back(platform::describe(state, {}));
        };
        events.message = [this](const LumaroMessage& m, const std::shared_ptr<InboundLink>& inbound) {
            EXPECT_EQ(inbound, slot->inbound()) << "each message comes with the ledger of its own connection";
            // Takes the message's number without a check, so the tests of this fixture may write
            // nothing but pings to a slot.
            heard.messages.emplace_back(std::to_string(*m.as<uint32_t>()));
        };
        events.stale = [this](const LumaroMessage& m) { heard.stale.emplace_back(name(m.kind())); };
        events.close = [this] { ++heard.closes; };
        return TabletSlot::make({clock, executor, SlotRole::secondTablet(), InboundTransport::tcp}, std::move(events));
    }
    // A tablet's end of a connection the slot now holds, started.
    std::shared_ptr<platform::MemoryConnection> dial(const std::string& address) {
        auto [tablet, mac] = platform::MemoryConnection::makePair(address, "192.168.1.2");
        // Its owner keeps a replaced connection for its farewell: it may still read frames.
        replaced.push_back(slot->attach(mac, address, true));
        // Starting comes after attach, so the slot already listens when the connection reports
        // ready. Each dial then adds one "ready" to heard.states.
        slot->connection()->start();
        executor.runUntilIdle();
        return tablet;
    }
    // Sends a ping whose number identifies it in heard.messages, and returns only after the slot
    // has had its chance to handle it.
    void write(const std::shared_ptr<platform::MemoryConnection>& end, uint32_t sequence) {
        end->write(MessageCodec::encode(LumaroMessage::ping(sequence)));
        executor.runUntilIdle();
    }

    // The order of these members matters: the executor runs on the clock, and makeSlot uses both.
    // With slot last, it is also the first one released, while what its callbacks write to still
    // exists.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    Heard heard;
    std::vector<std::shared_ptr<TCPConnection>> replaced;
    std::shared_ptr<TabletSlot> slot = makeSlot();
};

TEST_F(TabletSlotTest, AReplacedConnectionReachesTheOwnerNoMore) {
    EXPECT_EQ(slot->currentAddressForLog(), "空");
    auto first = dial("10.0.0.7");
    EXPECT_FALSE(slot->hasSpoken());
    // Moves the clock off the moment of the dial, so the liveness check below can only pass if the
    // ping itself was stamped.
    clock.advance(2.0);
    write(first, 1);
    EXPECT_TRUE(slot->hasSpoken()) << "its tablet began to speak";
    EXPECT_DOUBLE_EQ(slot->lastInboundAt(), clock.uptime()) << "the slot keeps its own liveness";
    // Kept past the redial to show that the old ledger stops being current and that its close no
    // longer reaches the owner.
    const auto firstInbound = slot->inbound();
    auto second = dial("10.0.0.8");
    EXPECT_FALSE(slot->hasSpoken()) << "a new connection starts unheard";
    EXPECT_EQ(slot->currentAddressForLog(), "10.0.0.8");
    EXPECT_FALSE(firstInbound->isCurrent()) << "what the old connection left waiting is judged no more";

    // Two late frames and a failure come from the replaced connection, then one ping from the
    // current one. The owner must end up with messages 1 and 2, a single stale entry for 90 and 91
    // together, and no "failed" state.
    write(first, 90);
    write(first, 91);
    first->report(State::failed);
    write(second, 2);
    executor.runUntilIdle();

    EXPECT_EQ(heard.messages, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(heard.stale, std::vector<std::string>{"ping"}) << "one line per stale connection";
    // One "ready" for each of the two dials; the failure reported on the old end must not be added
    // to them.
    EXPECT_EQ(std::count(heard.states.begin(), heard.states.end(), "ready"), 2);
    EXPECT_EQ(std::count(heard.states.begin(), heard.states.end(), "failed"), 0);
    EXPECT_EQ(slot->address(), "10.0.0.8");

    // The old connection's ledger asks for a close: only the connection itself goes.
    firstInbound->close();
    EXPECT_EQ(heard.closes, 0);
    // The same call on the current ledger does reach the owner, which shows that the zero above
    // comes from the replacement and not from a close that is never reported.
    slot->inbound()->close();
    EXPECT_EQ(heard.closes, 1);

    // Emptying the slot clears the current address, but lastAddress still remembers who was there.
    slot->take();
    EXPECT_EQ(slot->address(), "") << "a free slot names nobody";
    EXPECT_EQ(slot->currentAddressForLog(), "空");
    EXPECT_EQ(slot->lastAddress(), "10.0.0.8");
    EXPECT_EQ(slot->holder().rank, Rank::free);
}

TEST_F(TabletSlotTest, WhatATabletProvedBelongsToItsConnectionAlone) {
    struct Row {
        TabletSlot::Identity shown;
        Rank rank;
    };
    // The rank follows from two flags, proven and admitted: neither gives unproven, proof alone
    // stranger, admission alone letIn, both paired. The key counts only with a proof, so the letIn
    // row expects an empty one.
    const std::vector<Row> rows = {
        {{false, false, ""}, Rank::unproven},
        {{true, false, "AA"}, Rank::stranger},
        {{false, true, ""}, Rank::letIn},
        {{true, true, "BB"}, Rank::paired},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.rank));
        auto tablet = dial("10.0.0.7");
        slot->setIdentity(row.shown);
        EXPECT_EQ(slot->holder().rank, row.rank);
        EXPECT_EQ(slot->holder().key, row.shown.proven ? row.shown.key : "");
        EXPECT_EQ(slot->provenConnection() != nullptr, row.shown.proven);
        // Setting an identity leaves the frame limit where it was. It moves only when
        // applyFrameLimit is called, and only for an admitted tablet: the stranger row has a proof
        // and still keeps the small limit.
        EXPECT_EQ(slot->connection()->maxFrameLength(), TCPConnection::kUnprovenFrameLimit);
        slot->applyFrameLimit();
        EXPECT_EQ(slot->connection()->maxFrameLength() > TCPConnection::kUnprovenFrameLimit, row.shown.admitted);

        // A redial, even from the same address, starts with nothing proven.
        auto redial = dial("10.0.0.7");
        // The first connection of this row carried the row's identity; the redial replaces it
        // without a close between them, so attach alone has to wipe what was proven.
        EXPECT_EQ(slot->holder().rank, Rank::unproven);
        EXPECT_FALSE(slot->provenConnection());
        // Closing also leaves the slot free for the next row. Setting an identity afterwards must
        // not stick, as there is no connection for it to belong to.
        slot->close();
        slot->setIdentity(row.shown);
        EXPECT_EQ(slot->identity().proven, false) << "a free slot holds no proof";
    }
}

// Here the identity comes from outside and is passed to holder, which ranks it without storing it.
// It counts only while the slot has a connection that is up: the same identity gives free before
// the dial, paired after it, and free again once setUp(false) is called, although the connection
// is still attached.
TEST_F(TabletSlotTest, WhatASessionShowsRanksOnlyALinkThatHoldsTheSlot) {
    const TabletSlot::Identity shown{true, true, "CC"};
    EXPECT_EQ(slot->holder(shown, false).rank, Rank::free) << "a free slot holds nobody's proof";
    auto tablet = dial("10.0.0.7");
    EXPECT_EQ(slot->holder(shown, true).rank, Rank::paired);
    EXPECT_EQ(slot->holder(shown, true).key, "CC");
    EXPECT_TRUE(slot->holder(shown, true).silent);
    EXPECT_FALSE(slot->identity().proven) << "the slot itself holds no proof it did not judge";
    slot->setUp(false);
    EXPECT_EQ(slot->holder(shown, false).rank, Rank::free) << "a link that is not up holds no slot";
}

// Covers two timers in a row on one slot, a one-shot deadline and a silence watch, with the redial
// placed between the first arming and its due time.
TEST_F(TabletSlotTest, DeadlinesBelongToTheConnectionTheyWereArmedFor) {
    int passed = 0;
    auto first = dial("10.0.0.7");
    slot->armDeadline(15, [&] { ++passed; });
    executor.advance(10);
    auto second = dial("10.0.0.7");
    // Now 20 s after an arming for 15 s. The callback would have run 5 s ago had the redial not
    // dropped it.
    executor.advance(10);
    EXPECT_EQ(passed, 0) << "the redial's connection is not judged by the first one's deadline";

    // Armed at 20 s and due at 35 s, then armed again at 30 s and due at 45 s. At 40 s the first
    // due time has passed with nothing fired; at 46 s the count is 1, so the second arming
    // replaced the first instead of joining it.
    slot->armDeadline(15, [&] { ++passed; });
    executor.advance(10);
    slot->armDeadline(15, [&] { ++passed; });  // armed again: counted from now
    executor.advance(10);
    EXPECT_EQ(passed, 0);
    EXPECT_TRUE(slot->deadlineArmed());
    executor.advance(6);
    EXPECT_EQ(passed, 1);
    EXPECT_FALSE(slot->deadlineArmed());

    std::vector<double> idles;
    // The second ping comes 9 s into the watch. At 21 s the silence is exactly 12 s and nothing is
    // reported; by 23 s it is over the limit and one report has come. Counted from the first ping,
    // 21 s of silence would already have been reported.
    slot->watchSilence(2, 12, [&](double idle) { idles.push_back(idle); });
    write(second, 3);
    executor.advance(9);
    write(second, 3);
    executor.advance(12);
    EXPECT_TRUE(idles.empty()) << "what the tablet sent restarts its silence";
    executor.advance(2);
    ASSERT_EQ(idles.size(), 1u);
    EXPECT_GT(idles[0], 12);
    slot->close();
    executor.advance(30);
    EXPECT_EQ(idles.size(), 1u) << "a closed slot watches nothing";
}

// The steps stop 0.1 s before the deadline and then go 0.1 s past it, which pins the moment
// without relying on an exact floating-point hit.
TEST_F(TabletSlotTest, TheHelloDeadlineRunsFromNowAndArmingItAgainStartsItAfresh) {
    int passed = 0;
    auto tablet = dial("10.0.0.7");
    slot->armHelloDeadline([&] { ++passed; });
    executor.advance(kHelloDeadline - 0.1);
    EXPECT_EQ(passed, 0);
    executor.advance(0.2);
    EXPECT_EQ(passed, 1);

    slot->armHelloDeadline([&] { ++passed; });
    // These 12 s must stay below kHelloDeadline, or the first arming would fire before it is
    // replaced. The next step then carries the clock beyond the first arming's due time, so a
    // leftover timer would raise the count to 2 too early.
    executor.advance(12);
    slot->armHelloDeadline([&] { ++passed; });
    executor.advance(kHelloDeadline - 0.1);
    EXPECT_EQ(passed, 1) << "the earlier arming never fires";
    executor.advance(0.2);
    EXPECT_EQ(passed, 2);
}

// The trust side as a slot that proves its own tablet sees it: what it was asked, in order.
struct FakeTrust final : SlotTrust {
    // What greeted returns. A test sets it before the tablet sends its hello, since the slot asks
    // at that moment.
    Greeted answer{};
    bool primaryRedial = false;
    std::vector<std::string> calls;

    Greeted greeted(const IdentityHello& hello, const std::string&) override {
        calls.push_back("greeted(" + hello.deviceID + ")");
        return answer;
    }
    void greetingUndid(bool wasProven, bool wasAdmitted) override {
        calls.push_back(std::string("undid(") + (wasProven ? "proven" : "-") + "," + (wasAdmitted ? "admitted" : "-") +
                        ")");
    }
    bool primaryRedialled(const std::string&) override {
        calls.emplace_back("primaryRedialled");
        return primaryRedial;
    }
    void proofHeld(const DeviceInfo& card, bool adopt) override {
        calls.push_back("held(" + card.deviceID + (adopt ? ",adopt" : "") + ")");
    }
    // Spoken lines are dropped, so the expected call lists hold verdicts only and do not change
    // with the wording of a log line.
    void say(std::string, unsigned, const char*) override {}
    // Records the request and closes nothing. The connection therefore stays usable, which lets a
    // table go on to its next row after an end.
    void end(const std::string& reason, bool soon) override {
        calls.push_back("end(" + reason + (soon ? ",soon" : "") + ")");
    }
};

// A slot with an identity, a version and a trust side, already connected to a tablet end when the
// test body begins. The slot does not run the exchange unprompted: the message callback hands
// hellos and proofs back to it, and other kinds are ignored.
class SlotProofTest : public ::testing::Test, protected PairingBench {
protected:
    // The trust member is initialised before this body runs, so the slot receives a real object.
    // The slot is stored before the connection starts, because the callback dereferences it on the
    // first hello.
    SlotProofTest() {
        TabletSlot::Events events;
        events.message = [this](const LumaroMessage& m, const std::shared_ptr<InboundLink>&) {
            if (const auto* h = m.as<IdentityHello>()) slot->takeGreeting(*h);
            if (const auto* p = m.as<IdentityProof>()) slot->takeProof(*p);
        };
        slot = TabletSlot::make({clock, executor, SlotRole::secondTablet(), InboundTransport::tcp,
                                 [this]() -> DeviceIdentity& { return mac; }, "1.4.2", trust},
                                std::move(events));
        auto [tabletEnd, macEnd] = platform::MemoryConnection::makePair("10.0.0.7", "192.168.1.2");
        end = tabletEnd;
        slot->attach(macEnd, "10.0.0.7", true);
        slot->connection()->start();
        executor.runUntilIdle();
    }
    void send(const LumaroMessage& m) {
        end->write(MessageCodec::encode(m));
        executor.runUntilIdle();
    }
    // Greets, reads the nonce the slot made for that hello and answers with a proof over it. With
    // right false the impostor signs the same nonce, so the signer is the only difference. The
    // ASSERT leaves just this helper, not the calling test.
    void greetAndProve(bool right = true) {
        send(LumaroMessage::identityHello(tablet.hello()));
        ASSERT_FALSE(slot->handshake().macNonces().empty());
        const auto nonce = slot->handshake().macNonces().front();
        send(LumaroMessage::identityProof(right ? tablet.proofOver(nonce) : impostor.proofOver(nonce)));
    }

    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    TabletIdentity tablet, impostor{"0D9E4C21-77AB-4F0E-8A51-3B6C2E9F1D44"};
    std::shared_ptr<platform::MemoryConnection> end;
    std::shared_ptr<TabletSlot> slot;
};

// The slot runs the exchange and keeps what the tablet showed; the trust side hears each verdict
// it has a say in, and only those.
TEST_F(SlotProofTest, TheSlotAsksItsTrustWithEachVerdict) {
    // The first fields are input: the trust side's answer to the hello, its answer on the primary,
    // and whether the proof is the tablet's own. The last two are the identity expected afterwards
    // and the exact calls in order.
    struct Row {
        const char* what;
        SlotTrust::Greeted answer;
        bool primaryRedial;
        bool right;
        TabletSlot::Identity shown;
        std::vector<std::string> heard;
    };
    const std::string id = tablet.deviceID();
    const std::string fp = tablet.fingerprint();
    // The question about the primary follows only a right proof from a tablet the greeting admits.
    // A yes ends the link and leaves nothing shown; a no leads to held, with adopt taken from the
    // second flag of the answer. The unpaired and wrong-proof rows stop after greeted, though the
    // unpaired tablet still shows its key.
    const std::vector<Row> rows = {
        {"paired",
         {true, false, false},
         false,
         true,
         {true, true, fp},
         {"greeted(" + id + ")", "primaryRedialled", "held(" + id + ")"}},
        {"adopted",
         {true, true, false},
         false,
         true,
         {true, true, fp},
         {"greeted(" + id + ")", "primaryRedialled", "held(" + id + ",adopt)"}},
        {"the primary's key under another device ID",
         {true, true, false},
         true,
         true,
         {},
         {"greeted(" + id + ")", "primaryRedialled", "end(与主设备重复)"}},
        {"unpaired", {false, false, false}, false, true, {true, false, fp}, {"greeted(" + id + ")"}},
        {"claims the primary's ID, another key",
         {true, false, true},
         false,
         true,
         {true, true, fp},
         {"greeted(" + id + ")", "primaryRedialled", "held(" + id + ")"}},
        {"the primary's own tablet",
         {true, false, true},
         true,
         true,
         {},
         {"greeted(" + id + ")", "primaryRedialled", "end(与主设备重复)"}},
        {"wrong proof", {true, false, false}, false, false, {}, {"greeted(" + id + ")"}},
    };
    // The rows share one slot and one connection. The hello at the end of a row removes its proof,
    // so the next row starts unproven and records no undid call of its own.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        trust->calls.clear();
        trust->answer = row.answer;
        trust->primaryRedial = row.primaryRedial;
        greetAndProve(row.right);
        EXPECT_EQ(trust->calls, row.heard);
        const auto shown = slot->identity();
        EXPECT_EQ(shown.proven, row.shown.proven);
        EXPECT_EQ(shown.admitted, row.shown.admitted);
        EXPECT_EQ(shown.key, row.shown.key);
        // The card comes from the hello, so it is present even in the rows that end with no
        // identity shown.
        ASSERT_TRUE(slot->card());
        EXPECT_EQ(slot->card()->fingerprint, fp);

        // A new greeting needs a new proof, and the trust side hears what it undid.
        trust->calls.clear();
        send(LumaroMessage::identityHello(tablet.hello()));
        // greeted comes first and undid second, hence the insert at position 1. After the paired
        // row this expects undid(proven,admitted), after the unpaired row undid(proven,-), and
        // after the wrong proof no undid at all.
        std::vector<std::string> heard{"greeted(" + id + ")"};
        if (shown.proven)
            heard.insert(heard.begin() + 1, shown.admitted ? "undid(proven,admitted)" : "undid(proven,-)");
        EXPECT_EQ(trust->calls, heard);
        EXPECT_FALSE(slot->identity().proven);
    }
}

TEST_F(SlotProofTest, WrongProofsAtTheLimitEndTheLinkAMomentLater) {
    trust->answer = {true, false, false};
    send(LumaroMessage::identityHello(tablet.hello()));
    const auto nonce = slot->handshake().macNonces().front();
    // The count is read from the slot's own limit, so the test follows a change of it. The
    // expected list has a single end with soon set: the earlier failures say nothing to the trust
    // side.
    for (int i = 0; i < SlotHandshake::kSecondTablet.failureLimit; ++i) {
        send(LumaroMessage::identityProof(impostor.proofOver(nonce)));
    }
    EXPECT_EQ(trust->calls, (std::vector<std::string>{"greeted(" + tablet.deviceID() + ")", "end(证明失败,soon)"}));

    // A connection that left the slot takes its tablet's card with it.
    slot->take();
    EXPECT_FALSE(slot->card());
}

}  // namespace
