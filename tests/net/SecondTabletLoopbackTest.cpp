#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "net/LoopbackHubBench.h"
#include "net/MacSecondaryPeer.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Link = MacPairingCoordinator::Link;

// Two tablets at once on real loopback sockets: A (127.0.0.1) in the primary slot, B
// (127.0.0.2) in the second one, with the real hub, dispatcher, pairing coordinator and slot.
class SecondTabletLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    SecondTabletLoopbackTest() {
        slot = buildHubWithSecondSlot(fakes.services(), home.path());
        EXPECT_TRUE(startHub());
    }
    ~SecondTabletLoopbackTest() override { stopHub(); }

    // Runs the queues in real time for `seconds`, keeping what reaches each tablet.
    void settle(double seconds = 0.15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            for (auto& [peer, box] : inbox) {
                if (auto m = peer->receive(0.001)) box.push_back(std::move(*m));
            }
        }
    }
    std::optional<LumaroMessage> next(TabletTestPeer& tablet, Kind kind, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto& box = inbox[&tablet];
            for (auto it = box.begin(); it != box.end(); ++it) {
                if (it->kind() == kind) {
                    auto found = std::move(*it);
                    box.erase(box.begin(), it + 1);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline || tablet.peerClosed()) return std::nullopt;
            settle(0.01);
        }
    }
    bool received(TabletTestPeer& tablet, Kind kind) {
        settle();
        const auto& box = inbox[&tablet];
        return std::any_of(box.begin(), box.end(), [kind](const LumaroMessage& m) { return m.kind() == kind; });
    }
    std::unique_ptr<TabletTestPeer> dial(const std::string& from) {
        auto tablet = TabletTestPeer::connect(port, 2.0, from);
        EXPECT_TRUE(tablet);
        if (tablet) inbox[tablet.get()];
        return tablet;
    }
    IdentityHello greet(TabletTestPeer& link, TabletIdentity& tablet) {
        EXPECT_TRUE(link.send(M::identityHello(tablet.hello())));
        const auto hello = next(link, Kind::identityHello);
        const auto proof = next(link, Kind::identityProof);
        EXPECT_TRUE(hello && proof);
        if (!hello || !proof) return {};
        const auto& mine = *hello->as<IdentityHello>();
        EXPECT_TRUE(tablet.macProofVerifies(mine, *proof->as<IdentityProof>()));
        return mine;
    }
    // A paired, proven tablet in the primary slot.
    std::unique_ptr<TabletTestPeer> primaryA() {
        store.trust(a.deviceID(), a.displayName(), a.fingerprint(), PeerRole::ipad);
        auto link = dial("127.0.0.1");
        EXPECT_TRUE(executor.runUntil([&] { return hub->primaryConnection() != nullptr; }));
        const auto mine = greet(*link, a);
        EXPECT_TRUE(link->send(M::identityProof(a.proofOver(mine.nonce))));
        EXPECT_TRUE(executor.runUntil([&] { return coordinator->allowsPayload(Link::tcp); }));
        return link;
    }
    std::unique_ptr<TabletTestPeer> secondB() {
        auto link = dial("127.0.0.2");
        EXPECT_TRUE(executor.runUntil([&] { return slot->isOccupied(); }));
        return link;
    }
    void proveB(TabletTestPeer& link) {
        const auto mine = greet(link, b);
        EXPECT_TRUE(link.send(M::identityProof(b.proofOver(mine.nonce))));
        EXPECT_TRUE(executor.runUntil([&] { return slot->isVerified(); }));
    }
    // B types a key; true when it reached the keyboard.
    bool keyFromBGetsThrough(TabletTestPeer& link, uint16_t usage) {
        fakes.journal.clear();
        EXPECT_TRUE(link.send(M::keyEvent({usage, KeyAction::down})));
        EXPECT_TRUE(link.send(M::ping(99)));
        EXPECT_TRUE(next(link, Kind::pong).has_value());  // answered after the key was judged
        settle(0.05);
        return fakes.journal.count(call("keyboard.handle", int(usage), 1)) == 1;
    }

    // Runs the queues until the Mac has closed `tablet`'s link.
    bool closedByMac(TabletTestPeer& tablet, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!tablet.peerClosed() && std::chrono::steady_clock::now() < deadline) {
            // Kept with the rest of what reached it: the farewell may be asked for next.
            if (!inbox.count(&tablet)) inbox[&tablet];
            settle(0.01);
        }
        return tablet.peerClosed();
    }

    TempHome home;
    TestGestureLog gestureLog{home.path(), clock, executor};
    std::shared_ptr<MacSecondaryPeer> slot;
    std::map<TabletTestPeer*, std::vector<LumaroMessage>> inbox;
    TabletIdentity a{"A0000000-0000-4000-8000-00000000000A", "A 的 iPad"};
    TabletIdentity b{"B0000000-0000-4000-8000-00000000000B", "B 的 iPad"};
};

