#include <gtest/gtest.h>

#include <mutex>

#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"
#include "net/HubFakes.h"
#include "net/InboundLink.h"
#include "net/MacSecondaryPeer.h"
#include "net/SlotTabletEnd.h"
#include "platform/sim/MemoryNetwork.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "trust/PairingBench.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Outcome = MacSecondaryPeerSeam::AttachOutcome;

// The hub as the slot sees it, and the primary's pairing side behind it.
struct FakeSlotHub final : SecondaryHubSeam {
    struct Pairing final : MacPairingCoordinatorSeam {
        HubJournal& j;
        std::optional<std::string> primaryID, primaryFP;
        explicit Pairing(HubJournal& journal) : j(journal) {}
        void notePeerConnected(std::string_view) override {}
        void notePeerDisconnected() override {}
        void noteSecondaryLinkClosed() override { j.add("pairing.secondaryLinkClosed"); }
        void noteLinkReplaced(InboundTransport) override {}
        bool allowsPayload(InboundTransport) const override { return false; }
        bool allowsTransfer(InboundTransport) const override { return false; }
        void handle(const LumaroMessage& message, InboundTransport, const MacSecondaryPeerSeam::DeviceInfo* secondary,
                    std::string address, Reply reply) override {
            j.add(call("pairing.handle", name(message.kind()), secondary ? secondary->deviceID : "-", address));
            lastReply = std::move(reply);
        }
        std::optional<std::string> displayOwnerDeviceID() const override { return std::nullopt; }
        std::optional<std::string> currentDeviceID() const override { return primaryID; }
        std::optional<std::string> currentFingerprint() const override { return primaryFP; }
        Reply lastReply;
    };

    HubJournal journal;
    std::shared_ptr<Pairing> pairingFake = std::make_shared<Pairing>(journal);
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>(journal, "secondDisplay");
    std::vector<MacSecondaryPeerSeam::DeviceInfo> connected;

    void noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info) override {
        connected.push_back(info);
        journal.add("hub.secondaryConnected(" + info.deviceID + ")");
    }
    void noteSecondaryDisconnected() override { journal.add("hub.secondaryDisconnected"); }
    void dropStalePrimaryForDeviceReconnect() override { journal.add("hub.dropStalePrimary"); }
    // The primary's link proved this paired key; nothing: it proved none.
    std::optional<std::string> primaryProvedFP;
    bool primaryProvedKey(const std::string& fingerprint) override {
        return primaryProvedFP && *primaryProvedFP == fingerprint;
    }
    void processFromSecondary(const LumaroMessage& message) override {
        journal.add(call("hub.fromSecondary", name(message.kind())));
        if (onMessage) onMessage(message);
    }
    // What the hub's side does with a message, as it happens.
    std::function<void(const LumaroMessage&)> onMessage;
    FrontmostAppInfo currentFrontmostAppInfo() override {
        FrontmostAppInfo info;
        info.bundleID = "org.example.editor";
        return info;
    }
    std::shared_ptr<MacPairingCoordinatorSeam> pairing() override { return pairingFake; }
    std::shared_ptr<MacDisplayServiceSeam> secondDisplay() override { return display; }
};

using TabletEnd = SlotTabletEnd;

class MacSecondaryPeerTest : public ::testing::Test, protected PairingBench {
protected:
    MacSecondaryPeerTest() {
        slot = MacSecondaryPeer::make(
            {clock, executor, settings, desk, [this]() -> DeviceIdentity& { return mac; }, std::string("1.4.2")});
        slot->connect(hub);
    }
    ~MacSecondaryPeerTest() override {
        slot->close("test end");
        executor.runUntilIdle();
    }

    TabletEnd attach(const std::string& address, Outcome expected = Outcome::attached) {
        auto [tabletEnd, macEnd] = platform::MemoryConnection::makePair(address, "192.168.1.2");
        EXPECT_EQ(slot->attach(macEnd, address), expected);
        executor.runUntilIdle();
        return TabletEnd{tabletEnd, executor};
    }
    IdentityHello greet(TabletEnd& link, TabletIdentity& tablet, std::optional<std::string> model = "iPad Pro") {
        return link.greet(tablet, std::move(model));
    }
    void prove(TabletEnd& link, const TabletIdentity& tablet, const platform::Bytes& nonce) {
        link.prove(tablet, nonce);
    }
    void trust(const TabletIdentity& tablet) {
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
    }
    size_t logCount(const std::string& part) {
        executor.runUntilIdle();
        std::lock_guard lock(logMutex);
        size_t n = 0;
        for (const auto& l : logLines) n += l.find(part) != std::string::npos;
        return n;
    }
    bool journaled(const std::string& entry) { return hub->journal.count(entry) > 0; }

    TempHome home;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    TestGestureLog gestureLog{home.path(), clock, executor,
                              [this](std::string_view line) {
                                  std::lock_guard lock(logMutex);
                                  logLines.emplace_back(line);
                              },
                              true};
    std::shared_ptr<FakeSlotHub> hub = std::make_shared<FakeSlotHub>();
    SlotTrustDesk desk{clock, store};
    std::shared_ptr<MacSecondaryPeer> slot;
};

