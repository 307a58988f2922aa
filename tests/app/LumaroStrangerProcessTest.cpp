// The built app under a private Xvfb, met by a stranger on the network with a tablet-side peer of
// its own: it may say any device ID it likes, but what it proves is only its own key. It can take
// no paired tablet's trust away, and a flood of pairing requests costs the user one prompt a
// minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "TrustedTabletApp.h"
#include "core/protocol/MessageCodec.h"
#include "transfer/wire/TransferPacket.h"
#include "transfer/wire/TransferSyncPacket.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

class LumaroStrangerProcessTest : public TrustedTabletAppTest {
protected:
    void startWith(bool trusted) {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        std::string reason;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        connectTabletOn(server->displayName(), trusted);
    }
    void TearDown() override { stopApp(); }

    // A text the tablet typed while it was away.
    static LumaroMessage queuedText(const std::string& id) {
        TransferPacket text;
        text.op = TransferOp::text;
        text.id = id;
        text.senderName = "Test iPad";
        text.source = "ipad";
        text.sentAt = 1'700'000'100;
        text.text = "离线时打的字 " + id;
        return M::transfer(text, {});
    }
    // The proof and what the tablet had queued behind it, in one write.
    static platform::Bytes proofAndQueued(const IdentityProof& proof, const std::string& textID) {
        platform::Bytes bytes;
        MessageCodec::encode(M::identityProof(proof), bytes);
        MessageCodec::encode(queuedText(textID), bytes);
        MessageCodec::encode(M::requestList(ListKind::clipboard), bytes);
        return bytes;
    }
    static bool isClipboardList(const LumaroMessage& m) {
        const auto* list = m.as<ListPayload>();
        return m.kind() == Kind::listPayload && list && list->kind == ListKind::clipboard;
    }

    // Greets as `who` on `peer` and proves its key; the Mac's greeting.
    std::optional<IdentityHello> greetAndProve(TabletTestPeer& peer, TabletIdentity& who) {
        if (!peer.send(M::identityHello(who.hello()))) return std::nullopt;
        const auto hello = peer.receiveKind(Kind::identityHello, 10.0);
        if (!hello) return std::nullopt;
        const IdentityHello mine = *hello->as<IdentityHello>();
        if (!peer.send(M::identityProof(who.proofOver(mine.nonce)))) return std::nullopt;
        return mine;
    }
};

TEST_F(LumaroStrangerProcessTest, AStrangerSayingAPairedTabletsIDCannotRevokeItsTrust) {
    startWith(true);
    if (!started()) return;
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    const auto mine = greetAndProve(*link, stranger);
    ASSERT_TRUE(mine) << appLog();
    EXPECT_FALSE(mine->trustsRecipient) << "the stranger's key is not the paired one";
    ASSERT_TRUE(link->send(M::trustRevoke(TrustRevocation{tablet.deviceID(), "用户在 iPad 上解除了配对"}))) << appLog();
    // The proof and the withdrawal are taken in order; the withdrawal's line says it was seen.
    ASSERT_TRUE(waitForLog("撤销信任（target=")) << appLog();
    link->close();
    link.reset();

    auto own = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(own);
    const auto hello = greetAndProve(*own, tablet);
    ASSERT_TRUE(hello) << appLog();
    EXPECT_TRUE(hello->trustsRecipient) << "the paired tablet lost its trust\n" << appLog();
}

