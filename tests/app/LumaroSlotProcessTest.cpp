// The built app under a private Xvfb, with its two tablet slots contested from other loopback
// addresses by strangers with tablet-side peers of their own, each doing what a stranger on the
// same Wi-Fi can: prove keys of its own and ask to pair again and again, dial and say nothing,
// greet a byte at a time, redial young links. Whatever they do, a paired tablet is served on its
// first or second dial (trusted, still open half a second later, answering a ping), and a second
// paired tablet takes the second slot.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "core/protocol/MessageCodec.h"
#include "support/Eventually.h"
#include "transfer/wire/TransferPacket.h"
#include "transfer/wire/TransferSyncPacket.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;
using namespace std::chrono_literals;

// Greets as `who` on `peer` and proves its key; the Mac's greeting.
std::optional<IdentityHello> greetAndProve(TabletTestPeer& peer, TabletIdentity& who, double seconds = 5.0) {
    if (!peer.send(M::identityHello(who.hello()))) return std::nullopt;
    const auto hello = peer.receiveKind(Kind::identityHello, seconds);
    if (!hello) return std::nullopt;
    const IdentityHello mine = *hello->as<IdentityHello>();
    if (!peer.send(M::identityProof(who.proofOver(mine.nonce)))) return std::nullopt;
    return mine;
}

TabletIdentity newStranger(const std::string& name) {
    static std::atomic<int> count{0};
    char id[40];
    std::snprintf(id, sizeof id, "B0000000-0000-4000-8000-%012d", ++count);
    return TabletIdentity(id, name);
}