TEST_F(MacSecondaryPeerTest, AttachTableDecidesBetweenTakeOverAndOccupied) {
    // Same address, unproven: the redial takes over at once. Another address never cancels
    // the newcomer for a link that has not spoken: the slot is occupied, and it waits elsewhere.
    {
        auto first = attach("10.0.0.7");
        executor.advance(1.0);
        attach("10.0.0.9", Outcome::occupied);
        EXPECT_EQ(slot->connection()->remoteHost(), "10.0.0.7");
        auto second = attach("10.0.0.7");
        EXPECT_TRUE(first.end->peerEnded());
        EXPECT_FALSE(second.end->peerEnded());
        EXPECT_EQ(logCount("🖥 第二台设备重连（同地址换 socket）⇒ 让它接替"), 1u);
    }
    slot->close("next");
    // A proven paired slot keeps its place against its own address until that newcomer proves.
    {
        TabletIdentity tablet("C0000000-0000-4000-8000-000000000001", "在用的 iPad");
        trust(tablet);
        auto proven = attach("10.0.0.7");
        prove(proven, tablet, greet(proven, tablet).nonce);
        ASSERT_TRUE(slot->isReadyForTransfer());
        EXPECT_EQ(slot->provenKey(), tablet.fingerprint());
        attach("10.0.0.7", Outcome::occupied);
        EXPECT_FALSE(proven.end->peerEnded());
        EXPECT_TRUE(slot->isReadyForTransfer());
    }
    slot->close("next");
    // A proven, paired slot heard 4 s ago keeps its place; heard 7 s ago it is a zombie.
    TabletIdentity tablet;
    trust(tablet);
    auto proven = attach("10.0.0.8");
    prove(proven, tablet, greet(proven, tablet).nonce);
    ASSERT_TRUE(slot->isReadyForTransfer());
    executor.advance(4.0);
    attach("10.0.0.9", Outcome::occupied);
    EXPECT_TRUE(slot->isReadyForTransfer());
    executor.advance(3.0);
    auto taker = attach("10.0.0.9");
    EXPECT_EQ(logCount("🖥 第二台设备重连（旧连接已 7s 无上行）⇒ 让它接替"), 1u);
    EXPECT_EQ(logCount("断开（旧连接已成僵尸）"), 1u);
    EXPECT_FALSE(slot->isVerified());
    EXPECT_EQ(slot->address(), "10.0.0.9");
}

TEST_F(MacSecondaryPeerTest, GreetingsInOneWriteFoldIntoOneAndTheLastIsTheOneAnswered) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = attach("10.0.0.7");
    platform::Bytes flood;
    std::string model;
    for (int i = 0; i < 200; ++i) {
        model = "Pad " + std::to_string(i) + std::string(300, 'x');
        MessageCodec::encode(M::identityHello(tablet.hello(model)), flood);
    }
    link.end->write(flood);
    executor.runUntilIdle();
    const auto got = link.take();
    // A greeting the main queue has taken is answered; the ones that came while another waited
    // folded into it: a few answers for the reads, not one for each of the 200.
    ASSERT_GE(got.size(), 2u);
    EXPECT_LE(got.size(), 10u);
    ASSERT_EQ(got[got.size() - 2].kind(), Kind::identityHello);
    const auto mine = *got[got.size() - 2].as<IdentityHello>();
    prove(link, tablet, mine.nonce);
    ASSERT_TRUE(slot->isReadyForTransfer()) << "the last greeting's nonce was the one answered";
    // The model is kept cut to its bound, and only once the key is proven.
    ASSERT_TRUE(slot->info());
    EXPECT_EQ(slot->info()->model, boundedPeerText(model));
    EXPECT_EQ(slot->info()->model->size(), kMaxPeerTextCharacters);
    EXPECT_EQ(settings.object(MacSecondaryPeer::modelKey), nlohmann::json(boundedPeerText(model)));
}

TEST_F(MacSecondaryPeerTest, AGreetingThatWouldPassOtherMessagesClosesTheSlot) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    platform::Bytes bytes;
    MessageCodec::encode(M::identityHello(tablet.hello()), bytes);
    MessageCodec::encode(M::ping(1), bytes);
    MessageCodec::encode(M::identityHello(tablet.hello()), bytes);
    link.end->write(bytes);
    executor.runUntilIdle();
    EXPECT_EQ(
        logCount(
            "🖥 ⛔️ 第二台设备的身份消息还在排队，又隔着别的消息发来同类的一条 ⇒ 断开"),
        1u);
    EXPECT_FALSE(slot->isOccupied());
}

