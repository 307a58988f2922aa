/*
 * Checks which links an outgoing hub message takes and which incoming frames the hub accepts, with
 * in-memory connections and recording fakes standing in for the network. A table drives sendToPeer
 * through combinations of primary link, tunnel, peer-to-peer and second slot. The tests after it
 * cover sendToPrimaryOnly, log throttling, summed touch deltas, frame limits and transfers relayed
 * between two tablets. The usual order is to bring the links up, drain what the hub wrote
 * meanwhile, send, and then look at what arrived. Time moves through the fixture's executor, so
 * ages and throttling windows are exact.
 */
#include <gtest/gtest.h>

#include "net/DispatchFixture.h"
#include "net/HubFixture.h"

namespace {

using Kind = LumaroMessage::Kind;
using platform::ConnectionState;

// State of the primary link before the send. A waiting link was dialled and then reported
// network_unreachable, so it still exists while its network is away.
enum class Primary { none, up, waiting };
// Age of the tunnel by the last message heard on it: 1 s for fresh, 4 s for stale. Only a fresh
// one is expected to carry messages.
enum class Tunnel { none, fresh, stale };
// Expected peer-to-peer outcome, with the reliability flag the frame must be sent with.
enum class Peer2Peer { none, reliable, unreliable };

// One case of the table: first the setup, then the expected arrivals. Rows fill it by position, so
// a new bool among these fields shifts the later ones without a compile error wherever the types
// still match.
struct FanOutRow {
    const char* name;
    LumaroMessage message;
    Primary primary;
    Tunnel tunnel;
    bool peerToPeer;
    // The answer the second slot's filter gives, whatever the message is.
    bool secondaryFilter;
    // Whether the primary side has proved itself, which user data needs on the primary link, the
    // tunnel and peer-to-peer.
    bool pairingAllows;
    // The second slot's own proof. It is independent of pairingAllows, so user data can reach one
    // side and not the other.
    bool secondaryTrusted;
    // Where the message must arrive.
    bool toPrimary;
    bool toTunnel;
    Peer2Peer toPeerToPeer;
    bool toSecondary;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const FanOutRow& row, std::ostream* out) { *out << row.name; }

class FanOutTest : public HubFixture, public ::testing::WithParamInterface<FanOutRow> {};

// The tunnel is set up and aged before the primary is dialled, so the advance that makes it stale
// does not age the primary as well.
TEST_P(FanOutTest, WritesOnEachLinkThatShouldCarryIt) {
    const auto& row = GetParam();
    startHub();
    std::shared_ptr<platform::MemoryConnection> tablet, usb;
    if (row.tunnel != Tunnel::none) {
        // The hub gets one end through the dialer's callback, as if the dialer had connected, and
        // the test keeps the other end to play the tablet.
        auto [tabletSide, hubSide] = platform::MemoryConnection::makePair("", "");
        usb = tabletSide;
        fakes.dialer->delivery(hubSide);
        executor.runUntilIdle();
        // The message sets the moment the tunnel was last heard from; the advance after it then
        // decides its age.
        tabletSends(*usb, LumaroMessage::requestFrontmostApp());
        executor.advance(row.tunnel == Tunnel::stale ? 4.0 : 1.0);
    }
    if (row.primary != Primary::none) {
        tablet = dial("192.168.1.10");
        if (row.primary == Primary::waiting) {
            // The state is reported on the hub's end of the pair, because that is the end the hub
            // watches.
            tablet->peer()->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
            executor.runUntilIdle();
        }
    }
    fakes.multipeer->connected = row.peerToPeer;
    fakes.pairing->allows = row.pairingAllows;
    fakes.secondary->readyForTransfer = row.secondaryTrusted;
    fakes.secondary->filter = [filter = row.secondaryFilter](const LumaroMessage&) { return filter; };
    // Reading empties the link. Without this, messages the hub wrote as the links came up would be
    // counted with the one under test.
    if (tablet) received(*tablet);
    if (usb) received(*usb);
    fakes.multipeer->sent.clear();

    hub->sendToPeer(row.message);
    executor.runUntilIdle();

    if (tablet) {
        EXPECT_EQ(received(*tablet).size(), row.toPrimary ? 1u : 0u) << "primary";
    }
    if (usb) {
        EXPECT_EQ(received(*usb).size(), row.toTunnel ? 1u : 0u) << "tunnel";
    }
    switch (row.toPeerToPeer) {
        case Peer2Peer::none:
            EXPECT_TRUE(fakes.multipeer->sent.empty()) << "peer-to-peer";
            break;
        case Peer2Peer::reliable:
        case Peer2Peer::unreliable:
            // Has to be an ASSERT: an EXPECT would carry on and index an empty vector.
            ASSERT_EQ(fakes.multipeer->sent.size(), 1u) << "peer-to-peer";
            EXPECT_EQ(fakes.multipeer->sent[0].reliable, row.toPeerToPeer == Peer2Peer::reliable);
            // Peer-to-peer carries the encoded frame, so the comparison is on bytes rather than on
            // the message.
            EXPECT_EQ(fakes.multipeer->sent[0].frame, MessageCodec::encode(row.message));
            break;
    }
    EXPECT_EQ(fakes.secondary->sent.size(), row.toSecondary ? 1u : 0u) << "second slot";
}

const LumaroMessage kCursor = LumaroMessage::cursorPosition({0.25f, 0.5f});
const LumaroMessage kStatus = LumaroMessage::displayStatus("屏幕录制未授权");
// This and the clipboard list are the user data of the table: both are held back until the
// receiving side is proven, while the cursor and the status go out without proof.
const LumaroMessage kFrontmost =
    LumaroMessage::frontmostApp({"com.example.Mail", "Mail", FrontmostDocumentKind::unknown});
const LumaroMessage kClipboard = LumaroMessage::listPayload(ListKind::clipboard, {"密码 1234"});

// The four bools after the tunnel are peerToPeer, secondaryFilter, pairingAllows and
// secondaryTrusted; the last four values are the expected arrivals. In CursorOnTCPAndAFreshTunnel
// peer-to-peer is connected, yet the cursor takes only the two TCP links. In
// StaleTunnelCarriesNothing the old tunnel does not count as TCP, so the cursor goes out
// unreliably over peer-to-peer. UserDataToTheProvenPrimarySide has an accepting filter but an
// untrusted second slot, which therefore gets nothing: user data needs both there.
INSTANTIATE_TEST_SUITE_P(
    Matrix, FanOutTest,
    ::testing::Values(FanOutRow{"CursorSkipsPeerToPeerWhileTCPIsUp", kCursor, Primary::up, Tunnel::none, true, false,
                                false, false, true, false, Peer2Peer::none, false},
                      FanOutRow{"CursorGoesUnreliablyOverPeerToPeerAlone", kCursor, Primary::none, Tunnel::none, true,
                                false, false, false, false, false, Peer2Peer::unreliable, false},
                      FanOutRow{"CursorOnTCPAndAFreshTunnel", kCursor, Primary::up, Tunnel::fresh, true, false, false,
                                false, true, true, Peer2Peer::none, false},
                      FanOutRow{"StaleTunnelCarriesNothing", kCursor, Primary::none, Tunnel::stale, true, false, false,
                                false, false, false, Peer2Peer::unreliable, false},
                      FanOutRow{"OtherMessagesGoEverywhereReliably", kStatus, Primary::up, Tunnel::fresh, true, false,
                                false, false, true, true, Peer2Peer::reliable, false},
                      FanOutRow{"AWaitingPrimaryIsStillHandedTheMessage", kStatus, Primary::waiting, Tunnel::none, true,
                                false, false, false, true, false, Peer2Peer::reliable, false},
                      FanOutRow{"TheSecondSlotsFilterDecides", kStatus, Primary::up, Tunnel::none, false, true, false,
                                false, true, false, Peer2Peer::none, true},
                      FanOutRow{"UserDataGoesNowhereUnproven", kFrontmost, Primary::up, Tunnel::fresh, true, true,
                                false, false, false, false, Peer2Peer::none, false},
                      FanOutRow{"ClipboardTextsGoNowhereUnproven", kClipboard, Primary::up, Tunnel::fresh, true, true,
                                false, false, false, false, Peer2Peer::none, false},
                      FanOutRow{"UserDataToTheProvenPrimarySide", kFrontmost, Primary::up, Tunnel::fresh, true, true,
                                true, false, true, true, Peer2Peer::reliable, false},
                      FanOutRow{"UserDataToATrustedSecondTablet", kClipboard, Primary::up, Tunnel::none, false, true,
                                false, true, false, false, Peer2Peer::none, true}),
    [](const auto& info) { return std::string(info.param.name); });

class OutboundTest : public HubFixture {};

// Peer-to-peer is connected and the second slot's filter accepts everything, so an empty result on
// both comes from the call itself and not from a closed link.
TEST_F(OutboundTest, PrimaryOnlyMessagesSkipTheSecondSlotAndPeerToPeer) {
    startHub();
    fakes.multipeer->connected = true;
    fakes.secondary->filter = [](const LumaroMessage&) { return true; };
    auto tablet = dial("192.168.1.10");
    auto [usb, hubSide] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(hubSide);
    executor.runUntilIdle();
    // Hearing from the tablet makes the tunnel fresh, so it counts as a link of the primary side
    // and gets its copy.
    tabletSends(*usb, LumaroMessage::requestFrontmostApp());
    received(*tablet);
    fakes.multipeer->sent.clear();
    hub->sendToPrimaryOnly(LumaroMessage::displayCursorChannel(50123));
    EXPECT_EQ(received(*tablet), std::vector<LumaroMessage>{LumaroMessage::displayCursorChannel(50123)});
    EXPECT_EQ(received(*usb).size(), 1u);
    EXPECT_TRUE(fakes.multipeer->sent.empty());
    EXPECT_TRUE(fakes.secondary->sent.empty());
}

// The first send happens before any TCP link existed and must stay silent, since nothing has been
// lost yet.
TEST_F(OutboundTest, LossWarningOnlyAfterTCPWasUpAndAtMostEveryFiveSeconds) {
    startHub();
    hub->sendToPeer(kStatus);
    EXPECT_FALSE(logged("TCP 不可用"));
    auto tablet = dial("192.168.1.10");
    tablet->peer()->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    executor.runUntilIdle();
    // The sends fall at 0, 1, ... 9 s. A line at 0 s mutes those up to 4 s, the next comes at 5 s
    // and mutes the rest, which makes two.
    for (int i = 0; i < 10; ++i) {
        hub->sendToPeer(kCursor);
        executor.advance(1.0);
    }
    EXPECT_EQ(loggedCount("[链路] TCP 不可用 → cursorPosition 未走 TCP（若蓝牙也没连上，这条就是丢的）"), 2u);
}

TEST_F(OutboundTest, UnprovenUserDataIsHeldBackWithOneLineEveryFiveSeconds) {
    startHub();
    auto tablet = dial("192.168.1.10");
    // The clock stands still between the four sends, so they share one five-second window. A
    // held-back line logged while the link came up would count towards the same single line.
    for (int i = 0; i < 4; ++i) hub->sendToPeer(kClipboard);
    EXPECT_EQ(loggedCount("🔒"), 1u);
    EXPECT_TRUE(received(*tablet).empty());
}

TEST_F(OutboundTest, PrimaryOnlyMessagesHoldBackUnprovenUserDataToo) {
    startHub();
    auto tablet = dial("192.168.1.10");
    auto [usb, hubSide] = platform::MemoryConnection::makePair("", "");
    fakes.dialer->delivery(hubSide);
    executor.runUntilIdle();
    executor.advance(5.5);  // past the line for the app in front, held back as the links came up
    // After 5.5 s of silence the tunnel would be stale and carry nothing; the ping makes it fresh
    // again, so that pairing alone decides below.
    tabletSends(*usb, LumaroMessage::ping(1));
    received(*tablet);
    received(*usb);
    hub->sendToPrimaryOnly(kClipboard);
    EXPECT_EQ(loggedCount("[链路] 🔒 对端尚未证明身份 ⇒ listPayload 带有用户数据，不发送"), 1u);
    EXPECT_TRUE(received(*tablet).empty());
    EXPECT_TRUE(received(*usb).empty());
    fakes.pairing->allows = true;
    // The new flag applies to the next send without a reconnect. Exactly one clipboard message
    // then arrives on each link, so the one held back earlier was dropped and not queued.
    hub->sendToPrimaryOnly(kClipboard);
    EXPECT_EQ(received(*tablet), std::vector<LumaroMessage>{kClipboard});
    EXPECT_EQ(received(*usb), std::vector<LumaroMessage>{kClipboard});
}

TEST_F(OutboundTest, TouchDeltasToTheTabletAreSummedWhileOneIsInFlight) {
    startHub();
    auto tablet = dial("192.168.1.10");
    auto hubEnd = tablet->peer();
    // While completions are held, the hub's first write stays in flight and later deltas have to
    // wait.
    hubEnd->holdSendCompletions(true);
    for (int i = 0; i < 4; ++i) hub->sendToPeer(LumaroMessage::touchDelta({1, 2}));
    EXPECT_EQ(received(*tablet), std::vector<LumaroMessage>{LumaroMessage::touchDelta({1, 2})});
    hubEnd->releaseSendCompletions();
    executor.runUntilIdle();
    // The first {1, 2} left at once; the three behind it add up to {3, 6} and leave as one message
    // after the completion.
    EXPECT_EQ(received(*tablet), std::vector<LumaroMessage>{LumaroMessage::touchDelta({3, 6})});
}

class InboundLimitTest : public HubFixture {};

// A frame header announcing `length` bytes after it, with the kind of a transfer.
platform::Bytes header(uint32_t length) {
    // The length goes out high byte first: 65537 becomes 0, 1, 0, 1, followed by the kind byte.
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length), 56};
}