// One stranger's behaviour on its own thread, from its own loopback address, until the test ends.
class Stranger {
public:
    using Behaviour = std::function<void(const std::atomic<bool>& stop)>;
    explicit Stranger(Behaviour behaviour) : thread_([this, behaviour = std::move(behaviour)] { behaviour(stop_); }) {}
    ~Stranger() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sleeps up to `seconds`, less when told to stop.
void pause(const std::atomic<bool>& stop, double seconds) {
    lumaro::test::eventually([&] { return stop.load(); }, seconds, 20ms);
}

class LumaroSlotProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        moreTrusted.push_back(&second);
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        std::string reason;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        connectTabletOn(server->displayName(), true);
        if (!started()) return;
        // The first link only told the fixture that the app is up.
        link->close();
        link.reset();
        ASSERT_TRUE(waitForLog("[链路] TCP 断开")) << appLog();
    }
    void TearDown() override {
        crowd.clear();
        stopApp();
    }

    // Two strangers, each from its own address, that greet, prove fresh keys of their own, ask to
    // pair and ping; every few seconds each greets with a new identity and asks again. Redial
    // when closed. Back once both hold a slot.
    void renewingStrangers() {
        for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
            const int before = holding;
            crowd.push_back(std::make_unique<Stranger>([this, address](const std::atomic<bool>& stop) {
                uint32_t sequence = 0;
                while (!stop) {
                    auto peer = TabletTestPeer::connect(controlPort, 2.0, address);
                    if (!peer) continue;
                    bool held = false;
                    for (int renewal = 0; !stop && !peer->peerClosed(); ++renewal) {
                        TabletIdentity who = newStranger(std::string("陌生人 ") + address);
                        if (!greetAndProve(*peer, who, 2.0)) break;
                        if (!peer->send(M::pairingApply(who.apply({uint8_t(renewal), 0x51})))) break;
                        // It holds its slot once the Mac answers its ping behind the request.
                        if (!peer->send(M::ping(++sequence))) break;
                        if (!peer->receiveKind(Kind::pong, 2.0)) break;
                        if (!held) {
                            held = true;
                            ++holding;
                        }
                        for (int tick = 0; tick < 6 && !stop && peer->send(M::ping(++sequence)); ++tick) {
                            peer->drain(0.5);
                        }
                    }
                    if (held) --holding;
                    pause(stop, 0.3);
                }
            }));
            // One after the other, so that the first holds the primary slot.
            ASSERT_TRUE(lumaro::test::eventually([&] { return holding > before; }, 20.0)) << tail();
        }
    }

    // A stranger at the tablet's own address (another program on it, a shared NAT) that greets
    // with a key of its own, or only pings, and redials the moment it is closed; each dial counts
    // in `dials[0]`, each dial the Mac answered (its greeting, or a pong) in `answered`.
    std::unique_ptr<Stranger> strangerAtTheTabletsAddress(bool greets) {
        return std::make_unique<Stranger>([this, greets](const std::atomic<bool>& stop) {
            uint32_t sequence = 0;
            while (!stop) {
                auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
                if (!peer) continue;
                ++dials[0];
                TabletIdentity who = newStranger("同地址的陌生人");
                peer->send(greets ? M::identityHello(who.hello()) : M::ping(++sequence));
                if (peer->receiveKind(greets ? Kind::identityHello : Kind::pong, 2.0)) ++answered;
                while (!stop && !peer->waitForClose(0.2)) {
                    if (!greets) peer->send(M::ping(++sequence));
                }
            }
        });
    }

    // Dials from `address` as `who` up to three times, 0.3 s apart; the dial it was served on,
    // 0 for none. Served: the Mac's greeting trusts it, the link is still open half a second
    // after the proof and answers a ping. The served link stays in `servedLink`.
    int dialUntilServed(const std::string& address, TabletIdentity& who) {
        for (int dial = 1; dial <= 3; ++dial) {
            if (dial > 1) std::this_thread::sleep_for(300ms);
            const auto trouble = [&](const char* what) { dialTrouble += std::string(" ") + what; };
            auto peer = TabletTestPeer::connect(controlPort, 2.0, address);
            if (!peer) {
                trouble("unconnected");
                continue;
            }
            const auto hello = greetAndProve(*peer, who, 3.0);
            if (!hello || !hello->trustsRecipient) {
                trouble(peer->peerClosed() ? "closed-before-greeted" : "not-greeted");
                continue;
            }
            // Not closed in the half second after its proof.
            if (peer->waitForClose(0.5)) {
                trouble("closed-after-proof");
                continue;
            }
            if (!peer->send(M::ping(700 + static_cast<uint32_t>(dial))) ||
                !peer->receiveMatching([&](const M& m) { return m.kind() == Kind::pong; }, 2.0)) {
                trouble("no-pong");
                continue;
            }
            servedLink = std::move(peer);
            return dial;
        }
        return 0;
    }

    // The tablet proves itself as `who` on `peer`, a fresh dial, and is served on it: the Mac's
    // greeting trusts it, it hears the app in front as a linked tablet does, the link is still
    // open half a second later and answers a ping.
    bool servedOn(TabletTestPeer& peer, TabletIdentity& who, uint32_t sequence) {
        const auto hello = greetAndProve(peer, who, 3.0);
        if (!hello || !hello->trustsRecipient) return false;
        if (!peer.receiveKind(Kind::frontmostApp, 3.0)) return false;
        if (peer.waitForClose(0.5)) return false;
        if (!peer.send(M::ping(sequence))) return false;
        return peer.receiveMatching([](const M& m) { return m.kind() == Kind::pong; }, 2.0).has_value();
    }
    // `old` is told it was replaced by another client, and closed within two seconds.
    static bool toldReplacedAndClosed(TabletTestPeer& old) {
        const auto end = old.receiveKind(Kind::sessionTerminated, 2.0);
        if (!end || end->as<SessionTermination>()->reason != SessionTerminationReason::replacedByOtherClient) {
            return false;
        }
        return old.waitForClose(2.0);
    }

    void expectServedOnFirstOrSecondDial(const std::string& address, TabletIdentity& who,
                                         std::unique_ptr<TabletTestPeer>& into) {
        const int dial = dialUntilServed(address, who);
        EXPECT_GE(dial, 1) << who.displayName() << " was never served\n" << tail();
        EXPECT_LE(dial, 2) << tail();
        into = std::move(servedLink);
    }

    // The app's lines that hold `text`.
    std::string linesWith(const std::string& text) {
        std::string out;
        std::istringstream all(appLog());
        for (std::string line; std::getline(all, line);) {
            if (line.find(text) != std::string::npos) out += line + "\n";
        }
        return out;
    }

    std::string tail() {
        const std::string log = appLog();
        return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
    }

    TabletIdentity second{"5D2E9A41-0C7B-4F3A-8E16-9B4C2D7A0F33", "小林的第二台 iPad"};
    std::vector<std::unique_ptr<Stranger>> crowd;
    std::atomic<int> holding{0};
    // What the crowd's dialers count, for the case at hand.
    std::array<std::atomic<int>, 2> dials{};
    std::atomic<int> answered{0};
    std::unique_ptr<TabletTestPeer> servedLink;
    // Why each dial of `dialUntilServed` that was not served was not, for the failure message.
    std::string dialTrouble;
    std::unique_ptr<TabletTestPeer> own, ownSecond;
};