TEST_F(MacSecondaryPeerTest, PairedTabletGreetsProvesAndBecomesReady) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = attach("10.0.0.7");
    EXPECT_EQ(logCount("🖥 第二台设备接入（10.0.0.7），等待身份"), 1u);
    const auto mine = greet(link, tablet);
    EXPECT_TRUE(mine.trustsRecipient);
    EXPECT_EQ(mine.appVersion, "1.4.2");
    EXPECT_FALSE(slot->isVerified());
    // Nothing of a greeting is written before its key is proven.
    EXPECT_FALSE(settings.object(MacSecondaryPeer::modelKey).has_value());
    // Not proven yet: nothing goes out through `send`.
    slot->send(M::cursorPosition({0.5f, 0.5f}));
    executor.runUntilIdle();
    EXPECT_TRUE(link.take().empty());

    prove(link, tablet, mine.nonce);
    EXPECT_TRUE(slot->isReadyForTransfer());
    EXPECT_EQ(settings.object(MacSecondaryPeer::modelKey), nlohmann::json("iPad Pro"));
    ASSERT_EQ(hub->connected.size(), 1u);
    EXPECT_EQ(hub->connected[0].deviceID, tablet.deviceID());
    EXPECT_EQ(hub->connected[0].fingerprint, tablet.fingerprint());
    EXPECT_EQ(hub->connected[0].connectedAt, clock.wallTime());
    const auto after = link.take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind(), Kind::frontmostApp);
    EXPECT_EQ(
        logCount(
            "🖥 ✅ 第二台设备已就绪：小林的 iPad（机型 iPad Pro · v2.3.0） ⇒ 两台设备同时在线"),
        1u);
    EXPECT_EQ(slot->connection()->maxFrameLength(), MessageAccumulator::kMaxFrameLength);

    // A proof after the slot is verified is ignored without a log.
    const auto lines = logCount("");
    prove(link, tablet, mine.nonce);
    EXPECT_EQ(logCount(""), lines);

    link.send(M::keyEvent({0x04, KeyAction::down}));
    executor.runUntilIdle();
    EXPECT_TRUE(journaled("hub.fromSecondary(keyEvent)"));
}

TEST_F(MacSecondaryPeerTest, TheThreeNewestMacNoncesAreAcceptedAndTheFourthIsNot) {
    TabletIdentity tablet;
    trust(tablet);
    for (size_t accepted : {0u, 1u, 2u, 3u}) {
        auto link = attach("10.0.0." + std::to_string(10 + accepted));
        std::vector<platform::Bytes> nonces;  // oldest first
        for (int i = 0; i < 4; ++i) nonces.push_back(greet(link, tablet).nonce);
        EXPECT_EQ(slot->macNonces().size(), 3u);
        prove(link, tablet, nonces[3 - accepted]);
        EXPECT_EQ(slot->isVerified(), accepted < 3) << "nonce " << accepted << " back";
        slot->close("next");
    }
}

TEST_F(MacSecondaryPeerTest, ThreeBadProofsEndTheSessionAndCloseAfterAFifthOfASecond) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    greet(link, tablet);
    const TabletIdentity impostor;
    for (int i = 1; i <= 3; ++i) {
        if (i > 1) executor.advance(1.0);  // each line of a place once a second at most
        link.send(M::identityProof(impostor.proofOver(slot->macNonces().front())));
        executor.runUntilIdle();
    }
    EXPECT_EQ(logCount("的证明对不上（第 1 次）⇒ 先不断开，等它重发"), 1u);
    EXPECT_EQ(logCount("的证明对不上（第 2 次）⇒ 先不断开，等它重发"), 1u);
    EXPECT_EQ(logCount("连续 3 次证明验不过 ⇒ 断开"), 1u);
    const auto got = link.take();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].kind(), Kind::sessionTerminated);
    EXPECT_EQ(*got[0].as<SessionTermination>(),
              (SessionTermination{SessionTerminationReason::unverifiedPeer, "身份证明验证失败"}));
    executor.advance(0.19);
    EXPECT_TRUE(slot->isOccupied());
    executor.advance(0.02);
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("断开（证明失败）"), 1u);
    EXPECT_TRUE(journaled("secondDisplay.closed"));
}

// A stranger redialling the slot from one address as fast as it can writes one line a second of
// each kind, with a count of the ones left out.
TEST_F(MacSecondaryPeerTest, AStrangersRedialsAreLoggedOnceASecondWithACount) {
    std::vector<std::shared_ptr<platform::MemoryConnection>> links;
    for (int i = 0; i < 50; ++i) links.push_back(attach("10.0.0.66").end);
    EXPECT_EQ(logCount("🖥 第二台设备重连（同地址换 socket）⇒ 让它接替"), 1u);
    EXPECT_EQ(logCount("🖥 第二台设备接入（10.0.0.66），等待身份"), 1u);
    executor.advance(1.0);
    links.push_back(attach("10.0.0.66").end);
    EXPECT_EQ(
        logCount(
            "🖥 第二台设备重连（同地址换 socket）⇒ 让它接替；此前另有 48 条同类记录未逐条写出"),
        1u);
}

