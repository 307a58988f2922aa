// The built app under a private Xvfb, flooded by a tablet it has never paired with, as a stranger
// on the same Wi-Fi would: icon requests whose answers it never reads, and requests for the app in
// front while no tablet is linked; and by tablets, paired or not, that ping and never read a pong.
// The app's memory and main queue stay its own: the flooding link is closed or refused, what its
// answers cost while they wait comes back when it goes, and the next tablet is served at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "core/protocol/MessageCodec.h"
#include "platform/Files.h"
#include "support/Eventually.h"

namespace flood_process_test {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using Clock = std::chrono::steady_clock;

constexpr double kMemoryAimMiB = 200;

// Tablets that write pings as fast as the app takes them and never read a pong, through a
// receive buffer of 4 KiB: the app's answers pile up on its side of each link.
struct PingFlood {
    std::vector<TabletTestPeer*> peers;
    double seconds = 20;
    double peakMiB = 0;
    double sentMiB = 0;  // what the app took, each ping answered with a pong of the same size

    // The answers that wait may cost the app twice their bytes, with some room for the rest of
    // its life meanwhile; one write per answer costs ten times that.
    double allowedGrowthMiB() const { return 2 * sentMiB + 40; }
};

constexpr int kSlowReader = 4096;
constexpr int kQuarantineMiB = 4;

class LumaroFloodProcessTest : public TrustedTabletAppTest {
protected:
    void TearDown() override { stopApp(); }

    // One ping on `peer` answered within `seconds`.
    static bool pingAnswered(TabletTestPeer& peer, uint32_t sequence, double seconds = 2.0) {
        if (!peer.send(M::ping(sequence))) return false;
        return peer
            .receiveMatching(
                [&](const LumaroMessage& m) {
                    const auto* seq = m.as<uint32_t>();
                    return m.kind() == Kind::pong && seq && *seq == sequence;
                },
                seconds)
            .has_value();
    }

    // Writes pings on every peer, as fast as the app takes them, until each is closed or the
    // time is up, keeping the app's largest resident size.
    void run(PingFlood& flood) {
        platform::Bytes batch;
        for (uint32_t i = 0; i < 4096; ++i) MessageCodec::encode(M::ping(i), batch);
        // Where each peer is in the endless run of batches, so a write cut short goes on mid-frame.
        std::vector<size_t> at(flood.peers.size(), 0);
        const auto until = Clock::now() + std::chrono::duration<double>(flood.seconds);
        size_t left = flood.peers.size();
        while (left > 0 && Clock::now() < until) {
            for (size_t i = 0; i < flood.peers.size(); ++i) {
                auto& peer = *flood.peers[i];
                if (peer.writeRefused()) continue;
                const size_t sent = peer.sendSome(std::span(batch).subspan(at[i]), 0.1);
                flood.sentMiB += static_cast<double>(sent) / (1024.0 * 1024.0);
                at[i] = (at[i] + sent) % batch.size();
                if (peer.writeRefused()) --left;
            }
            const auto now = residentMiB();
            ASSERT_TRUE(now) << "the app is gone\n" << appLog();
            flood.peakMiB = std::max(flood.peakMiB, *now);
        }
    }

    // Within 15 s of the close the app is back within `aboveMiB` of where it started.
    void expectMemoryBack(double startMiB, double aboveMiB) {
        double last = 0;
        const bool back = lumaro::test::eventually(
            [&] {
                last = residentMiB().value_or(1e9);
                return last - startMiB <= aboveMiB;
            },
            15.0, std::chrono::milliseconds(100));
        EXPECT_TRUE(back) << "15 s after the close the app holds " << last << " MiB, from " << startMiB;
    }

