/*
 * Drives the Qt pairing panel by real mouse clicks while a test tablet talks to the hub over a
 * loopback socket. A click reaches the coordinator through BenchPanelServices, the hub answers the
 * tablet, and the coordinator's published state comes back to the widgets through observe. One
 * thread serves both the executor and the Qt event loop, so a wait has to go through pump; a plain
 * sleep would stop both. The fixture brings up the hub before the view and takes them down in the
 * opposite order.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <map>

#include "net/LoopbackHubBench.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Status = PairingDecisionStatus;
using Phase = MacPairingCoordinator::Phase;

// QApplication keeps a reference to argc and the argv pointers for its whole life, so they are
// globals, and the array ends in a null pointer as argv must.
int gArgc = 1;
char gArg0[] = "app_qt_tests";
char* gArgv[] = {gArg0, nullptr};

// As a base class this runs before the fixture's members are built, so the variable is set before
// QApplication picks its platform plugin. With "offscreen" the tests need no display.
struct OffscreenPanel {
    OffscreenPanel() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// The panel's neighbours on the bench: the real hub, coordinator and trust store; the rest idle.
class BenchPanelServices final : public FakePanelServices {
public:
    explicit BenchPanelServices(LoopbackHubBench& bench) : bench_(bench) {}
    ConnectionState hubState() override { return bench_.hub->state().get(); }
    std::string currentTransportLabel() override { return bench_.hub->currentTransportLabel(); }
    Phase pairingPhase() override { return c().phase().get(); }
    std::vector<Ticket> pendingRequests() override { return c().pendingRequests().get(); }
    double pairingNow() override { return c().now(); }
    std::optional<int> frontRequestRemainingSeconds() override { return c().frontRequestRemainingSeconds(); }
    void tickPairing() override { c().tick(); }
    bool legacyDetected() override { return c().legacyDetected().get(); }
    bool pairingModeActive() override { return c().pairingModeActive().get(); }
    bool allowsPayload() override { return c().allowsPayload(); }
    void approve(const platform::Bytes& id) override { c().approve(id); }
    void deny(const platform::Bytes& id) override { c().deny(id); }
    void disconnectCurrentPeer() override { c().disconnectCurrentPeer(); }
    void revoke(const std::string& id) override { c().revoke(id); }
    std::vector<TrustedPeer> trustedPeers() override { return bench_.store.peers(); }
    std::optional<TrustedPeer> trustedPeer(const std::string& id) override { return bench_.store.peer(id); }
    // Four sources share one callback that carries no value, so the panel has to read the state
    // again through the getters. The lambdas copy the callback because they outlive this call, and
    // the caller takes over the subscriptions.
    std::vector<platform::Subscription> observe(std::function<void()> changed) override {
        std::vector<platform::Subscription> subs;
        subs.push_back(bench_.hub->state().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(c().phase().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(c().pendingRequests().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(c().trustRevision().subscribe([changed](const auto&) { changed(); }));
        return subs;
    }

private:
    // Looked up through the bench on each call. The services object is built as a member, before
    // the fixture's constructor body calls buildHub, so it must not keep a coordinator of its own.
    MacPairingCoordinator& c() { return *bench_.coordinator; }
    LoopbackHubBench& bench_;
};

// The panel's widgets over the real hub and coordinator on loopback sockets, a tablet with its
// own key pair on the other end.
class PanelLoopbackTest : public ::testing::Test, protected OffscreenPanel, protected LoopbackHubBench {
protected:
    PanelLoopbackTest() {
        buildHub(fakes.services(), home.path());
        // startHub gets pump as its way of waiting, so the executor and Qt keep running while the
        // hub comes up. A constructor cannot use the ASSERT macros, hence EXPECT.
        EXPECT_TRUE(startHub([this](const std::function<bool()>& done) { return pump(done); }));
        view = std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, executor.mainQueue()}));
        view->show();
        view->panelDidAppear();
    }
    ~PanelLoopbackTest() override {
        // The view reads the hub and coordinator through the services, so it goes before the hub
        // stops.
        view.reset();
        stopHub();
    }

    // Alternates short executor slices with Qt's events until done holds or the real-time deadline
    // passes. The predicate given to runUntil is never true, so a slice ends by its 2 ms limit.
    // The last call to done covers a condition met during the final slice.
    bool pump(const std::function<bool()>& done, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            executor.runUntil([] { return false; }, 0.002);
            QCoreApplication::processEvents();
        }
        return done();
    }
    // Messages of another kind that arrive first are dropped, so ask for kinds in the order the
    // hub sends them. Empty when none comes within pump's five seconds.
    std::optional<LumaroMessage> nextOf(TabletTestPeer& tablet, Kind kind) {
        std::optional<LumaroMessage> found;
        pump([&] {
            while (auto m = tablet.receive(0.002)) {
                if (m->kind() == kind) {
                    found = std::move(*m);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // An empty text while no request is shown, so a wait can poll it before the label exists.
    QString countdown() {
        auto* label = view->findChild<QLabel*>("requestCountdown");
        return label ? label->text() : QString();
    }
    QAbstractButton* button(const char* name) { return view->findChild<QAbstractButton*>(name); }

    TempHome home;
    TestGestureLog gestureLog{home.path(), clock, executor, [](std::string_view) {}, true};
    // Declared before the view, since widgets need a living QApplication from their creation to
    // their destruction.
    QApplication app{gArgc, gArgv};
    BenchPanelServices services{*this};
    std::unique_ptr<lumaro::panel_qt::QtPanelView> view;
};

TEST_F(PanelLoopbackTest, TheRequestCountsDownFromSixtyAndAllowSendsApproved) {
    TabletIdentity tablet;
    auto link = TabletTestPeer::connect(port);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(M::identityHello(tablet.hello())));
    const auto hello = nextOf(*link, Kind::identityHello);
    ASSERT_TRUE(hello);
    // The proof covers the nonce from the hub's own hello, so it cannot be made before that reply
    // has arrived. A proven but unknown tablet then leaves the coordinator in the untrusted phase.
    ASSERT_TRUE(link->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
    ASSERT_TRUE(pump([&] { return coordinator->phase().get().kind() == Phase::Case::untrusted; }));

    // The two bytes are the request's id, which the decision must carry back below.
    ASSERT_TRUE(link->send(M::pairingApply(tablet.apply({0x42, 0x43}))));
    ASSERT_TRUE(pump([&] { return countdown() == QString::fromUtf8("请在 Mac 上确认 · 还剩 60 秒"); }))
        << countdown().toStdString();
    auto* title = view->findChild<QLabel*>("requestTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text().toStdString(), tablet.displayName() + "（请求匹配）");
    // One second of the panel's tick later.
    executor.advance(1.0);
    EXPECT_TRUE(pump([&] { return countdown() == QString::fromUtf8("请在 Mac 上确认 · 还剩 59 秒"); }))
        << countdown().toStdString();

    auto* allow = button("allowButton");
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);
    std::optional<LumaroMessage> decision;
    // A pending decision may come before the final one, so the wait goes on until the status is
    // something else. nextOf pumps by itself inside this predicate.
    ASSERT_TRUE(pump([&] {
        decision = nextOf(*link, Kind::pairingDecision);
        return decision && decision->as<PairingDecision>()->status != Status::pending;
    }));
    EXPECT_EQ(decision->as<PairingDecision>()->status, Status::approved);
    EXPECT_EQ(decision->as<PairingDecision>()->requestID, (platform::Bytes{0x42, 0x43}));
    EXPECT_TRUE(store.peer(tablet.deviceID()));
    EXPECT_TRUE(pump([&] { return !view->findChild<QWidget*>("requestRow:0"); }));
}

TEST_F(PanelLoopbackTest, ConfirmedRevokeEndsTheTabletsLinkWithTrustRevoked) {
    TabletIdentity tablet;
    auto link = pairedTablet(tablet);
    ASSERT_TRUE(link);
    // The button appears once the panel has caught up with the new trust, so it is awaited rather
    // than looked up at once.
    ASSERT_TRUE(pump([&] { return button("revokeButton") != nullptr; }));
    QTest::mouseClick(button("revokeButton"), Qt::LeftButton);
    // The first click raises an alert; the revocation follows from the second click, on its
    // confirm button.
    ASSERT_TRUE(pump([&] { return button("alertConfirm") != nullptr; }));
    QTest::mouseClick(button("alertConfirm"), Qt::LeftButton);
    const auto ended = nextOf(*link, Kind::sessionTerminated);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->as<SessionTermination>()->reason, SessionTerminationReason::trustRevoked);
    // Checked after the tablet has its termination message: the trust record is gone as well as
    // the link.
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_EQ(coordinator->phase().get().kind(), Phase::Case::rejected);
}

}  // namespace