TEST_F(MacSecondaryPeerTest, TwelveSecondsOfSilenceFreeTheSlot) {
    TabletIdentity tablet;
    trust(tablet);
    auto link = attach("10.0.0.7");
    prove(link, tablet, greet(link, tablet).nonce);
    executor.advance(10.0);
    link.send(M::ping(1));
    executor.runUntilIdle();
    EXPECT_EQ(link.take().back(), M::pong(1));
    executor.advance(12.0);
    EXPECT_TRUE(slot->isOccupied());
    executor.advance(2.0);
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("🖥 第二台设备 14.0s 没有任何上行 ⇒ 判定已离开"), 1u);
    EXPECT_EQ(logCount("断开（心跳超时）"), 1u);
}

TEST_F(MacSecondaryPeerTest, GreetingDeadlineClosesOnlyItsOwnConnection) {
    auto first = attach("10.0.0.7");
    executor.advance(5.0);
    slot->close("replaced");
    auto second = attach("10.0.0.8");
    // Pings keep it from looking silent; they prove nothing.
    for (int i = 0; i < 3; ++i) {
        executor.advance(3.5);
        second.send(M::ping(uint32_t(i)));
        executor.runUntilIdle();
    }
    executor.advance(0.1);  // the first deadline has passed
    EXPECT_TRUE(slot->isOccupied());
    executor.advance(5.0);
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("🖥 第二台设备 15s 内没表明身份 ⇒ 断开（可能是旧版 App）"), 1u);
    // Closed before it greeted: the hub and the display hear it, the close line stays out.
    EXPECT_EQ(logCount("没收到 hello"), 0u);
    EXPECT_TRUE(journaled("hub.secondaryDisconnected"));
}

TEST_F(MacSecondaryPeerTest, RepeatedGreetingIsAnsweredByteForByteWithTheSameMacNonce) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    const auto hello = tablet.hello();
    link.send(M::identityHello(hello));
    executor.runUntilIdle();
    const auto first = link.end->takeReceived();
    const auto nonces = slot->macNonces();
    link.send(M::identityHello(hello));
    executor.runUntilIdle();
    const auto again = link.end->takeReceived();
    EXPECT_EQ(slot->macNonces(), nonces);
    // The greeting frame is the same bytes; the proof signs the tablet's nonce again, and
    // Ed25519 is deterministic.
    EXPECT_EQ(again, first);
    EXPECT_EQ(
        logCount(
            "🖥 收到重复的 hello（同 deviceID + 同 nonce）⇒ 原样重发上次的回复，不换 nonce"),
        1u);
}

// What the tablet applied for goes with its connection, whether it leaves or a new one takes
// its place; the pairing side hears it after the hub.
TEST_F(MacSecondaryPeerTest, ThePairingSideHearsEachCloseOfAnOccupiedSlot) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    prove(link, tablet, greet(link, tablet).nonce);
    link.send(M::pairingApply(tablet.apply({1})));
    executor.runUntilIdle();
    hub->journal.clear();
    auto next = attach("10.0.0.7");
    EXPECT_EQ(logCount("断开（被同一台设备的新连接接替）"), 1u);
    EXPECT_EQ(hub->journal.entries(), (std::vector<std::string>{"secondDisplay.closed", "hub.secondaryDisconnected",
                                                                "pairing.secondaryLinkClosed"}));
    hub->journal.clear();
    next.send(M::sessionTerminated({SessionTerminationReason::hostQuitting, "bye"}));
    executor.runUntilIdle();
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(hub->journal.count("pairing.secondaryLinkClosed"), 1u);
}

TEST_F(MacSecondaryPeerTest, ProvenUnpairedTabletMayApplyAndIsReadyAfterRefreshTrust) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    const auto mine = greet(link, tablet, "");
    EXPECT_FALSE(mine.trustsRecipient);
    EXPECT_FALSE(settings.object(MacSecondaryPeer::modelKey).has_value());
    prove(link, tablet, mine.nonce);
    EXPECT_TRUE(slot->isVerified());
    EXPECT_FALSE(slot->isTrusted());
    EXPECT_EQ(
        logCount(
            "🖥 ⏳ 第二台设备「小林的 iPad」已证明私钥，但还没配对 ⇒ 保持连接，等 Mac 上允许「请求匹配」"),
        1u);

    link.send(M::ping(7));
    link.send(M::keyEvent({0x04, KeyAction::down}));
    link.send(M::touchDelta({1, 1}));
    link.send(M::pairingApply(tablet.apply({1, 2, 3})));
    executor.runUntilIdle();
    EXPECT_EQ(link.take(), std::vector<LumaroMessage>{M::pong(7)});
    // The request names where its tablet dials from: the user is asked once a minute per address.
    EXPECT_TRUE(journaled("pairing.handle(pairingApply," + tablet.deviceID() + ",10.0.0.7)"));
    EXPECT_FALSE(journaled("hub.fromSecondary(keyEvent)"));
    EXPECT_EQ(logCount("🖥 ⛔️ 第二台设备未通过身份验证 ⇒ 丢弃 按键（只放行心跳）"), 1u);
    EXPECT_EQ(logCount("未通过身份验证"), 1u);
    // The coordinator's answer goes on the slot's connection.
    hub->pairingFake->lastReply(M::pairingDecision({}));
    executor.runUntilIdle();
    EXPECT_EQ(link.take().size(), 1u);
    // Mirrored state reaches a proven tablet.
    slot->send(M::cursorPosition({0.25f, 0.75f}));
    executor.runUntilIdle();
    EXPECT_EQ(link.take().size(), 1u);

    executor.advance(3.5);
    link.send(M::scrollDelta({0, 1}));
    executor.runUntilIdle();
    EXPECT_EQ(logCount("丢弃 滚动（只放行心跳）"), 1u);

    slot->refreshTrust();  // still not in the store: nothing
    EXPECT_FALSE(slot->isTrusted());
    trust(tablet);
    slot->refreshTrust();
    EXPECT_TRUE(slot->isReadyForTransfer());
    EXPECT_EQ(
        logCount("🖥 ✅ 第二台设备已获信任：小林的 iPad（" + tablet.fingerprint() + "）⇒ 正式就绪"),
        1u);
    link.send(M::keyEvent({0x04, KeyAction::down}));
    executor.runUntilIdle();
    EXPECT_TRUE(journaled("hub.fromSecondary(keyEvent)"));
}