TEST_F(SecondTabletLoopbackTest, TwoPairedTabletsEachProveThemselvesOnTheirOwnLink) {
    auto linkA = primaryA();
    store.trust(b.deviceID(), b.displayName(), b.fingerprint(), PeerRole::ipad);
    auto linkB = secondB();
    EXPECT_EQ(slot->address(), "127.0.0.2");

    // Not proven yet: B hears no list, and its key is dropped.
    hub->sendToPeer(M::listPayload(ListKind::clipboard, {"Editor"}));
    EXPECT_TRUE(received(*linkA, Kind::listPayload));
    EXPECT_FALSE(received(*linkB, Kind::listPayload));

    proveB(*linkB);
    ASSERT_TRUE(executor.runUntil([&] { return hub->secondaryDevice().get().has_value(); }));
    EXPECT_EQ(hub->secondaryDevice().get()->deviceID, b.deviceID());
    EXPECT_TRUE(next(*linkB, Kind::frontmostApp).has_value());

    hub->sendToPeer(M::cursorPosition({0.25f, 0.5f}));
    EXPECT_TRUE(next(*linkA, Kind::cursorPosition).has_value());
    EXPECT_TRUE(next(*linkB, Kind::cursorPosition).has_value());
    hub->sendToPeer(M::listPayload(ListKind::clipboard, {"Editor"}));
    EXPECT_TRUE(next(*linkB, Kind::listPayload).has_value());

    // A's pong is A's alone.
    ASSERT_TRUE(linkA->send(M::ping(5)));
    EXPECT_TRUE(next(*linkA, Kind::pong).has_value());
    EXPECT_FALSE(received(*linkB, Kind::pong));

    EXPECT_TRUE(keyFromBGetsThrough(*linkB, 0x07));
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp)) << "A's gate is untouched";
    EXPECT_TRUE(store.peer(a.deviceID()).has_value());
}

TEST_F(SecondTabletLoopbackTest, AnUnpairedSecondTabletIsAllowedAtTheMacAndThenGetsThrough) {
    auto linkA = primaryA();
    auto linkB = secondB();
    proveB(*linkB);
    EXPECT_FALSE(slot->isTrusted());
    EXPECT_FALSE(keyFromBGetsThrough(*linkB, 0x08));

    ASSERT_TRUE(linkB->send(M::pairingApply(b.apply({0x51, 0x52}))));
    const auto pending = next(*linkB, Kind::pairingDecision);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->as<PairingDecision>()->status, PairingDecisionStatus::pending);
    ASSERT_TRUE(prompt->isVisible());
    prompt->allow(*coordinator, prompt->model(*coordinator));
    const auto approved = next(*linkB, Kind::pairingDecision);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->as<PairingDecision>()->status, PairingDecisionStatus::approved);
    EXPECT_TRUE(executor.runUntil([&] { return slot->isReadyForTransfer(); }));
    EXPECT_FALSE(received(*linkA, Kind::pairingDecision)) << "the answer is B's alone";

    EXPECT_TRUE(keyFromBGetsThrough(*linkB, 0x09));
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
}