// With nobody else dialling, both paired tablets are served: what "served" asks holds for each slot.
TEST_F(LumaroSlotProcessTest, TwoPairedTabletsAloneAreBothServed) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    expectServedOnFirstOrSecondDial("127.0.0.5", second, ownSecond);
}

TEST_F(LumaroSlotProcessTest, StrangersRenewingPairingRequestsKeepNoPairedTabletOut) {
    if (!started()) return;
    ASSERT_NO_FATAL_FAILURE(renewingStrangers());
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    expectServedOnFirstOrSecondDial("127.0.0.5", second, ownSecond);
}

TEST_F(LumaroSlotProcessTest, AThirdStrangerRedialingSilentlyKeepsNoPairedTabletOut) {
    if (!started()) return;
    ASSERT_NO_FATAL_FAILURE(renewingStrangers());
    crowd.push_back(std::make_unique<Stranger>([this](const std::atomic<bool>& stop) {
        while (!stop) {
            auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.6");
            if (!peer) continue;
            ++dials[0];
            while (!stop && !peer->waitForClose(0.2)) {
            }
        }
    }));
    ASSERT_TRUE(lumaro::test::eventually([&] { return dials[0] >= 1; }, 5.0));
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    expectServedOnFirstOrSecondDial("127.0.0.5", second, ownSecond);
}

TEST_F(LumaroSlotProcessTest, ASlowGreeterInTheSecondSlotKeepsNoSecondPairedTabletOut) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    ASSERT_TRUE(own);
    crowd.push_back(std::make_unique<Stranger>([this](const std::atomic<bool>& stop) {
        TabletIdentity who = newStranger("慢吞吞的陌生人");
        const platform::Bytes greeting = MessageCodec::encode(M::identityHello(who.hello()));
        while (!stop) {
            auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.3");
            if (!peer) continue;
            ++dials[0];
            for (size_t i = 0; !stop && i < greeting.size(); ++i) {
                if (!peer->sendRaw(std::span<const uint8_t>(&greeting[i], 1), 1.0)) break;
                ++dials[1];  // bytes written
                if (peer->waitForClose(0.2)) break;
            }
        }
    }));
    // A few bytes of its greeting are in.
    ASSERT_TRUE(lumaro::test::eventually([&] { return dials[1] >= 4; }, 5.0));
    expectServedOnFirstOrSecondDial("127.0.0.5", second, ownSecond);
    // The first tablet kept its slot meanwhile.
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->send(M::ping(901)));
    EXPECT_TRUE(own->receiveMatching([](const M& m) { return m.kind() == Kind::pong; }, 2.0)) << tail();
}

TEST_F(LumaroSlotProcessTest, YoungLinksRedialledEveryThreeAndAHalfSecondsKeepNoPairedTabletOut) {
    if (!started()) return;
    const char* addresses[] = {"127.0.0.2", "127.0.0.3"};
    for (size_t which = 0; which < 2; ++which) {
        crowd.push_back(
            std::make_unique<Stranger>([this, which, address = addresses[which]](const std::atomic<bool>& stop) {
                while (!stop) {
                    auto peer = TabletTestPeer::connect(controlPort, 2.0, address);
                    if (!peer) continue;
                    ++dials[which];
                    peer->waitForClose(3.5);
                }
            }));
        // The first takes the primary slot, the second the other.
        ASSERT_TRUE(lumaro::test::eventually([&] { return dials[which] >= 1; }, 5.0));
    }
    // Both have redialled once, so each address has spent a young link's grace.
    ASSERT_TRUE(lumaro::test::eventually([&] { return dials[0] >= 2 && dials[1] >= 2; }, 10.0));
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    expectServedOnFirstOrSecondDial("127.0.0.5", second, ownSecond);
}