// Every identity gets an answer, the app's memory stays flat, and the user is asked once: the
// first request is the one on show, and the others from that address within its minute are
// turned away, a real tablet's from there too. (That the address may ask again a minute later is
// the coordinator's test, on a clock it drives.) The flood is short and ends well inside the
// minute of its prompt, however fast or slow the machine.
TEST_F(LumaroStrangerProcessTest, AFloodOfIdentitiesFromOneAddressCostsOnePromptAMinute) {
    // A small quarantine, so that what freed memory the sanitizer holds back is no growth.
    quarantineMiB = 4;
    startWith(false);
    if (!started()) return;
    constexpr int kIdentities = 400;
    constexpr int kWarmUp = 100;
    // Past this long after the prompt the flood stops, so the real tablet still asks inside the
    // minute on a slow machine.
    constexpr double kFloodSeconds = 30;
    std::optional<double> before;
    std::optional<std::chrono::steady_clock::time_point> promptAt;
    int pendings = 0;
    int turnedAway = 0;
    const auto sincePrompt = [&] {
        return promptAt ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *promptAt).count() : 0.0;
    };
    // One identity of the flood greets, proves and applies; its answer.
    const auto applyAs = [&](int i) -> std::optional<PairingDecision> {
        char id[40];
        std::snprintf(id, sizeof id, "F0000000-0000-4000-8000-%012d", i);
        TabletIdentity fake(id, "iPad " + std::to_string(i));
        if (!greetAndProve(*link, fake)) {
            ADD_FAILURE() << "identity " << i << "\n" << appLog().substr(0, 4000);
            return std::nullopt;
        }
        if (!link->send(M::pairingApply(fake.apply({uint8_t(i >> 8), uint8_t(i)})))) return std::nullopt;
        const auto decision = link->receiveKind(Kind::pairingDecision, 10.0);
        if (!decision) {
            ADD_FAILURE() << "identity " << i << " got no answer\n" << appLog();
            return std::nullopt;
        }
        return *decision->as<PairingDecision>();
    };
    for (int i = 0; i < kIdentities && sincePrompt() < kFloodSeconds; ++i) {
        const auto d = applyAs(i);
        ASSERT_TRUE(d);
        if (d->status == PairingDecisionStatus::pending) {
            ++pendings;
            if (!promptAt) promptAt = std::chrono::steady_clock::now();
        } else {
            ++turnedAway;
            EXPECT_EQ(d->status, PairingDecisionStatus::rejected) << i;
            EXPECT_EQ(d->message, "Mac 刚收到过这个地址的配对请求，请一分钟后再试") << i;
        }
        if (i == kWarmUp) before = residentMiB();
    }
    const auto after = residentMiB();
    ASSERT_TRUE(before && after) << "the app is gone";
    EXPECT_LT(*after - *before, 200.0) << "resident memory grew from " << *before << " MiB to " << *after << " MiB";
    EXPECT_EQ(pendings, 1) << "one prompt for the whole flood";
    EXPECT_GE(turnedAway, kWarmUp);
    // The prompt came up once, whatever the number of identities.
    EXPECT_TRUE(waitForLog("⇒ 已弹确认框（60s 内有效）")) << appLog().substr(0, 4000);

    // The real tablet dials in from the same address: asked within the minute, it is not shown.
    auto own = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(own);
    ASSERT_TRUE(greetAndProve(*own, tablet)) << appLog().substr(0, 4000);
    ASSERT_TRUE(own->send(M::pairingApply(tablet.apply({0x42, 0x43}))));
    const auto decision = own->receiveKind(Kind::pairingDecision, 10.0);
    ASSERT_TRUE(decision);
    ASSERT_LT(sincePrompt(), 55) << "the real tablet asked too late to be sure of the answer";
    EXPECT_EQ(decision->as<PairingDecision>()->status, PairingDecisionStatus::rejected);
    EXPECT_EQ(decision->as<PairingDecision>()->message, "Mac 刚收到过这个地址的配对请求，请一分钟后再试");
    EXPECT_EQ(decision->as<PairingDecision>()->expiresIn, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

// Two strangers from other addresses greet, prove keys of their own (not paired) and ping: they
// hold both slots, but a paired tablet that dials in is let in to prove itself and takes the
// place of one of them, on its first dial or the redial after it.
TEST_F(LumaroStrangerProcessTest, TwoUnpairedStrangersCannotKeepAPairedTabletOut) {
    startWith(true);
    if (!started()) return;
    link->close();
    link.reset();
    ASSERT_TRUE(waitForLog("[链路] TCP 断开")) << appLog();

    TabletIdentity first("A0000000-0000-4000-8000-000000000001", "陌生人甲");
    TabletIdentity second("A0000000-0000-4000-8000-000000000002", "陌生人乙");
    auto a = TabletTestPeer::connect(controlPort, 10.0, "127.0.0.2");
    ASSERT_TRUE(a);
    ASSERT_TRUE(greetAndProve(*a, first)) << appLog();
    ASSERT_TRUE(waitForLog("陌生人甲 通过身份证明")) << appLog();
    auto b = TabletTestPeer::connect(controlPort, 10.0, "127.0.0.3");
    ASSERT_TRUE(b);
    ASSERT_TRUE(greetAndProve(*b, second)) << appLog();
    ASSERT_TRUE(waitForLog("第二台设备「陌生人乙」已证明私钥")) << appLog();

    uint32_t sequence = 0;
    const auto strangersPing = [&] {
        ++sequence;
        a->send(M::ping(sequence));
        b->send(M::ping(sequence));
    };
    int servedOnDial = 0;
    for (int dial = 1; dial <= 3 && servedOnDial == 0; ++dial) {
        strangersPing();
        auto own = TabletTestPeer::connect(controlPort, 10.0, "127.0.0.4");
        ASSERT_TRUE(own);
        const auto hello = greetAndProve(*own, tablet);
        if (!hello) continue;  // closed before it could greet
        EXPECT_TRUE(hello->trustsRecipient) << appLog();
        // Served: a request that needs a paired tablet is answered on a link that stays; or
        // the link is closed for it to dial again.
        for (int i = 0; i < 20 && servedOnDial == 0 && !own->peerClosed(); ++i) {
            strangersPing();
            if (!own->send(M::requestList(ListKind::switchableApps))) break;
            if (own->receiveMatching([](const M& m) { return m.kind() == Kind::listPayload; }, 0.5)) {
                servedOnDial = dial;
            }
        }
    }
    EXPECT_GE(servedOnDial, 1) << "the paired tablet was never served\n" << appLog();
    EXPECT_LE(servedOnDial, 2) << appLog();
    // The stranger that gave way was told why.
    EXPECT_TRUE(waitForLog("证明了身份 ⇒ ")) << appLog();
}

TEST_F(LumaroStrangerProcessTest, WhatAPairedTabletWritesRightBehindItsProofIsServedOnFiveFreshLinks) {
    startWith(true);
    if (!started()) return;
    for (int round = 0; round < 5; ++round) {
        auto peer = round == 0 ? std::move(link) : TabletTestPeer::connect(controlPort, 10.0);
        ASSERT_TRUE(peer) << "round " << round;
        ASSERT_TRUE(peer->send(M::identityHello(tablet.hello())));
        const auto hello = peer->receiveKind(Kind::identityHello, 10.0);
        ASSERT_TRUE(hello) << "round " << round << "\n" << appLog();
        const std::string id = "QUEUED-" + std::to_string(round);
        ASSERT_TRUE(peer->sendRaw(proofAndQueued(tablet.proofOver(hello->as<IdentityHello>()->nonce), id)));
        EXPECT_TRUE(peer->receiveMatching(isClipboardList, 10.0))
            << "round " << round << ": the list request was lost\n"
            << appLog();

        // The history that a `state` of 0 brings back holds the text.
        ASSERT_TRUE(peer->send(M::transferSync(TransferSyncPacket{TransferSyncOp::state, 0, 0, {}})));
        const auto batch = peer->receiveMatching(
            [](const LumaroMessage& m) {
                const auto* sync = m.as<TransferSyncPacket>();
                return sync && sync->op == TransferSyncOp::batch;
            },
            10.0);
        ASSERT_TRUE(batch) << "round " << round << "\n" << appLog();
        const auto& entries = batch->as<TransferSyncPacket>()->entries;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; }))
            << "round " << round << ": the text is not in the history\n"
            << appLog();
        peer->close();
        // The next link comes once the app saw this one go, as a tablet's redial does: a third
        // dial within ten seconds onto a link still live is refused as a redial storm.
        ASSERT_TRUE(waitForLogCount("[链路] TCP 断开", static_cast<size_t>(round) + 1)) << appLog();
    }
    EXPECT_EQ(appLog().find("未配对的设备试图传输"), std::string::npos) << appLog();
}

TEST_F(LumaroStrangerProcessTest, AStrangersFailedProofLetsNothingBehindItThrough) {
    startWith(false);
    if (!started()) return;
    TabletIdentity stranger("E0000000-0000-4000-8000-000000000001", "陌生人");
    ASSERT_TRUE(link->send(M::identityHello(stranger.hello())));
    ASSERT_TRUE(link->receiveKind(Kind::identityHello, 10.0)) << appLog();
    // Signed over a nonce the Mac never gave, then a text and a gated request in the same write.
    ASSERT_TRUE(link->sendRaw(proofAndQueued(stranger.proofOver(TabletIdentity::randomBytes(16)), "STRANGER-TEXT")));
    ASSERT_TRUE(waitForLog("[配对] 🔒 未通过验证的对端 → transfer 已被丢弃")) << appLog();
    EXPECT_FALSE(link->receiveMatching(isClipboardList, 1.0)) << "the list request was answered";
    ASSERT_TRUE(link->send(M::transferSync(TransferSyncPacket{TransferSyncOp::state, 0, 0, {}})));
    EXPECT_FALSE(link->receiveKind(Kind::transferSync, 1.0)) << "the history was given to a stranger";
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

}  // namespace