// Only headers are written, never a body, so the hub must judge a frame by its announced length
// before it buffers the content.
TEST_F(InboundLimitTest, AnUnprovenTabletAnnouncingMoreThan64KiBIsCutOff) {
    startHub();
    auto tablet = dial("192.168.1.10");
    tablet->write(header(64 * 1024));
    executor.runUntilIdle();
    EXPECT_TRUE(hub->primaryConnection()) << "exactly 64 KiB is allowed";

    // A new dial replaces the first link and starts a clean stream. On the old one the bytes would
    // be taken as part of the 64 KiB frame still awaited.
    auto other = dial("192.168.1.10");
    tablet = other;
    tablet->write(header(64 * 1024 + 1));
    executor.runUntilIdle();
    EXPECT_FALSE(hub->primaryConnection());
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_TRUE(logged(
        "[链路] ⛔️ 对端（192.168.1.10）声明了 65537 字节的帧，超过本连接上限 65536 字节 "
        "⇒ "
        "断开"));
    EXPECT_EQ(releaseCount(), 2u) << "replaced once, then lost";
}

TEST_F(InboundLimitTest, AProvenTabletMaySendLargeFrames) {
    startHub();
    auto tablet = dial("192.168.1.10");
    fakes.pairing->allows = true;
    // Applies the changed pairing flag to the live link, whose limit was set while the tablet was
    // unproven.
    hub->refreshFrameLimits();
    EXPECT_EQ(hub->primaryConnection()->maxFrameLength(), MessageAccumulator::kMaxFrameLength);
    // 1 << 20 is 1048576 bytes, sixteen times what an unproven tablet may announce.
    tablet->write(header(1 << 20));
    executor.runUntilIdle();
    EXPECT_TRUE(hub->primaryConnection());
    fakes.pairing->allows = false;
    executor.advance(1.0);  // the liveness tick follows the flag too
    // One more byte arrives under the lowered limit while the pending frame still claims 1048576
    // bytes against 65536.
    tablet->write({0});
    executor.runUntilIdle();
    EXPECT_FALSE(hub->primaryConnection()) << "the frame in flight is now too large";
}