// B withdraws its own trust and sends a transfer right behind it: the revoke takes effect first,
// and the transfer is refused.
TEST_F(SecondTabletLoopbackTest, ATransferTheSecondTabletSendsAfterItsRevokeIsRefused) {
    auto linkA = primaryA();
    store.trust(b.deviceID(), b.displayName(), b.fingerprint(), PeerRole::ipad);
    auto linkB = secondB();
    proveB(*linkB);
    ASSERT_TRUE(executor.runUntil([&] { return slot->isReadyForTransfer(); }));
    fakes.journal.clear();
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "after-revoke";
    text.text = "hi";
    ASSERT_TRUE(linkB->send(M::trustRevoke({b.deviceID(), "用户在设备上解除了配对"})));
    ASSERT_TRUE(linkB->send(M::transfer(text, {})));
    ASSERT_TRUE(linkB->send(M::transferSync({})));
    ASSERT_TRUE(linkB->send(M::ping(41)));
    EXPECT_TRUE(next(*linkB, Kind::pong).has_value());  // answered after the transfers were judged
    settle(0.05);
    EXPECT_FALSE(store.peer(b.deviceID()).has_value());
    EXPECT_FALSE(slot->isReadyForTransfer());
    EXPECT_EQ(fakes.journal.count("transfer.receive(0,after-revoke,0,secondary)"), 0u);
    EXPECT_EQ(fakes.journal.count("transfer.sync(0,secondary)"), 0u);
    EXPECT_TRUE(store.peer(a.deviceID()).has_value()) << "A's record is untouched";
}

// The request waits for the user until it expires, also once its tablet has left; it holds no
// slot, and allowing it trusts the key.
TEST_F(SecondTabletLoopbackTest, TheSecondTabletsRequestOutlivesItsLink) {
    auto linkA = primaryA();
    auto linkB = secondB();
    proveB(*linkB);
    ASSERT_TRUE(linkB->send(M::pairingApply(b.apply({0x61}))));
    const auto pending = next(*linkB, Kind::pairingDecision);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->as<PairingDecision>()->status, PairingDecisionStatus::pending);
    ASSERT_TRUE(prompt->isVisible());

    linkB->close();
    EXPECT_TRUE(executor.runUntil([&] { return !slot->isOccupied(); }));
    ASSERT_EQ(coordinator->pendingRequests().get().size(), 1u);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp)) << "A stays";
    prompt->allow(*coordinator, prompt->model(*coordinator));
    EXPECT_TRUE(store.isTrusted(b.deviceID(), b.fingerprint()));
    EXPECT_TRUE(coordinator->pendingRequests().get().empty());
    EXPECT_FALSE(prompt->isVisible());
}

}  // namespace

namespace {

// A stranger that dialled into the free second slot and never finishes its greeting keeps no
// second paired tablet out: B waits beside it, proves its key, and takes the slot on its redial.
TEST_F(SecondTabletLoopbackTest, ASlowGreeterInTheSecondSlotGivesWayToAPairedTablet) {
    auto linkA = primaryA();
    auto stranger = dial("127.0.0.3");
    ASSERT_TRUE(executor.runUntil([&] { return slot->address() == "127.0.0.3"; }));
    ASSERT_TRUE(stranger->send(M::ping(1)));
    store.trust(b.deviceID(), b.displayName(), b.fingerprint(), PeerRole::ipad);

    auto waiting = dial("127.0.0.2");
    const auto mine = greet(*waiting, b);
    EXPECT_EQ(slot->address(), "127.0.0.3") << "nobody gives way before the proof";
    ASSERT_TRUE(waiting->send(M::identityProof(b.proofOver(mine.nonce))));
    // Proven: it takes the slot on the link it proved itself on, and the holder goes at once.
    ASSERT_TRUE(executor.runUntil([&] { return slot->address() == "127.0.0.2"; }));
    EXPECT_TRUE(closedByMac(*stranger));
    EXPECT_TRUE(executor.runUntil([&] { return slot->isReadyForTransfer(); }));
    EXPECT_TRUE(next(*waiting, Kind::frontmostApp).has_value()) << "what a ready second tablet hears";
    EXPECT_TRUE(keyFromBGetsThrough(*waiting, 0x0A));
    EXPECT_FALSE(waiting->peerClosed());
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp)) << "A's session is untouched";
    EXPECT_FALSE(received(*linkA, Kind::sessionTerminated));
}

