#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <map>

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

// The shell's pairing prompt on Qt over the real hub and coordinator on loopback sockets: the
// window is the one the app shows; a tablet with its own key pair asks to be paired.
class PairingPromptLoopbackTest : public ::testing::Test, protected OffscreenPlatform, protected LoopbackHubBench {
protected:
    PairingPromptLoopbackTest() {
        prompt = std::make_shared<MacPairingPromptController>(windows, clock, screenLock);
        buildHub(fakes.services(), home.path());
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

}  // namespace