// The model shown on the panel is the paired tablet's: a proven stranger writes no defaults.
TEST_F(MacSecondaryPeerTest, OnlyAPairedProvenKeyWritesItsModel) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    prove(link, tablet, greet(link, tablet, "Stranger Pad").nonce);
    ASSERT_TRUE(slot->isVerified());
    ASSERT_FALSE(slot->isTrusted());
    EXPECT_FALSE(settings.object(MacSecondaryPeer::modelKey).has_value());
    // Another model on the same unpaired key, proven again: still nothing.
    prove(link, tablet, greet(link, tablet, "Other Pad").nonce);
    EXPECT_FALSE(settings.object(MacSecondaryPeer::modelKey).has_value());
    // Paired now: the model it proved with is written once.
    trust(tablet);
    slot->refreshTrust();
    ASSERT_TRUE(slot->isTrusted());
    EXPECT_EQ(settings.object(MacSecondaryPeer::modelKey), nlohmann::json("Other Pad"));
}

TEST_F(MacSecondaryPeerTest, ShouldReceiveTable) {
    const std::vector<Kind> refused{
        Kind::pong,          Kind::displayService,  Kind::displayStatus, Kind::displayCursorChannel,
        Kind::pairingApply,  Kind::pairingDecision, Kind::pairingResult, Kind::pairingPrompt,
        Kind::identityHello, Kind::identityProof,   Kind::trustRevoke,   Kind::sessionTerminated,
        Kind::transfer,      Kind::transferSync};
    for (int k = 0; k < 256; ++k) {
        const auto kind = static_cast<Kind>(k);
        if (name(kind).empty()) continue;
        const bool expected = std::find(refused.begin(), refused.end(), kind) == refused.end();
        EXPECT_EQ(MacSecondaryPeer::admits(kind), expected) << name(kind);
    }
    EXPECT_TRUE(slot->shouldReceive(M::cursorPosition({0, 0})));
    EXPECT_TRUE(slot->shouldReceive(M::ping(1)));
}

// A proven tablet that greets again with another tablet's greeting is unproven until that
// tablet's key signs the Mac's newest nonce; older nonces do not count for the new key.
TEST_F(MacSecondaryPeerTest, ANewGreetingClearsTheProofAndAnotherKeyMustSignTheNewNonce) {
    TabletIdentity tablet, other("0B9E1F52-6A3D-4C8E-B7F1-2D4A6C8E0F13", "别人的 iPad");
    trust(tablet);
    trust(other);
    auto link = attach("10.0.0.7");
    const auto firstNonce = greet(link, tablet).nonce;
    prove(link, tablet, firstNonce);
    ASSERT_TRUE(slot->isReadyForTransfer());
    link.take();

    const auto mine = greet(link, other);
    EXPECT_FALSE(slot->isVerified());
    EXPECT_TRUE(journaled("hub.secondaryDisconnected"));
    EXPECT_EQ(slot->macNonces(), std::vector<platform::Bytes>{mine.nonce});
    EXPECT_EQ(slot->connection()->maxFrameLength(), TCPConnection::kUnprovenFrameLimit);
    link.send(M::keyEvent({0x04, KeyAction::down}));
    executor.runUntilIdle();
    EXPECT_FALSE(journaled("hub.fromSecondary(keyEvent)"));
    prove(link, other, mine.nonce);
    EXPECT_TRUE(slot->isReadyForTransfer());
    EXPECT_EQ(slot->info()->deviceID, other.deviceID());
}