// A connection from the primary tablet's own address that says nothing ends nothing: A's
// session stays up, and the silent one is closed when its address's time runs out.
TEST_F(SecondTabletLoopbackTest, ASilentConnectionFromThePrimarysOwnAddressLeavesItsSessionUp) {
    auto linkA = primaryA();
    store.trust(b.deviceID(), b.displayName(), b.fingerprint(), PeerRole::ipad);
    auto linkB = secondB();
    proveB(*linkB);
    ASSERT_TRUE(executor.runUntil([&] { return slot->isReadyForTransfer(); }));
    const auto primary = hub->primaryConnection();

    auto silent = dial("127.0.0.1");
    settle(0.2);
    EXPECT_EQ(hub->primaryConnection(), primary);
    ASSERT_TRUE(linkA->send(M::ping(7)));
    EXPECT_TRUE(next(*linkA, Kind::pong).has_value());
    executor.advance(SlotRanking::waitingDeadline);
    EXPECT_TRUE(closedByMac(*silent));
    EXPECT_EQ(hub->primaryConnection(), primary);
    EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
    EXPECT_FALSE(received(*linkA, Kind::sessionTerminated));
    EXPECT_TRUE(slot->isReadyForTransfer()) << "B keeps its slot too";
}

// The paired tablet's link drops and a stranger's silent link takes the free primary at once:
// the tablet's redial lands in the second slot, proves itself there, and is given the primary
// on its next dial; it is never taken for a duplicate of the primary's own tablet and closed.
TEST_F(SecondTabletLoopbackTest, APairedTabletComesBackPastAStrangerThatTookThePrimary) {
    auto linkA = primaryA();
    linkA->close();
    ASSERT_TRUE(executor.runUntil([&] { return hub->primaryConnection() == nullptr; }));
    auto stranger = dial("127.0.0.3");
    ASSERT_TRUE(executor.runUntil([&] { return hub->primaryAddress() == "127.0.0.3"; }));

    auto back = dial("127.0.0.1");
    ASSERT_TRUE(executor.runUntil([&] { return slot->address() == "127.0.0.1"; }));
    const auto mine = greet(*back, a);
    ASSERT_TRUE(back->send(M::identityProof(a.proofOver(mine.nonce))));
    // Proven: it moves to the primary on the link it proved itself on.
    ASSERT_TRUE(executor.runUntil([&] { return hub->primaryAddress() == "127.0.0.1"; }));
    EXPECT_TRUE(closedByMac(*stranger)) << "the link that proved nothing gave way";
    EXPECT_FALSE(slot->isOccupied()) << "the second slot is left free";
    EXPECT_TRUE(executor.runUntil([&] { return coordinator->allowsPayload(Link::tcp); }));
    EXPECT_FALSE(back->peerClosed());
}

