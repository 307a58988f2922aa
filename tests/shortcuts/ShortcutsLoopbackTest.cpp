/*
 * Plays one tablet session over loopback sockets: pairing, then list, create, run and update
 * requests, with a real shell child and a settings file behind them. The constructor wires the
 * pairing coordinator, the shortcuts parts and the hub together and starts the hub, pairedTablet()
 * goes through the handshake, and the test then alternates between send() and answer(). The test's
 * own thread pumps the executor inside runUntil() and next(), so the waiting helpers are also what
 * moves the hub's work forward.
 */
#include <gtest/gtest.h>

#include <map>

#include "net/HubFakes.h"
#include "net/HubPairingSeams.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "net/ShortcutsWorkQueue.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "shortcuts/ShortcutsCenterAssembly.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"
#include "trust/PairingBench.h"
#include "trust/PairingFakes.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

// A paired tablet on real loopback sockets talks to the real hub, its shortcuts work queue, the
// store in a defaults file of a temporary home and real children.
class ShortcutsLoopbackTest : public ::testing::Test, protected PairingBench {
protected:
    // The shortcuts parts and the pairing link need the hub, but the hub is made from services
    // that already contain them. The circle is broken by making the hub last: send() finds it
    // through hubHolder, which is filled right after make(), and link is connected once the
    // dispatcher exists too.
    ShortcutsLoopbackTest() {
        auto link = std::make_shared<HubPairingLink>();
        auto primaryTablet = makePrimaryTablet();
        coordinator = makeCoordinator({link, pairingFakes.secondary, pairingFakes.menuBar, pairingFakes.beep}, prompt,
                                      primaryTablet);
        auto services = fakes.services();
        services.pairing = std::make_shared<CoordinatorPairingSeam>(*coordinator);
        parts = assembly().make();
        // The hub and the work queue must share the center from this one make(), or requests would
        // be handled by a different store than the one the hub knows.
        services.shortcutsCenter = parts.center;
        services.shortcutsWork = ShortcutsWorkQueue::make({clock, executor, parts.center, send()});
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = services;
        hubEnv.primaryGreeting = CoordinatorPairingSeam::primaryGreeting(primaryTablet, *coordinator);
        hubEnv.home = home.path();
        // Port 0 lets the system pick a free port; the number is then read from the port file,
        // which has to exist before the tablet can dial.
        hubEnv.controlPort = 0;
        hub = MacServerManager::make(std::move(hubEnv));
        *hubHolder = hub;
        dispatcher = MacInboundDispatcher::install(hub);
        link->connect(hub, dispatcher);
        hub->start();
        EXPECT_TRUE(executor.runUntil([&] { return platform::files::exists(hub->serverPortFilePath()); }));
        port = static_cast<uint16_t>(std::stoi(*platform::files::readFile(hub->serverPortFilePath())));
    }
    // The hub is stopped and released while the members it works with are still alive, and the
    // last pump runs what the stop has queued before they are destroyed.
    ~ShortcutsLoopbackTest() override {
        hub->stop();
        hub.reset();
        executor.runUntilIdle();
    }

    // Captures the shared holder, not the fixture, and the holder keeps only a weak pointer. The
    // sender therefore does not keep the hub alive, and a message sent before the hub exists or
    // after it has gone is dropped.
    std::function<void(const LumaroMessage&)> send() {
        return [holder = hubHolder](const LumaroMessage& message) {
            if (auto strong = holder->lock()) strong->sendToPeer(message);
        };
    }
    ShortcutsCenterAssembly assembly() {
        return {clock, shellExecutor, fileSettings, processes,
                tools, send(),        nullptr,      [] { return std::vector<std::string>{}; }};
    }