TEST_F(LumaroSlotProcessTest, ASilentConnectionFromTheTabletsOwnAddressLeavesItsSessionUp) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    ASSERT_TRUE(own);
    auto silent = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
    ASSERT_TRUE(silent);
    // Until the app has closed the silent link (a young link has a few seconds to greet), with
    // pings on the tablet's link meanwhile.
    const auto until = std::chrono::steady_clock::now() + 30s;
    uint32_t sequence = 1000;
    bool silentClosed = false;
    while (!(silentClosed = silent->waitForClose(0.01)) && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(own->send(M::ping(++sequence))) << tail();
        std::optional<M> pong;
        bool ended = false;
        own->receiveMatching(
            [&](const M& m) {
                if (m.kind() == Kind::sessionTerminated) ended = true;
                if (m.kind() == Kind::pong) pong = m;
                return ended || pong.has_value();
            },
            2.0);
        ASSERT_FALSE(ended) << "the tablet's session was ended\n" << tail();
        ASSERT_TRUE(pong) << "ping " << sequence << " went unanswered\n" << tail();
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(silentClosed) << "the silent connection was kept\n" << tail();
    // The tablet's link outlives it.
    ASSERT_TRUE(own->send(M::ping(++sequence))) << tail();
    EXPECT_TRUE(own->receiveMatching([](const M& m) { return m.kind() == Kind::pong; }, 2.0)) << tail();
    EXPECT_FALSE(own->peerClosed());
}

// Both slots are held by strangers with keys of their own: the paired tablet waits in the room,
// proves itself there and is served on that very link, with no redial.
TEST_F(LumaroSlotProcessTest, AProofInTheWaitingRoomIsServedOnTheSameLink) {
    if (!started()) return;
    ASSERT_NO_FATAL_FAILURE(renewingStrangers());
    auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(servedOn(*peer, tablet, 801)) << tail();
    EXPECT_TRUE(waitForLog("[配对] ✅ 已配对设备接入：")) << tail();
}

// The paired tablet dials again from its own address while its old link is still open and in
// use (a socket the network did not close): the proven redial is served on its first dial and
// the old link is told it was replaced, then closed; twice in a row.
TEST_F(LumaroSlotProcessTest, TheTabletsProvenRedialTakesOverOnItsFirstDialTwiceInARow) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    ASSERT_TRUE(own);
    for (uint32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(own->send(M::ping(810 + round)));
        ASSERT_TRUE(own->receiveKind(Kind::pong, 2.0)) << tail();
        auto redial = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
        ASSERT_TRUE(redial);
        EXPECT_TRUE(servedOn(*redial, tablet, 820 + round)) << tail();
        EXPECT_TRUE(toldReplacedAndClosed(*own)) << tail();
        own = std::move(redial);
        std::this_thread::sleep_for(1s);
    }
}