TEST_F(MacSecondaryPeerTest, AReGreetedConnectionLeftUnprovenIsClosedFifteenSecondsLater) {
    TabletIdentity tablet, other("0B9E1F52-6A3D-4C8E-B7F1-2D4A6C8E0F13", "别人的 iPad");
    trust(tablet);
    auto link = attach("10.0.0.7");
    prove(link, tablet, greet(link, tablet).nonce);
    ASSERT_TRUE(slot->isReadyForTransfer());
    for (int i = 0; i < 4; ++i) {  // well past the first deadline, kept alive by pings
        executor.advance(5.0);
        link.send(M::ping(uint32_t(i)));
        executor.runUntilIdle();
    }
    ASSERT_TRUE(slot->isReadyForTransfer());
    link.take();

    greet(link, other);  // clears the proof and never proves the new key
    ASSERT_FALSE(slot->isVerified());
    // A second unproven greeting does not push the deadline out.
    executor.advance(7.0);
    greet(link, tablet);
    for (int i = 11; i <= 12; ++i) {
        executor.advance(3.5);
        link.send(M::ping(uint32_t(i)));
        executor.runUntilIdle();
    }
    executor.advance(0.9);  // 14.9 s after the proof was cleared
    EXPECT_TRUE(slot->isOccupied());
    // Meanwhile a third tablet finds the slot occupied.
    attach("10.0.0.9", Outcome::occupied);
    executor.advance(0.2);
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("🖥 第二台设备 15s 内没表明身份 ⇒ 断开（可能是旧版 App）"), 1u);
    EXPECT_EQ(logCount("断开（没收到 hello）"), 1u);
    attach("10.0.0.9");
}

TEST_F(MacSecondaryPeerTest, AReadyTabletsMessagesGoToTheHubOffTheMainQueue) {
    hub->journal.setPlaceProbe([this] { return executor.mainQueue().isCurrent() ? "main" : "link"; });
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    const auto mine = greet(link, tablet);
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "T1";
    text.text = "hi";
    // Proven but unpaired: dropped on the main queue's way, never handed on.
    prove(link, tablet, mine.nonce);
    link.send(M::transfer(text, {}));
    executor.runUntilIdle();
    EXPECT_EQ(hub->journal.count("hub.fromSecondary(transfer)"), 0u);

    trust(tablet);
    slot->refreshTrust();
    ASSERT_TRUE(slot->isReadyForTransfer());
    executor.advance(11.0);
    link.send(M::transfer(text, {}));
    executor.runUntilIdle();
    // Transfer traffic counts as the tablet's activity: 22 s after the greeting it is still here.
    executor.advance(11.0);
    EXPECT_TRUE(slot->isOccupied());
    link.send(M::keyEvent({0x04, KeyAction::down}));
    executor.runUntilIdle();
    std::vector<std::pair<std::string, std::string>> handed;
    for (const auto& entry : hub->journal.entriesWithPlaces()) {
        if (entry.first.rfind("hub.fromSecondary", 0) == 0) handed.push_back(entry);
    }
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"hub.fromSecondary(transfer)", "link"},
                                                                        {"hub.fromSecondary(keyEvent)", "link"}}));
}

// The tablet's messages are judged in the order it wrote them: a transfer right behind its
// revoke waits until the revoke took effect, and is refused then.
TEST_F(MacSecondaryPeerTest, ATransferBehindTheTabletsRevokeIsRefused) {
    hub->journal.setPlaceProbe([this] { return executor.mainQueue().isCurrent() ? "main" : "link"; });
    TabletIdentity tablet;
    trust(tablet);
    auto link = attach("10.0.0.7");
    prove(link, tablet, greet(link, tablet).nonce);
    ASSERT_TRUE(slot->isReadyForTransfer());
    // The hub's side withdraws the tablet's record, as the pairing side does.
    hub->onMessage = [this, id = tablet.deviceID()](const LumaroMessage& m) {
        if (m.kind() == Kind::trustRevoke) store.revoke(id);
    };
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "T1";
    text.text = "after the revoke";
    platform::Bytes bytes;
    MessageCodec::encode(M::trustRevoke({tablet.deviceID(), "用户在 iPad 上解除了配对"}), bytes);
    MessageCodec::encode(M::transfer(text, {}), bytes);
    MessageCodec::encode(M::transferSync({}), bytes);
    link.end->write(bytes);
    executor.runUntilIdle();
    std::vector<std::pair<std::string, std::string>> handed;
    for (const auto& entry : hub->journal.entriesWithPlaces()) {
        if (entry.first.rfind("hub.fromSecondary", 0) == 0) handed.push_back(entry);
    }
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"hub.fromSecondary(trustRevoke)", "main"}}));
    EXPECT_FALSE(slot->isReadyForTransfer());
    EXPECT_TRUE(slot->isVerified()) << "the connection stays, proven and unpaired";
    EXPECT_TRUE(journaled("hub.secondaryDisconnected"));
    EXPECT_EQ(logCount("🖥 第二台设备「" + tablet.displayName() + "」已不在信任库里 ⇒ 保留连接，只放行心跳"),
              1u);
    EXPECT_EQ(
        logCount("🖥 ⛔️ 第二台设备未通过身份验证 ⇒ 丢弃 跨设备传输（只放行心跳）"),
        1u);
}