    // Searches the inbox, then pumps the executor and reads the socket in short turns until the
    // kind appears, the peer closes or the time runs out. Everything that arrived before the match
    // is thrown away with it: with A, B and C waiting, asking for B leaves only C. Callers must
    // therefore ask for kinds in the order of their arrival.
    std::optional<LumaroMessage> next(TabletTestPeer& tablet, Kind kind, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline && !tablet.peerClosed()) {
            for (auto it = inbox.begin(); it != inbox.end(); ++it) {
                if (it->kind() == kind) {
                    auto found = std::move(*it);
                    inbox.erase(inbox.begin(), it + 1);
                    return found;
                }
            }
            executor.runUntil([] { return false; }, 0.002);
            if (auto m = tablet.receive(0.002)) inbox.push_back(std::move(*m));
        }
        return std::nullopt;
    }
    // A timeout is recorded as a failure and gives an empty envelope, so the caller's checks can
    // go on without a null test.
    ShortcutsCenterEnvelope answer(TabletTestPeer& tablet) {
        auto message = next(tablet, Kind::shortcutsCenter);
        EXPECT_TRUE(message);
        return message ? *message->as<ShortcutsCenterEnvelope>() : ShortcutsCenterEnvelope{};
    }
    // Enters the tablet in the trust store before it dials, then waits until the hub has its
    // connection and the coordinator has left idle before it sends the hello. Returns null when
    // the connection fails, so callers must test the result; a missing hello from the hub gives
    // back the link with the handshake unfinished and a failure recorded.
    std::unique_ptr<TabletTestPeer> pairedTablet() {
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
        auto link = TabletTestPeer::connect(port);
        EXPECT_TRUE(link);
        if (!link) return link;
        EXPECT_TRUE(executor.runUntil([&] {
            return hub->primaryConnection() &&
                   coordinator->phase().get().kind() != MacPairingCoordinator::Phase::Case::idle;
        }));
        EXPECT_TRUE(link->send(M::identityHello(tablet.hello())));
        // The hello is fetched before the proof because next() discards older messages: asking for
        // the proof first would lose the hello, and with it the nonce that the tablet's own proof
        // has to cover.
        const auto hello = next(*link, Kind::identityHello);
        EXPECT_TRUE(next(*link, Kind::identityProof));
        EXPECT_TRUE(hello);
        if (!hello) return link;
        EXPECT_TRUE(link->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
        EXPECT_TRUE(executor.runUntil([&] { return coordinator->isPrimaryHandshakeSettled(); }));
        return link;
    }
    static M request(const std::string& json) {
        return M::shortcutsCenter(ShortcutsCenterEnvelope::fromJSONText(json).value_or(ShortcutsCenterEnvelope{}));
    }

    // Declared before fileSettings, whose path is built from it, and destroyed after it.
    TempHome home;
    platform::FileSettings fileSettings{home.path() + "/defaults.json"};
    platform::AsioExecutor shellExecutor{1};
    platform::ToolPaths tools;
    platform::PosixProcessRunner processes{tools};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    RecordingPairingServices pairingFakes;
    std::shared_ptr<MacPairingPromptController> prompt =
        std::make_shared<MacPairingPromptController>(pairingFakes.windows, clock, screenLock);
    std::shared_ptr<MacPairingCoordinator> coordinator;
    std::shared_ptr<std::weak_ptr<MacServerManager>> hubHolder = std::make_shared<std::weak_ptr<MacServerManager>>();
    ShortcutsCenterParts parts;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    uint16_t port = 0;
    TabletIdentity tablet;
    std::vector<LumaroMessage> inbox;
};

TEST_F(ShortcutsLoopbackTest, ATabletListsCreatesRunsAndRenamesAnItemThatOutlivesTheStore) {
    auto link = pairedTablet();
    ASSERT_TRUE(link);

    ASSERT_TRUE(link->send(request(R"({"op":"list"})")));
    auto list = answer(*link);
    EXPECT_EQ(list.op, "list");
    ASSERT_EQ(list.items.size(), 6u);
    EXPECT_EQ(list.items[0].binding, "⌥1");

    ASSERT_TRUE(link->send(request(
        R"({"op":"create","item":{"id":"hi","name":"Hi","desc":"","kind":"shell","symbol":"star","script":"echo hi"}})")));
    EXPECT_EQ(answer(*link).message, "已保存「Hi」");

    // One run request brings two answers: the notice that the script has started, then an ack with
    // its output once the child has ended. Both have to be taken here, or the result would be read
    // as the answer to the update below.
    ASSERT_TRUE(link->send(request(R"({"op":"run","id":"hi"})")));
    auto started = answer(*link);
    EXPECT_EQ(started.message, "已启动「Shell 脚本」，跑完会再回一条结果");
    auto result = answer(*link);
    EXPECT_EQ(result.op, "ack");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "✅ 「Shell 脚本」执行成功：\nhi");
    EXPECT_EQ(result.items.size(), 7u);

    ASSERT_TRUE(link->send(request(
        R"({"op":"update","item":{"id":"hi","name":"Hello","desc":"","kind":"shell","symbol":"star","script":"echo hi","binding":"⌥7"}})")));
    auto updated = answer(*link);
    EXPECT_EQ(updated.message, "已保存「Hello」");
    ASSERT_EQ(updated.items.size(), 7u);
    EXPECT_EQ(updated.items[6].name, "Hello");
    EXPECT_EQ(updated.items[6].binding, "⌥7");

    // A new store on the same file.
    platform::FileSettings reread{home.path() + "/defaults.json"};
    // This store only loads and lists, so it gets no sender and no runner. The first store is
    // still alive, so the check also needs the update to be in the file by the time it was
    // answered.
    ShortcutsCenterController again({clock, reread, nullptr, nullptr, nullptr, nullptr});
    again.start();
    auto items = again.allItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].id, "builtin.work");
    EXPECT_EQ(items[6].name, "Hello");
    EXPECT_EQ(items[6].binding, "⌥7");
}

}  // namespace