// A paired tablet redialling itself once a second for 12 s while its session is in use: the
// rapid-redial guard replaces the session at most twice in any 10 s, and keeps it (served) in
// its cool-down, saying so.
TEST_F(LumaroSlotProcessTest, APairedTabletRediallingItselfEverySecondIsHeldOffByTheGuard) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    ASSERT_TRUE(own);
    std::vector<std::chrono::steady_clock::time_point> replacements;
    uint32_t sequence = 900;
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < 12; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        // The session in use: its link answers a ping.
        ASSERT_TRUE(own->send(M::ping(++sequence))) << tail();
        ASSERT_TRUE(own->receiveMatching(
            [&](const M& m) {
                const auto* seq = m.as<uint32_t>();
                return m.kind() == Kind::pong && seq && *seq == sequence;
            },
            2.0))
            << "the session went unserved\n"
            << tail();
        auto redial = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
        ASSERT_TRUE(redial);
        ASSERT_TRUE(greetAndProve(*redial, tablet, 3.0)) << tail();
        // Either it takes over (the old link is told) or it is closed and the session goes on.
        bool replaced = false, closed = false;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!replaced && !closed && std::chrono::steady_clock::now() < until) {
            if (const auto end = own->receiveKind(Kind::sessionTerminated, 0.05)) {
                EXPECT_EQ(end->as<SessionTermination>()->reason, SessionTerminationReason::replacedByOtherClient);
                replaced = true;
            } else {
                closed = redial->waitForClose(0.05);
            }
        }
        ASSERT_TRUE(replaced || closed) << tail();
        if (replaced) {
            EXPECT_FALSE(redial->peerClosed());
            replacements.push_back(std::chrono::steady_clock::now());
            own = std::move(redial);
        }
    }
    ASSERT_GE(replacements.size(), 1u) << tail();
    for (size_t i = 0; i + 2 < replacements.size(); ++i) {
        EXPECT_GT(replacements[i + 2] - replacements[i], 10s) << "three replacements within 10 s";
    }
    EXPECT_NE(appLog().find("⇒ 保留当前会话、静默取消这一条"), std::string::npos) << tail();
    // The session that was kept is still served.
    ASSERT_TRUE(own->send(M::ping(++sequence)));
    EXPECT_TRUE(own->receiveKind(Kind::pong, 2.0)) << tail();
}

// One stranger socket at the tablet's own address (another program on it, a shared NAT) that
// greets with a key of its own, or only pings, and redials the moment it is closed: nothing
// kept for the tablet goes to it by its address, and the tablet is served on 5 of 6 dials.
TEST_F(LumaroSlotProcessTest, AStrangerAtTheTabletsOwnAddressTakesNothingKeptForIt) {
    if (!started()) return;
    for (const bool greets : {true, false}) {
        SCOPED_TRACE(greets ? "it greets" : "it pings");
        crowd.push_back(strangerAtTheTabletsAddress(greets));
        ASSERT_TRUE(lumaro::test::eventually([&] { return dials[0] >= 1; }, 5.0));
        int served = 0;
        for (uint32_t attempt = 1; attempt <= 6; ++attempt) {
            auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
            if (peer && servedOn(*peer, tablet, 1000 + attempt)) ++served;
            peer.reset();
            std::this_thread::sleep_for(500ms);
        }
        EXPECT_GE(served, 5) << tail();
        crowd.clear();
        dials[0] = 0;
        answered = 0;
    }
}

// Two, then four stranger links at the tablet's own address, half of them greeting with keys of
// their own and half pinging, each redialling the moment it is closed: they hold both slots and
// wait in the room whenever the tablet is away. The tablet, served from that address before, is
// served on the first dial of each of its eleven redials.
TEST_F(LumaroSlotProcessTest, StrangerLinksAtTheTabletsOwnAddressKeepNoneOfItsRedialsOut) {
    if (!started()) return;
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    ASSERT_TRUE(own);
    own.reset();
    uint32_t sequence = 1100;
    for (const int strangers : {2, 4}) {
        SCOPED_TRACE(std::to_string(strangers) + " strangers");
        for (int which = 0; which < strangers; ++which) {
            crowd.push_back(strangerAtTheTabletsAddress(which % 2 == 0));
        }
        // Each of them placed in a slot or the room and answered there, as the tablet finds them
        // when it comes back.
        ASSERT_TRUE(lumaro::test::eventually([&] { return answered >= strangers; }, 10.0)) << tail();
        std::string missed;
        for (int attempt = 1; attempt <= 11; ++attempt) {
            auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
            if (!peer || !servedOn(*peer, tablet, ++sequence)) missed += " " + std::to_string(attempt);
            // Away again: the strangers take its slots meanwhile.
            peer.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + 100 * (attempt % 4)));
        }
        EXPECT_EQ(missed, "") << "attempts not served on their first dial\n"
                              << linesWith("127.0.0.4") << linesWith("⛔️");
        crowd.clear();
        dials[0] = 0;
        answered = 0;
    }
}