    // The wall time of the app's last main-thread beat.
    std::optional<double> lastBeat() {
        const auto text = platform::files::readFile(home / "Library/Application Support/Corvix/main-heartbeat");
        if (!text || text->empty()) return std::nullopt;
        return std::stod(*text);
    }
    // Until the main queue has run something queued after now: whatever was waiting there is done.
    bool mainQueueGotPastNow() {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return lumaro::test::eventually([&] { return lastBeat().value_or(0) > now; }, 30.0,
                                        std::chrono::milliseconds(50));
    }

    // The paired tablet goes away, and the app has seen it go: the link is free for a stranger.
    bool theTabletLeft() {
        link->close();
        link.reset();
        return waitForLog("[链路] TCP 断开", std::chrono::seconds(10));
    }

    void expectAFreshLinkIsAnswered() {
        auto fresh = TabletTestPeer::connect(controlPort, 10.0);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(pingAnswered(*fresh, 900, 1.0)) << appLog();
        EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
    }
};

TEST_F(LumaroFloodProcessTest, ANonReadingStrangerFloodingIconRequestsIsCutOffAndTheAppStaysSmall) {
    std::string reason;
    server = lumaro::test::XvfbServer::start({}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    connectTabletOn(server->displayName(), false);
    if (!started()) return;
    ASSERT_TRUE(pingAnswered(*link, 1, 10.0)) << appLog();
    const auto before = residentMiB();
    ASSERT_TRUE(before);

    // Each answer echoes the 60,000-byte ID; the stranger never reads one.
    platform::Bytes batch;
    for (int i = 0; i < 16; ++i) MessageCodec::encode(M::requestAppIcon(std::string(60'000, 'a')), batch);
    double peak = *before;
    bool closed = false;
    const auto until = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < until && peak - *before < kMemoryAimMiB) {
        if (!link->sendRaw(batch)) {
            closed = true;
            break;
        }
        const auto now = residentMiB();
        ASSERT_TRUE(now) << "the app is gone\n" << appLog();
        peak = std::max(peak, *now);
    }
    EXPECT_LT(peak - *before, kMemoryAimMiB) << "resident memory grew from " << *before << " MiB to " << peak;
    EXPECT_TRUE(closed) << "the app kept the link open";
    EXPECT_TRUE(waitForLog("不读数据，待发送的", std::chrono::seconds(5))) << appLog();
    link.reset();

    // The app goes on: a new link is answered.
    auto fresh = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(fresh);
    bool answered = false;
    for (uint32_t seq = 100; seq < 110 && !answered; ++seq) answered = pingAnswered(*fresh, seq);
    EXPECT_TRUE(answered) << appLog();
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

TEST_F(LumaroFloodProcessTest, AProvenTabletThatNeverReadsItsPongsCostsLittleAndItsMemoryComesBack) {
    tabletReceiveBuffer = kSlowReader;
    quarantineMiB = kQuarantineMiB;
    startTrustedApp({});
    if (!started()) return;
    const pid_t started = pid;
    const auto before = residentMiB();
    ASSERT_TRUE(before);
    // At the pace a debug build takes pings the link's bound is not reached; what the waiting
    // answers cost is weighed against what was sent.
    PingFlood flood{{link.get()}, 25};
    run(flood);
    EXPECT_EQ(pid, started);
    EXPECT_LT(flood.peakMiB - *before, 300) << "resident memory grew from " << *before << " MiB to " << flood.peakMiB;
    EXPECT_LT(flood.peakMiB - *before, flood.allowedGrowthMiB())
        << "resident memory grew from " << *before << " MiB to " << flood.peakMiB << " for " << flood.sentMiB
        << " MiB of pings";
    link.reset();
    expectMemoryBack(*before, 100);
    expectAFreshLinkIsAnswered();
}

TEST_F(LumaroFloodProcessTest, TwoStrangersOneInEachSlotThatNeverReadCostLittleAndTheirMemoryComesBack) {
    std::string reason;
    server = lumaro::test::XvfbServer::start({}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    tabletReceiveBuffer = kSlowReader;
    quarantineMiB = kQuarantineMiB;
    connectTabletOn(server->displayName(), false);
    if (!started()) return;
    ASSERT_TRUE(pingAnswered(*link, 1, 10.0)) << appLog();
    // The primary slot is busy and alive, so a tablet from another address takes the second one.
    auto second = TabletTestPeer::connect(controlPort, 10.0, "127.0.0.2", kSlowReader);
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitForLog("第二台设备接入（127.0.0.2）", std::chrono::seconds(10))) << appLog();
    ASSERT_TRUE(pingAnswered(*second, 2, 10.0)) << appLog();
    const pid_t started = pid;
    const auto before = residentMiB();
    ASSERT_TRUE(before);
    PingFlood flood{{link.get(), second.get()}, 20};
    run(flood);
    EXPECT_EQ(pid, started);
    EXPECT_LT(flood.peakMiB - *before, 200) << "resident memory grew from " << *before << " MiB to " << flood.peakMiB;
    EXPECT_LT(flood.peakMiB - *before, flood.allowedGrowthMiB())
        << "resident memory grew from " << *before << " MiB to " << flood.peakMiB << " for " << flood.sentMiB
        << " MiB of pings";
    link.reset();
    second.reset();
    expectMemoryBack(*before, 60);
    // At the deadline the pairing side opened the panel for a client without an identity (the
    // second slot closed its link): the app's first open, built once on the main queue. The fresh
    // link is judged on the queue after that.
    ASSERT_TRUE(waitForLog("s 内没收到对端 hello —— 判定为旧版客户端", std::chrono::seconds(10))) << appLog();
    ASSERT_TRUE(waitForLog("第二台设备 15s 内没表明身份", std::chrono::seconds(10))) << appLog();
    ASSERT_TRUE(mainQueueGotPastNow()) << appLog();
    expectAFreshLinkIsAnswered();
}

TEST_F(LumaroFloodProcessTest, AStrangersFrontmostFloodWhileNoTabletIsLinkedCostsTheMainQueueNothing) {
    lumaro::test::XvfbServer::Options options;
    options.windowManager = true;  // the app in front is looked up as on a desktop
    std::string reason;
    server = lumaro::test::XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    connectTabletOn(server->displayName(), true);
    if (!started()) return;
    // The app waits for a tablet, as it usually does.
    ASSERT_TRUE(theTabletLeft()) << appLog();

    // 2.5 MB of requests for the app in front, five bytes each, from a stranger.
    auto stranger = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(stranger);
    const platform::Bytes one = MessageCodec::encode(M::requestFrontmostApp());
    platform::Bytes flood;
    flood.reserve(500'000 * one.size());
    for (int i = 0; i < 500'000; ++i) flood.insert(flood.end(), one.begin(), one.end());
    ASSERT_TRUE(stranger->sendRaw(flood));
    // A ping is answered on the link's own thread once everything before it was dispatched. The
    // stranger proves no key, so on a loaded machine the primary link's hello deadline may close
    // it first: either way the app went on without the flood on its main queue.
    if (!pingAnswered(*stranger, 7, 120.0)) {
        ASSERT_TRUE(stranger->peerClosed() || stranger->writeRefused())
            << "the ping was not answered and the link is open\n"
            << appLog();
        ASSERT_TRUE(waitForLog("[配对] ⚠️ 主连接 15s 内没表明身份 ⇒ 断开", std::chrono::seconds(5)))
            << "the link was closed by something other than the hello deadline\n"
            << appLog();
    }
    stranger->close();
    stranger.reset();

    // The paired tablet that links now is greeted at once. Where the hub has not yet seen the
    // stranger go, the tablet proves itself beside it and is told to dial again for the slot it
    // won, as the tablet app does.
    const auto greetedFrom = Clock::now();
    std::optional<LumaroMessage> frontmost;
    for (int dial = 0; dial < 2 && !frontmost; ++dial) {
        auto tabletLink = TabletTestPeer::connect(controlPort, 10.0);
        ASSERT_TRUE(tabletLink);
        ASSERT_TRUE(tabletLink->send(M::identityHello(tablet.hello())));
        const auto hello = tabletLink->receiveKind(Kind::identityHello, 10.0);
        ASSERT_TRUE(hello) << appLog();
        if (dial == 0) {
            const double greeting = std::chrono::duration<double>(Clock::now() - greetedFrom).count();
            EXPECT_LT(greeting, 2.0) << "the greeting waited behind the flood";
        }
        ASSERT_TRUE(tabletLink->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
        for (int attempt = 0; attempt < 20 && !frontmost; ++attempt) {
            if (!tabletLink->send(M::requestFrontmostApp())) break;
            frontmost = tabletLink->receiveKind(Kind::frontmostApp, 0.5);
            if (!frontmost && tabletLink->peerClosed()) break;
        }
    }
    EXPECT_TRUE(frontmost) << "the proven tablet was not told the app in front\n" << appLog();

    const std::string log = appLog();
    EXPECT_NE(log.find("[配对] 🔒 未通过验证的对端 → requestFrontmostApp 已被丢弃"), std::string::npos) << log;
    EXPECT_EQ(log.find("主线程：已卡住"), std::string::npos) << log;
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

TEST_F(LumaroFloodProcessTest, AStrangersGreetingFloodLeavesTheMainQueueFreeAndThePairedTabletIsGreeted) {
    std::string reason;
    server = lumaro::test::XvfbServer::start({}, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    connectTabletOn(server->displayName(), true);
    if (!started()) return;
    // The stranger dials once the app beats, so its 15 s to prove a key (which it never does)
    // are not spent while a loaded machine brings the app up.
    ASSERT_TRUE(theTabletLeft()) << appLog();
    const std::string heartbeat = home / "Library/Application Support/Corvix/main-heartbeat";
    const auto beatAge = [&]() -> std::optional<double> {
        const auto text = platform::files::readFile(heartbeat);
        if (!text || text->empty()) return std::nullopt;
        const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return wall - std::stod(*text);
    };
    const auto firstBeat = Clock::now() + std::chrono::seconds(20);
    while (!beatAge() && Clock::now() < firstBeat) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(beatAge()) << "no heartbeat\n" << appLog();
    link = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(link);
    ASSERT_TRUE(pingAnswered(*link, 1, 10.0)) << appLog();

    // 5,000 greetings of a stranger, each with a fresh nonce and its model, in one write.
    TabletIdentity stranger("D0000000-0000-4000-8000-000000000001", "陌生人");
    platform::Bytes flood;
    for (int i = 0; i < 5000; ++i) MessageCodec::encode(M::identityHello(stranger.hello("Stranger Pad")), flood);
    ASSERT_TRUE(link->sendRaw(flood)) << appLog();
    double oldest = 0;
    const auto watchUntil = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < watchUntil) {
        if (const auto age = beatAge()) oldest = std::max(oldest, *age);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(oldest, 2.5) << "the main heartbeat was " << oldest << " s old";
    ASSERT_EQ(::kill(pid, 0), 0) << "the app is gone\n" << appLog();
    EXPECT_EQ(appLog().find("主线程：已卡住"), std::string::npos) << appLog();

    // The paired tablet that dials now is greeted as trusted at once.
    auto own = TabletTestPeer::connect(controlPort, 10.0);
    ASSERT_TRUE(own);
    const auto greetedFrom = Clock::now();
    ASSERT_TRUE(own->send(M::identityHello(tablet.hello())));
    const auto hello = own->receiveKind(Kind::identityHello, 10.0);
    ASSERT_TRUE(hello) << appLog();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - greetedFrom).count(), 3.0);
    EXPECT_TRUE(hello->as<IdentityHello>()->trustsRecipient) << appLog();
    EXPECT_EQ(::kill(pid, 0), 0) << "the app is still running";
}

}  // namespace flood_process_test
