#include <gtest/gtest.h>

#include "net/MacSecondaryPeer.h"
#include "net/SlotTabletEnd.h"
#include "net/WaitingLinks.h"
#include "support/LogCapture.h"
#include "trust/PairingBench.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Proof = WaitingLinks::WaitingProof;

// The room's links on the trust store and identity of a pairing bench, the Mac's greetings
// stamped with version "1.4.2".
class WaitingLinksTest : public ::testing::Test, protected PairingBench {
protected:
    ~WaitingLinksTest() override {
        for (const auto id : room.open()) room.close(id, "test end");
        executor.runUntilIdle();
    }

    // A tablet at `address` dials in and waits under `id`.
    SlotTabletEnd admit(
        const std::string& address, uint64_t id, WaitingLinks::ProvenPaired told = [](const auto&) {}) {
        auto [tabletEnd, macEnd] = platform::MemoryConnection::makePair(address, "192.168.1.2");
        EXPECT_TRUE(room.admit(macEnd, address, id, std::move(told)));
        executor.runUntilIdle();
        return SlotTabletEnd{tabletEnd, executor};
    }
    size_t logCount(const std::string& part) {
        executor.runUntilIdle();
        return log.countContaining(part);
    }

    LogCapture log{clock, executor};
    SlotTrustDesk desk{clock, store};
    WaitingLinks room{WaitingLink::Environment{clock, executor, desk, [this]() -> DeviceIdentity& { return mac; },
                                               std::string("1.4.2")}};
};

// A waiting newcomer greets and proves on a link of its own: only a paired key is reported
// (later, on the main queue, with the card it proved), nobody hears what it sends, and several
// wait side by side.
TEST_F(WaitingLinksTest, AWaitingLinkProvesItselfApartAndOnlyAPairedKeyIsReported) {
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "unpaired");
        TabletIdentity newcomer(
            paired ? "B0000000-0000-4000-8000-000000000003" : "B0000000-0000-4000-8000-000000000002", "新来的 iPad");
        if (paired) store.trust(newcomer.deviceID(), newcomer.displayName(), newcomer.fingerprint(), PeerRole::ipad);
        int told = 0;
        std::string provedKey;
        auto link = admit("10.0.0.9", 1, [&](const auto& card) {
            ++told;
            provedKey = card.fingerprint;
        });
        auto [otherEnd, otherMac] = platform::MemoryConnection::makePair("10.0.0.10", "192.168.1.2");
        EXPECT_TRUE(room.admit(otherMac, "10.0.0.10", 2, [](const auto&) {})) << "side by side";
        EXPECT_FALSE(room.admit(otherMac, "10.0.0.10", 2, [](const auto&) {})) << "one link an id";
        EXPECT_EQ(room.open(), (std::vector<uint64_t>{1, 2}));
        executor.runUntilIdle();
        EXPECT_FALSE(room.greeted(1));
        const auto mine = link.greet(newcomer);
        EXPECT_TRUE(room.greeted(1)) << "its tablet began its greeting";
        EXPECT_FALSE(room.greeted(2));
        EXPECT_EQ(mine.trustsRecipient, paired);
        EXPECT_EQ(room.proof(1), Proof::none);
        link.prove(newcomer, mine.nonce);
        EXPECT_EQ(told, paired ? 1 : 0);
        EXPECT_EQ(provedKey, paired ? newcomer.fingerprint() : "");
        EXPECT_EQ(room.proof(1), paired ? Proof::pairedKey : Proof::unpairedKey);
        EXPECT_EQ(room.proof(2), Proof::none);
        // It only shows what it is: nothing of the Mac's state, nothing written for it.
        for (const auto& m : link.take()) EXPECT_NE(m.kind(), Kind::frontmostApp);
        EXPECT_FALSE(settings.object(MacSecondaryPeer::modelKey).has_value());
        // Nobody hears it: what it asks for is answered by no one.
        link.send(M::pairingApply(newcomer.apply({1, 2})));
        link.send(M::keyEvent({0x04, KeyAction::down}));
        executor.runUntilIdle();
        EXPECT_TRUE(link.take().empty());
        EXPECT_FALSE(link.end->peerEnded());
        room.close(1, "test");
        room.close(2, "test");
        executor.runUntilIdle();
        EXPECT_TRUE(room.open().empty());
        EXPECT_EQ(room.proof(1), Proof::none) << "a closed link proved nothing";
        EXPECT_TRUE(otherEnd->peerEnded());
        EXPECT_TRUE(link.end->peerEnded());
    }
}

// Strangers dialling in by the hundred must not fill the log: the waiting links' lines go
// through one throttle of the room, a line a second with a count of those left out.
TEST_F(WaitingLinksTest, TheWaitingLinksLinesAreOneASecond) {
    std::vector<std::shared_ptr<platform::MemoryConnection>> ends;
    std::vector<TabletIdentity> strangers(6);
    for (size_t i = 0; i < strangers.size(); ++i) {
        auto link = admit("10.0.1." + std::to_string(i), i + 1);
        link.greet(strangers[i]);
        ends.push_back(link.end);
    }
    EXPECT_EQ(logCount("[等候区]"), 1u);
    executor.advance(1.0);
    room.close(1, "test");
    EXPECT_EQ(logCount("[等候区]"), 2u);
    EXPECT_EQ(logCount("条等候区的记录未逐条写出"), 1u);
    EXPECT_EQ(logCount("🖥 第二台设备"), logCount("[等候区]")) << "no waiting link's line goes around it";
}

// Without a trust desk to judge a waiting tablet by, the room takes nobody.
TEST_F(WaitingLinksTest, WithoutADeskTheRoomTakesNobody) {
    WaitingLinks none(std::nullopt);
    auto [tabletEnd, macEnd] = platform::MemoryConnection::makePair("10.0.0.9", "192.168.1.2");
    EXPECT_FALSE(none.admit(macEnd, "10.0.0.9", 1, [](const auto&) {}));
    EXPECT_TRUE(none.open().empty());
}

}  // namespace