// An unproven connection's messages behind a greeting wait within the same bound as the
// primary's, and past it the connection is closed with one line.
// The old code-based request of the slot's own tablet is the slot's to hand over: its answer
// goes back on the slot's connection, never to the primary tablet; a tablet not yet paired is
// not heard.
TEST_F(MacSecondaryPeerTest, AnOldCodeRequestIsAnsweredOnTheSlotsOwnConnection) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    const auto mine = greet(link, tablet);
    prove(link, tablet, mine.nonce);
    ASSERT_TRUE(slot->isVerified());
    link.send(M::pairingRequest({"123456", {0x01}}));
    executor.runUntilIdle();
    EXPECT_FALSE(journaled("pairing.handle(pairingRequest"));
    EXPECT_EQ(
        logCount("🖥 ⛔️ 第二台设备未通过身份验证 ⇒ 丢弃 pairingRequest（只放行心跳）"),
        1u);

    trust(tablet);
    slot->refreshTrust();
    ASSERT_TRUE(slot->isTrusted());
    link.take();
    link.send(M::pairingRequest({"123456", {0x02}}));
    executor.runUntilIdle();
    EXPECT_TRUE(journaled("pairing.handle(pairingRequest," + tablet.deviceID() + ",10.0.0.7)"));
    EXPECT_FALSE(journaled("hub.fromSecondary(pairingRequest)"));
    PairingResult refused;
    refused.status = PairingStatus::rejected;
    refused.requestNonce = {0x02};
    hub->pairingFake->lastReply(M::pairingResult(refused));
    executor.runUntilIdle();
    EXPECT_EQ(link.take(), std::vector<LumaroMessage>{M::pairingResult(refused)});
}

TEST_F(MacSecondaryPeerTest, WhatAnUnprovenTabletWritesBehindAGreetingIsBounded) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    platform::Bytes bytes;
    MessageCodec::encode(M::identityHello(tablet.hello()), bytes);
    for (size_t i = 0; i < InboundLink::kMaxHeld + 50; ++i) MessageCodec::encode(M::touchDelta({1, 0}), bytes);
    link.end->write(bytes);
    const size_t tasks = executor.runUntilIdle();
    EXPECT_EQ(
        logCount(
            "🖥 ⛔️ 第二台设备在身份消息生效前又塞来太多消息（已排着 512 条）⇒ 断开"),
        1u);
    EXPECT_EQ(logCount("断开（消息过多）"), 1u);
    EXPECT_FALSE(slot->isOccupied());
    // No task was queued for each message.
    EXPECT_LT(tasks, 100u);
}

// Trust is decided at the greeting; the store hears of the tablet only after its proof.
TEST_F(MacSecondaryPeerTest, TheTrustStoreIsWrittenOnlyAfterTheProof) {
    // The tablet's key is stored under an old device ID; its new ID is held by another key.
    TabletIdentity tablet("C3D1A7E2-0000-4B5C-9D8E-1F2A3B4C5D6E");
    TabletIdentity holder(tablet.deviceID(), "旧记录");
    const std::string oldID = "11111111-2222-4333-8444-555555555555";
    store.trust(oldID, tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
    store.trust(holder.deviceID(), holder.displayName(), holder.fingerprint(), PeerRole::ipad);
    const auto before = store.peers();

    auto link = attach("10.0.0.7");
    const auto mine = greet(link, tablet);
    EXPECT_TRUE(mine.trustsRecipient);
    EXPECT_EQ(store.peers(), before);
    EXPECT_EQ(logCount("换了设备 ID"), 0u);

    prove(link, tablet, mine.nonce);
    EXPECT_TRUE(slot->isReadyForTransfer());
    EXPECT_FALSE(store.peer(oldID).has_value());
    const auto moved = store.peer(tablet.deviceID());
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->fingerprint, tablet.fingerprint());
    EXPECT_EQ(moved->lastConnectedAt, clock.absoluteTime());
    EXPECT_EQ(logCount("🖥 🔁 第二台设备换了设备 ID（" + oldID + " → " + tablet.deviceID() +
                       "），公钥指纹未变 ⇒ 判定为同一台"),
              1u);
}

// The primary's own device ID frees the slot only once that tablet proved the primary's key.
TEST_F(MacSecondaryPeerTest, PrimaryDeviceIDFreesTheSlotOnlyAfterAProofWithThePrimarysKey) {
    TabletIdentity primary;
    trust(primary);
    hub->pairingFake->primaryID = primary.deviceID();
    hub->pairingFake->primaryFP = primary.fingerprint();
    hub->primaryProvedFP = primary.fingerprint();
    auto link = attach("10.0.0.7");
    const auto mine = greet(link, primary);
    EXPECT_TRUE(slot->isOccupied());
    EXPECT_FALSE(journaled("hub.dropStalePrimary"));
    prove(link, primary, mine.nonce);
    EXPECT_TRUE(journaled("hub.dropStalePrimary"));
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("🖥 第二条连接其实是主设备自己（deviceID 相同）⇒ 关闭这条重复连接"),
              1u);

    // Another key claiming that ID proves only itself: no drop, no trust.
    hub->journal.clear();
    TabletIdentity claimant(primary.deviceID(), "冒名");
    auto second = attach("10.0.0.8");
    const auto answer = greet(second, claimant);
    EXPECT_FALSE(answer.trustsRecipient);
    prove(second, claimant, answer.nonce);
    EXPECT_FALSE(journaled("hub.dropStalePrimary"));
    EXPECT_TRUE(slot->isVerified());
    EXPECT_FALSE(slot->isTrusted());
}