// A client that never greets (an old tablet app) redialling its own address, each link pinging:
// the first two rapid redials replace the link before them, which is told it was replaced and
// closed; the third is closed without a word and the session goes on; a redial after 3 s of
// quiet is taken.
TEST_F(LumaroSlotProcessTest, RedialsOfAClientThatNeverGreetsReplaceItTwiceThenCoolDown) {
    if (!started()) return;
    const std::string address = "127.0.0.7";
    uint32_t sequence = 3000;
    const auto answers = [&](TabletTestPeer& peer) {
        return peer.send(M::ping(++sequence)) &&
               peer.receiveMatching([&](const M& m) { return m.kind() == Kind::pong; }, 3.0).has_value();
    };
    const auto toldReplacedAndClosed = [&](TabletTestPeer& old) {
        const auto end = old.receiveKind(Kind::sessionTerminated, 3.0);
        return end && end->as<SessionTermination>()->reason == SessionTerminationReason::replacedByOtherClient &&
               old.waitForClose(2.0);
    };
    auto held = TabletTestPeer::connect(controlPort, 2.0, address);
    ASSERT_TRUE(held && answers(*held)) << tail();
    for (int redial = 1; redial <= 2; ++redial) {
        auto next = TabletTestPeer::connect(controlPort, 2.0, address);
        ASSERT_TRUE(next);
        EXPECT_TRUE(toldReplacedAndClosed(*held)) << "redial " << redial << "\n" << tail();
        ASSERT_TRUE(answers(*next)) << tail();
        held = std::move(next);
    }
    auto third = TabletTestPeer::connect(controlPort, 2.0, address);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->waitForClose(3.0)) << tail();
    EXPECT_FALSE(third->receiveKind(Kind::sessionTerminated, 0.1)) << "turned away silently";
    EXPECT_TRUE(answers(*held)) << "the session goes on\n" << tail();
    EXPECT_FALSE(held->peerClosed());
    // Quiet for more than 3 s: the next redial is no rapid one, and it is taken.
    std::this_thread::sleep_for(3300ms);
    auto later = TabletTestPeer::connect(controlPort, 2.0, address);
    ASSERT_TRUE(later);
    EXPECT_TRUE(toldReplacedAndClosed(*held)) << tail();
    EXPECT_TRUE(answers(*later)) << tail();
    EXPECT_FALSE(later->peerClosed());
    EXPECT_NE(
        appLog().find(
            "[链路] ⛔️ 主连接秒级重复拨号（127.0.0.7，10s 内 3 次）⇒ 保留当前会话、静默取消这一条"),
        std::string::npos)
        << tail();
}

// A client that never greets is an old tablet app: the app judges it by its policy at 15 s and
// keeps its link open, pinging, well past that; the paired tablet still takes the primary from it.
TEST_F(LumaroSlotProcessTest, AClientThatNeverGreetsStaysPastFifteenSecondsAndGivesWayToThePairedTablet) {
    if (!started()) return;
    auto old = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.8");
    ASSERT_TRUE(old);
    uint32_t sequence = 4000;
    const auto until = std::chrono::steady_clock::now() + 17s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(old->send(M::ping(++sequence))) << tail();
        ASSERT_TRUE(old->receiveMatching([](const M& m) { return m.kind() == Kind::pong; }, 3.0))
            << "ping " << sequence << " went unanswered\n"
            << tail();
        std::this_thread::sleep_for(1s);
    }
    EXPECT_FALSE(old->peerClosed());
    EXPECT_NE(appLog().find("s 内没收到对端 hello —— 判定为旧版客户端"), std::string::npos) << tail();
    EXPECT_EQ(appLog().find("主连接 15s 内没表明身份"), std::string::npos) << tail();
    expectServedOnFirstOrSecondDial("127.0.0.4", tablet, own);
    EXPECT_TRUE(old->waitForClose(3.0)) << "the old client kept the primary\n" << tail();
}

