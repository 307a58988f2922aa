#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/qt/QtPairingPromptWindow.h"
#include "net/LoopbackHubBench.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Status = PairingDecisionStatus;
using Phase = MacPairingCoordinator::Phase;

int gArgc = 1;
char gArg0[] = "app_qt_tests";
char* gArgv[] = {gArg0, nullptr};

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// The shell's pairing prompt on Qt over the real hub, second slot and coordinator on loopback
// sockets: the window is the one the app shows; a tablet with its own key pair asks to be paired.
class PairingPromptLoopbackTest : public ::testing::Test, protected OffscreenPlatform, protected LoopbackHubBench {
protected:
    PairingPromptLoopbackTest() {
        prompt = std::make_shared<MacPairingPromptController>(windows, clock, screenLock);
        slot = buildHubWithSecondSlot(fakes.services(), home.path());
        EXPECT_TRUE(startHub([this](const std::function<bool()>& done) { return pump(done); }));
    }
    ~PairingPromptLoopbackTest() override { stopHub(); }

    // Runs the hub's queues and Qt's events in real time until `done` holds.
    bool pump(const std::function<bool()>& done, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            executor.runUntil([] { return false; }, 0.002);
            QCoreApplication::processEvents();
        }
        return done();
    }
    std::optional<LumaroMessage> next(TabletTestPeer& tablet, Kind kind) {
        auto& box = inbox[&tablet];
        std::optional<LumaroMessage> found;
        pump([&] {
            if (auto m = tablet.receive(0.002)) box.push_back(std::move(*m));
            for (auto it = box.begin(); it != box.end(); ++it) {
                if (it->kind() == kind) {
                    found = std::move(*it);
                    box.erase(box.begin(), it + 1);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::unique_ptr<TabletTestPeer> connectTablet() {
        auto tablet = TabletTestPeer::connect(port);
        EXPECT_TRUE(tablet);
        EXPECT_TRUE(
            pump([&] { return hub->primaryConnection() && coordinator->phase().get().kind() != Phase::Case::idle; }));
        return tablet;
    }
    IdentityHello handshake(TabletTestPeer& link, TabletIdentity& tablet) {
        EXPECT_TRUE(link.send(M::identityHello(tablet.hello())));
        const auto hello = next(link, Kind::identityHello);
        EXPECT_TRUE(hello);
        if (!hello) return {};
        const auto mine = *hello->as<IdentityHello>();
        EXPECT_TRUE(link.send(M::identityProof(tablet.proofOver(mine.nonce))));
        EXPECT_TRUE(pump([&] { return coordinator->isPrimaryHandshakeSettled(); }));
        return mine;
    }

    // The paired tablet `a` in the primary slot, from 127.0.0.1.
    std::unique_ptr<TabletTestPeer> pairedInPrimary(TabletIdentity& a) {
        store.trust(a.deviceID(), a.displayName(), a.fingerprint(), PeerRole::ipad);
        auto link = connectTablet();
        handshake(*link, a);
        EXPECT_TRUE(pump([&] { return coordinator->allowsPayload(MacPairingCoordinator::Link::tcp); }));
        return link;
    }
    // `who` dials the second slot from `address`, proves its key, asks to be paired and leaves;
    // the Mac's answer.
    std::optional<PairingDecision> askThroughSecondSlot(TabletIdentity& who, const std::string& address,
                                                        const platform::Bytes& requestID) {
        auto link = TabletTestPeer::connect(port, 2.0, address);
        EXPECT_TRUE(link);
        if (!link) return std::nullopt;
        EXPECT_TRUE(pump([&] { return slot->isOccupied() && slot->address() == address; })) << address;
        EXPECT_TRUE(link->send(M::identityHello(who.hello())));
        const auto hello = next(*link, Kind::identityHello);
        EXPECT_TRUE(hello) << address;
        if (!hello) return std::nullopt;
        EXPECT_TRUE(link->send(M::identityProof(who.proofOver(hello->as<IdentityHello>()->nonce))));
        EXPECT_TRUE(pump([&] { return slot->isVerified(); })) << address;
        EXPECT_TRUE(link->send(M::pairingApply(who.apply(requestID))));
        const auto answer = next(*link, Kind::pairingDecision);
        inbox.erase(link.get());
        link.reset();
        EXPECT_TRUE(pump([&] { return !slot->isOccupied(); })) << address;
        if (!answer) return std::nullopt;
        return *answer->as<PairingDecision>();
    }
    // Moves the virtual clock by `seconds`, a second at a time, the paired tablet pinging as the
    // tablet app does so that its link stays.
    void advance(TabletTestPeer& paired, double seconds) {
        for (double done = 0; done < seconds; done += 1) {
            executor.advance(1);
            ASSERT_TRUE(paired.send(M::ping(1)));
            ASSERT_TRUE(next(paired, Kind::pong));
        }
    }
    std::string shownDevice(QWidget* window) {
        auto* device = window->findChild<QLabel*>("deviceLine");
        return window->isVisible() && device && device->isVisible() ? device->text().toStdString() : std::string();
    }

    // Eight strangers from eight addresses, each with a key of its own, ask through the second
    // slot once and then every 40 s while the paired tablet holds the primary; the user's new
    // tablet asks through the second slot every 10 s from 135 s, when the strangers fill the
    // waiting list. With `strangers` 0 it asks alone.
    void theNewTabletAmongStrangers(int strangers) {
        TabletIdentity paired("A0000000-0000-4000-8000-00000000000A", "A 的 iPad");
        auto primary = pairedInPrimary(paired);
        ASSERT_TRUE(primary);
        std::vector<TabletIdentity> others;
        for (int i = 0; i < strangers; ++i) {
            others.emplace_back("F2000000-0000-4000-8000-00000000000" + std::to_string(i),
                                "陌生人 " + std::to_string(i));
        }
        TabletIdentity mine("D0000000-0000-4000-8000-00000000000D", "我的新 iPad");
        const std::string mineShown = "设备：我的新 iPad（请求匹配）";
        int tries = 0;
        std::optional<int> pendingAt;
        std::vector<int> strangersPending(strangers, 0);
        for (int t = 0; t <= 175; ++t) {
            // Stranger i asks at 2i s, then every 40 s.
            for (int i = 0; i < strangers; ++i) {
                if (t < 2 * i || (t - 2 * i) % 40 != 0) continue;
                const auto d =
                    askThroughSecondSlot(others[i], "127.0.1." + std::to_string(i + 1), {uint8_t(i), uint8_t(t)});
                ASSERT_TRUE(d) << "stranger " << i << " at " << t;
                if (d->status == Status::pending) ++strangersPending[i];
            }
            if (!pendingAt && t >= 135 && (t - 135) % 10 == 0) {
                ++tries;
                const auto d = askThroughSecondSlot(mine, "127.0.0.2", {0xD0, uint8_t(tries)});
                ASSERT_TRUE(d) << "try " << tries;
                if (d->status == Status::pending) {
                    pendingAt = t;
                    EXPECT_EQ(d->expiresIn, 60);
                }
            }
            if (pendingAt) {
                // Shown on the prompt, and kept there while the strangers keep asking.
                QWidget* window = windows->lastWindow();
                ASSERT_TRUE(window);
                ASSERT_EQ(shownDevice(window), mineShown) << "at " << t;
            }
            advance(*primary, 1);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(pendingAt);
        EXPECT_LE(tries, 2);
        // The strangers were pending on their first ask, and again once back from their wait.
        for (int i = 0; i < strangers; ++i) EXPECT_GE(strangersPending[i], 2) << "stranger " << i;
        EXPECT_TRUE(coordinator->allowsPayload(MacPairingCoordinator::Link::tcp)) << "the paired tablet stays";

        // The user allows it; on its next dial it is trusted.
        auto* allow = windows->lastWindow()->findChild<QPushButton*>("allowButton");
        ASSERT_TRUE(allow);
        QTest::mouseClick(allow, Qt::LeftButton);
        EXPECT_TRUE(store.isTrusted(mine.deviceID(), mine.fingerprint()));
    }

    TempHome home;
    TestGestureLog gestureLog{home.path(), clock, executor, [](std::string_view) {}, true};
    QApplication app{gArgc, gArgv};
    std::shared_ptr<lumaro::qt::QtPairingPromptWindowFactory> windows =
        std::make_shared<lumaro::qt::QtPairingPromptWindowFactory>(lumaro::qt::QtPairingPromptWindowFactory::Actions{
            [this] { return prompt->model(*coordinator); },
            [this](const MacPairingPromptModel& shown) { prompt->allow(*coordinator, shown); },
            [this](const MacPairingPromptModel& shown) { prompt->refuse(*coordinator, shown); },
            [this] { prompt->windowClosed(); }});
    std::map<TabletTestPeer*, std::vector<LumaroMessage>> inbox;
    std::shared_ptr<MacSecondaryPeer> slot;
};

TEST_F(PairingPromptLoopbackTest, TheUserClicksAllowAndTheTabletComesBackTrustedWithoutAPrompt) {
    TabletIdentity tablet;
    auto link = connectTablet();
    const auto mine = handshake(*link, tablet);
    EXPECT_FALSE(mine.trustsRecipient);

    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({0x42, 0x43}))));
    const auto pending = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->as<PairingDecision>()->status, Status::pending);

    // The window is up, naming the tablet with its fingerprint.
    QWidget* window = windows->lastWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump([&] { return window->isVisible(); }));
    auto* device = window->findChild<QLabel*>("deviceLine");
    auto* fingerprint = window->findChild<QLabel*>("fingerprintLine");
    ASSERT_TRUE(device && fingerprint);
    EXPECT_EQ(device->text().toStdString(), "设备：" + tablet.displayName() + "（请求匹配）");
    EXPECT_EQ(fingerprint->text().toStdString(), "指纹：" + tablet.fingerprint());

    auto* allow = window->findChild<QPushButton*>("allowButton");
    ASSERT_TRUE(allow);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    QTest::mouseClick(allow, Qt::LeftButton);

    const auto approved = next(*link, Kind::pairingDecision);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->as<PairingDecision>()->status, Status::approved);
    EXPECT_EQ(approved->as<PairingDecision>()->requestID, (platform::Bytes{0x42, 0x43}));
    ASSERT_TRUE(store.peer(tablet.deviceID()));
    EXPECT_TRUE(pump([&] { return !window->isVisible(); }));

    // It reconnects trusted, and nothing asks the user again.
    link.reset();
    ASSERT_TRUE(pump([&] { return !hub->primaryConnection(); }));
    auto again = connectTablet();
    const auto mineAgain = handshake(*again, tablet);
    EXPECT_TRUE(mineAgain.trustsRecipient);
    EXPECT_TRUE(coordinator->allowsPayload(MacPairingCoordinator::Link::tcp));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(windows->lastWindow(), window);
}

TEST_F(PairingPromptLoopbackTest, TheUsersNewTabletIsShownWhileStrangersKeepAsking) { theNewTabletAmongStrangers(8); }

TEST_F(PairingPromptLoopbackTest, TheUsersNewTabletAskingAloneIsShownAtOnce) { theNewTabletAmongStrangers(0); }

}  // namespace