// The pairing side still remembers the tablet of an earlier primary link, but the primary is
// held now by a link that proved nothing (a stranger dialled in after the tablet's link went):
// the tablet's redial here is no duplicate, it is the paired tablet, and the hub is told so.
TEST_F(MacSecondaryPeerTest, ThePrimarysRememberedIDIsNoDuplicateWhileAnotherHoldsThePrimary) {
    TabletIdentity primary;
    trust(primary);
    hub->pairingFake->primaryID = primary.deviceID();
    hub->pairingFake->primaryFP = primary.fingerprint();
    auto link = attach("10.0.0.7");
    const auto mine = greet(link, primary);
    prove(link, primary, mine.nonce);
    EXPECT_FALSE(journaled("hub.dropStalePrimary"));
    EXPECT_TRUE(slot->isReadyForTransfer());
    EXPECT_TRUE(journaled("hub.secondaryConnected(" + primary.deviceID() + ")"));
    EXPECT_EQ(logCount("第二条连接其实是主设备自己"), 0u);
}

TEST_F(MacSecondaryPeerTest, BadGreetingsAndEndsOfSession) {
    TabletIdentity tablet;
    auto link = attach("10.0.0.7");
    auto bad = tablet.hello();
    bad.signature[0] ^= 0xFF;
    link.send(M::identityHello(bad));
    executor.runUntilIdle();
    EXPECT_FALSE(slot->isOccupied());
    EXPECT_EQ(logCount("🖥 ⚠️ 第二台设备的 hello 自签名无效 ⇒ 断开"), 1u);

    auto again = attach("10.0.0.7");
    greet(again, tablet);
    again.send(M::sessionTerminated({SessionTerminationReason::hostQuitting, "bye"}));
    executor.runUntilIdle();
    EXPECT_EQ(logCount("🖥 第二台设备结束会话：hostQuitting"), 1u);
    EXPECT_EQ(logCount("🖥 第二台设备「小林的 iPad」断开（对端结束会话）"), 1u);

    // A proof with no greeting is ignored; closing a free slot does nothing at all.
    auto third = attach("10.0.0.7");
    third.send(M::identityProof({platform::Bytes(64, 1)}));
    executor.runUntilIdle();
    EXPECT_EQ(logCount("🖥 收到第二台设备的证明，但没有会话上下文 ⇒ 忽略"), 1u);
    slot->close("x");
    hub->journal.clear();
    slot->close("y");
    EXPECT_TRUE(hub->journal.entries().empty());
}

TEST_F(MacSecondaryPeerTest, AnUnreadyTabletAnnouncingALargeFrameIsCutOff) {
    auto link = attach("10.0.0.7");
    link.end->write({0x00, 0x01, 0x00, 0x01, 0x05});  // 65,537 bytes announced
    executor.runUntilIdle();
    EXPECT_FALSE(slot->isOccupied());
}

TEST_F(MacSecondaryPeerTest, EmptyDisplayNameTakesTheRolesName) {
    TabletIdentity tablet("5A1B2C3D-1111-4222-8333-944455566677", "");
    auto link = attach("10.0.0.7");
    greet(link, tablet);
    EXPECT_EQ(slot->info()->name, displayName(PeerRole::ipad));
}

}  // namespace

namespace {

// Evicting the slot's tablet tells it why, then closes it a moment later.
TEST_F(MacSecondaryPeerTest, AnEvictedHolderIsToldWhyThenClosed) {
    TabletIdentity holder("B0000000-0000-4000-8000-000000000001", "占位的 iPad");
    auto held = attach("10.0.0.7");
    prove(held, holder, greet(held, holder).nonce);
    ASSERT_TRUE(slot->isVerified());
    ASSERT_EQ(slot->attachedAt(), clock.uptime());

    slot->evict(M::sessionTerminated({SessionTerminationReason::replacedByOtherClient, "另一台设备接管了这台 Mac"}),
                "让位给已配对的设备");
    executor.runUntilIdle();
    const auto got = held.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind(), Kind::sessionTerminated);
    EXPECT_FALSE(held.end->peerEnded());
    executor.advance(MacSecondaryPeer::kFailedProofCloseDelay + 0.01);
    EXPECT_TRUE(held.end->peerEnded());
    EXPECT_EQ(logCount("🖥 第二台设备「占位的 iPad」断开（让位给已配对的设备）"), 1u);
    EXPECT_FALSE(slot->attachedAt());
}

}  // namespace