// Both slots held by strangers with keys of their own, and the waiting room kept full from 40
// addresses by links that greet (with keys of their own) or ping and never prove: the paired
// tablet is served on at least 5 of 6 attempts.
TEST_F(LumaroSlotProcessTest, ARoomKeptFullByLinksThatNeverProveKeepsNoPairedTabletOut) {
    if (!started()) return;
    ASSERT_NO_FATAL_FAILURE(renewingStrangers());
    std::atomic<int> waiting{0};
    for (int a = 0; a < 40; ++a) {
        for (int twin = 0; twin < 2; ++twin) {
            const std::string address = "127.0.1." + std::to_string(a + 1);
            const bool greets = (a + twin) % 2 == 0;
            crowd.push_back(
                std::make_unique<Stranger>([this, address, greets, &waiting](const std::atomic<bool>& stop) {
                    uint32_t sequence = 0;
                    while (!stop) {
                        auto peer = TabletTestPeer::connect(controlPort, 1.0, address);
                        if (!peer) continue;
                        TabletIdentity who = newStranger("等候区的陌生人");
                        const bool said =
                            greets ? peer->send(M::identityHello(who.hello())) : peer->send(M::ping(++sequence));
                        if (said) {
                            ++waiting;
                            while (!stop && !peer->waitForClose(0.2)) {
                            }
                            --waiting;
                        }
                        pause(stop, 0.5);
                    }
                }));
        }
    }
    // The room is full (32 links wait in it at most).
    ASSERT_TRUE(lumaro::test::eventually([&] { return waiting >= 32; }, 30.0)) << tail();
    int served = 0;
    std::string attempts;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Both strangers hold their slots again before each attempt.
        const bool held = lumaro::test::eventually([&] { return holding >= 2; }, 10.0);
        const int dial = dialUntilServed("127.0.0.4", tablet);
        attempts += " " + std::to_string(dial) + (held ? "" : "(slots not held)");
        if (dial > 0) ++served;
        if (servedLink) {
            servedLink->close();
            servedLink.reset();
        }
    }
    EXPECT_GE(served, 5) << "served on dial:" << attempts << "; trouble:" << dialTrouble << "\n"
                         << linesWith("127.0.0.4") << linesWith("⛔️");
}

// A paired tablet that writes its proof and 600 texts in one write: all are taken, and the
// history keeps the newest 100 of them.
TEST_F(LumaroSlotProcessTest, SixHundredTextsWrittenBehindAProofAreAllTaken) {
    if (!started()) return;
    auto peer = TabletTestPeer::connect(controlPort, 2.0, "127.0.0.4");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send(M::identityHello(tablet.hello())));
    const auto hello = peer->receiveKind(Kind::identityHello, 10.0);
    ASSERT_TRUE(hello) << tail();
    platform::Bytes bytes;
    MessageCodec::encode(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce)), bytes);
    for (int i = 0; i < 600; ++i) {
        TransferPacket text;
        text.op = TransferOp::text;
        text.id = "BACKLOG-" + std::to_string(i);
        text.senderName = "Test iPad";
        text.source = "ipad";
        text.sentAt = 1'700'000'000 + i;
        text.text = "排着的第 " + std::to_string(i) + " 条";
        MessageCodec::encode(M::transfer(text, {}), bytes);
    }
    ASSERT_TRUE(peer->sendRaw(bytes));
    std::vector<std::string> ids;
    const bool newest = lumaro::test::eventually(
        [&] {
            if (!peer->send(M::transferSync(TransferSyncPacket{TransferSyncOp::state, 0, 0, {}}))) return true;
            const auto batch = peer->receiveMatching(
                [](const M& m) {
                    const auto* sync = m.as<TransferSyncPacket>();
                    return sync && sync->op == TransferSyncOp::batch;
                },
                2.0);
            ids.clear();
            if (batch) {
                for (const auto& entry : batch->as<TransferSyncPacket>()->entries) ids.push_back(entry.id);
            }
            return !ids.empty() && ids.back() == "BACKLOG-599";
        },
        30.0, 200ms);
    ASSERT_FALSE(peer->peerClosed()) << "the link was closed\n" << tail();
    ASSERT_TRUE(newest) << "the last text never reached the history\n" << tail();
    ASSERT_EQ(ids.size(), 100u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], "BACKLOG-" + std::to_string(500 + i));
    EXPECT_EQ(appLog().find("塞来太多消息"), std::string::npos) << tail();
}

}  // namespace