// A transfer one tablet sends reaches the other one through the hub, unchanged and whatever its
// step, as the store takes it.
class TransferRelayTest : public DispatchFixture {
protected:
    using M = LumaroMessage;
    using Calls = std::vector<std::pair<std::string, std::string>>;

    // Opens the gates and readies the second tablet, then discards whatever that produced, so each
    // test starts with empty outputs and an empty journal.
    TransferRelayTest() {
        fakes.pairing->allows = true;
        fakes.pairing->transfers = true;
        secondTabletReady();
        executor.runUntilIdle();
        (void)sentToTablet();
        (void)sentToSecondTablet();
        fakes.journal.clear();
    }
    static TransferPacket packet(TransferOp op, const std::string& id) {
        TransferPacket p;
        p.op = op;
        p.id = id;
        p.senderName = "Pad";
        p.source = "ipad";
        return p;
    }
    // Takes the messages and leaves the list empty, so each call reports only what came since the
    // last one. The lock is the one guarding the fake's list.
    std::vector<LumaroMessage> sentToSecondTablet() {
        std::lock_guard lock(fakes.secondary->mutex);
        return std::exchange(fakes.secondary->sent, {});
    }
};

// The same text is sent twice, before and after the second slot becomes ready. The first copy is
// not kept for later: one message arrives, although the store received both.
TEST_F(TransferRelayTest, MessagesAreRelayedToTheOtherTabletOnlyWhileItCanTakeThem) {
    // From the primary tablet to the second slot, while its tablet may take transfers.
    const auto text = packet(TransferOp::text, "R1");
    send(M::transfer(text, {}));
    EXPECT_TRUE(sentToSecondTablet().empty());
    fakes.secondary->readyForTransfer = true;
    send(M::transfer(text, {}));
    const auto relayed = sentToSecondTablet();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].as<TransferMessage>()->packet, text);
    EXPECT_TRUE(sentToTablet().empty());

    // From the second tablet to the primary's links; a chunk nobody began too, unchanged.
    auto piece = packet(TransferOp::fileChunk, "unknown");
    // Matches the two-byte body sent with it.
    piece.chunkBytes = 2;
    sendFromSecondary(M::transfer(piece, {1, 2}));
    const auto toPrimary = sentToTablet();
    ASSERT_EQ(toPrimary.size(), 1u);
    EXPECT_EQ(toPrimary[0], M::transfer(piece, {1, 2}));
    // The sender does not get its own message back.
    EXPECT_TRUE(sentToSecondTablet().empty());

    // The store takes each message it let through, relayed or not.
    EXPECT_EQ(calls(), (Calls{{"transfer.receive(0,R1,0,primary)", "link"},
                              {"transfer.receive(0,R1,0,primary)", "link"},
                              {"transfer.receive(2,unknown,2,secondary)", "main"}}));
}

TEST_F(TransferRelayTest, NothingIsRelayedWhileTheMacTakesNoPartOrTheGateRefuses) {
    fakes.secondary->readyForTransfer = true;
    // The store declines while both gates are open, so its answer alone stops the relay in either
    // direction.
    fakes.transferStore->takes = false;
    send(M::transfer(packet(TransferOp::text, "X1"), {}));
    sendFromSecondary(M::transfer(packet(TransferOp::text, "X2"), {}));
    EXPECT_TRUE(sentToSecondTablet().empty());
    EXPECT_TRUE(sentToTablet().empty());

    // A transfer the gate refuses goes nowhere either.
    fakes.transferStore->takes = true;
    fakes.pairing->transfers = false;
    // The store takes again and the second slot is still ready, so only the pairing's refusal can
    // stop X3.
    send(M::transfer(packet(TransferOp::text, "X3"), {}));
    EXPECT_TRUE(sentToSecondTablet().empty());
    fakes.secondary->readyForTransfer = false;
    sendFromSecondary(M::transfer(packet(TransferOp::text, "X4"), {}));
    EXPECT_TRUE(sentToTablet().empty());
}

}  // namespace