// A stranger that greeted with a key of its own holds the primary at A's address. A's dial from
// there lands in the second slot, and before its greeting is read another stranger's dial from
// the same address comes: A's link goes on to prove itself in the room instead of being closed
// for that redial, and is served on that very dial.
TEST_F(SecondTabletLoopbackTest, APairedTabletsDialInTheSecondSlotOutlivesAStrangersRedialBeforeItGreets) {
    auto linkA = primaryA();
    linkA->close();
    ASSERT_TRUE(executor.runUntil([&] { return hub->primaryConnection() == nullptr; }));
    TabletIdentity stranger("E0000000-0000-4000-8000-0000000000E1", "同地址的陌生人");
    auto holder = dial("127.0.0.1");
    ASSERT_TRUE(executor.runUntil([&] { return hub->primaryAddress() == "127.0.0.1"; }));
    greet(*holder, stranger);

    auto back = dial("127.0.0.1");
    ASSERT_TRUE(executor.runUntil([&] { return slot->address() == "127.0.0.1"; }));
    const auto inSlot = slot->connection();
    auto redial = dial("127.0.0.1");
    ASSERT_TRUE(executor.runUntil([&] { return slot->connection() != inSlot; })) << "the redial takes the slot";
    EXPECT_FALSE(back->peerClosed()) << "closed before its greeting was read";
    EXPECT_EQ(hub->waitingLinks().size(), 1u);

    const auto mine = greet(*back, a);
    ASSERT_TRUE(back->send(M::identityProof(a.proofOver(mine.nonce))));
    EXPECT_TRUE(next(*back, Kind::frontmostApp).has_value()) << "served where it went";
    ASSERT_TRUE(back->send(M::ping(5)));
    EXPECT_TRUE(next(*back, Kind::pong).has_value());
    EXPECT_FALSE(back->peerClosed());
}

}  // namespace

namespace {

// A's own redials from its address while its old link is still open and in use: each lands in
// the free second slot, proves A's key there and takes the primary on that very link, the old
// link told it was replaced and closed; the third within 10 s meets the guard's cool-down, and
// the session goes on while the redial is closed.
TEST_F(SecondTabletLoopbackTest, APrimarysProvenRedialTakesOverOnItsFirstDialUntilTheGuardHoldsItOff) {
    auto current = primaryA();
    for (uint32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(current->send(M::ping(round)));
        ASSERT_TRUE(next(*current, Kind::pong)) << "the session is in use";
        const auto old = hub->primaryConnection();
        auto redial = dial("127.0.0.1");
        // The first two are offered the free second slot, the third waits in the room.
        ASSERT_TRUE(executor.runUntil([&] { return round <= 2 ? slot->isOccupied() : !hub->waitingLinks().empty(); }));
        const auto mine = greet(*redial, a);
        ASSERT_TRUE(redial->send(M::identityProof(a.proofOver(mine.nonce))));
        if (round <= 2) {
            ASSERT_TRUE(executor.runUntil([&] { return hub->primaryConnection() != old; }));
            const auto end = next(*current, Kind::sessionTerminated);
            ASSERT_TRUE(end);
            EXPECT_EQ(end->as<SessionTermination>()->reason, SessionTerminationReason::replacedByOtherClient);
            executor.advance(0.16);  // the farewell's wait
            EXPECT_TRUE(closedByMac(*current, 2.0));
            EXPECT_TRUE(next(*redial, Kind::frontmostApp).has_value()) << "what a primary link hears when up";
            EXPECT_TRUE(executor.runUntil([&] { return coordinator->allowsPayload(Link::tcp); }));
            EXPECT_FALSE(slot->isOccupied()) << "the same key holds one place";
            ASSERT_TRUE(redial->send(M::ping(10 + round)));
            EXPECT_TRUE(next(*redial, Kind::pong).has_value());
            inbox.erase(current.get());
            current = std::move(redial);
        } else {
            EXPECT_TRUE(closedByMac(*redial)) << "held off in the cool-down";
            EXPECT_EQ(hub->primaryConnection(), old);
            EXPECT_FALSE(received(*current, Kind::sessionTerminated));
            ASSERT_TRUE(current->send(M::ping(20)));
            EXPECT_TRUE(next(*current, Kind::pong).has_value()) << "the session goes on";
            EXPECT_TRUE(coordinator->allowsPayload(Link::tcp));
        }
    }
}

}  // namespace
