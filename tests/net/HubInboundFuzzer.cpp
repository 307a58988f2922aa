// Whatever bytes tablets send, and whenever they dial, the hub neither crashes nor leaks: the
// first bytes pick the tablet's address and the timing, the rest is written to the link in two
// pieces. The same bytes also reach the second slot on a connection of its own and arrive from a
// simulated peer-to-peer peer.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/MacMultipeerServer.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimPeerNetwork.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TestGestureLog.h"

namespace {

std::string temporaryHome() {
    char pattern[] = "/tmp/lumaro-fuzz-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    return home ? home : "/tmp";
}

struct World {
    std::string home = temporaryHome();
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home, clock, executor};
    platform::MemoryNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    TrustStore store{settings, notifications, clock};
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    DeviceIdentity mac{PeerRole::mac, "Mac", {settings, secrets, random}};
    platform::SimPeerNetwork peers;
    SlotTrustDesk desk{clock, store};
    std::shared_ptr<MacSecondaryPeer> slot;
    std::shared_ptr<MacMultipeerServer> multipeer;
    std::shared_ptr<MacServerManager> hub;

    World() {
        slot = MacSecondaryPeer::make(
            {clock, executor, settings, desk, [this]() -> DeviceIdentity& { return mac; }, std::string("1.0")});
        multipeer = MacMultipeerServer::make({peers, executor, std::string("Mac"), [] { return false; }, {}});
        MacServerManager::Environment env{clock, executor, network, bonjour, interfaces};
        env.home = home;
        env.services.secondary = slot;
        env.services.multipeer = multipeer;
        hub = MacServerManager::make(std::move(env));
        slot->connect(std::make_shared<HubSecondaryLink>(hub));
        multipeer->connect(std::make_shared<HubMultipeerLink>(hub));
        hub->setInboundHandler([](const LumaroMessage& m, bool, MacServerManager::InboundTransport, const SlotRole&) {
            // Touch what a dispatcher would read.
            volatile auto kind = m.kind();
            (void)kind;
        });
        hub->start();
        executor.runUntilIdle();
    }
};

constexpr const char* kHosts[] = {"192.168.1.10", "192.168.1.20", "127.0.0.1", "::1", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();  // one hub for the whole run, as in the app
    if (size < 3) return 0;
    const char* host = kHosts[data[0] % std::size(kHosts)];
    const double pause = (data[1] % 64) * 0.25;  // up to 16 s: redials, silence, liveness
    const size_t split = 3 + (size - 3) * data[2] / 256;
    auto tablet = world->network.connect(host);
    world->executor.runUntilIdle();
    if (tablet) {
        tablet->write(platform::Bytes(data + 3, data + split));
        world->executor.runUntilIdle();
        tablet->write(platform::Bytes(data + split, data + size));
        world->executor.advance(pause);
        if (data[1] & 0x80) tablet->endWriting();
        tablet->takeReceived();
    }
    // The second slot, on its own connection.
    {
        auto [tabletEnd, macEnd] = platform::MemoryConnection::makePair(host[0] ? host : "10.0.0.2");
        world->slot->attach(macEnd, host);
        world->executor.runUntilIdle();
        tabletEnd->write(platform::Bytes(data + 3, data + split));
        world->executor.runUntilIdle();
        tabletEnd->write(platform::Bytes(data + split, data + size));
        world->executor.runUntilIdle();
        if (data[1] & 0x40) tabletEnd->endWriting();
        tabletEnd->takeReceived();
    }
    // A peer-to-peer peer.
    if (auto session = world->peers.lastSession()) {
        const auto peer = world->peers.makeRemotePeer(std::string(host));
        session->report(peer, platform::PeerState::connected);
        session->deliver(platform::Bytes(data + 3, data + split), peer);
        session->deliver(platform::Bytes(data + split, data + size), peer);
        world->executor.runUntilIdle();
        session->report(peer, platform::PeerState::notConnected);
    }
    world->executor.advance(0.5);
    return 0;
}
