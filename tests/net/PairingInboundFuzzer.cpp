// Whatever a tablet sends, the dispatcher and the pairing coordinator neither crash nor let it
// through unproven: the first byte picks whether the gate is held open (so that every route
// runs against the idle services) and how long the virtual clock runs on afterwards; the rest
// is written to the link as it is.
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/log/LumaroGestureLog.h"
#include "net/HubPairingSeams.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "platform/sim/VirtualExecutor.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptController.h"
#include "trust/PairingBench.h"

namespace {

// The real coordinator behind the hub, with a switch that holds its gate open.
struct SwitchableGate final : MacPairingCoordinatorSeam {
    std::shared_ptr<CoordinatorPairingSeam> real;
    std::atomic<bool> open{false};
    void notePeerConnected(std::string_view transport) override { real->notePeerConnected(transport); }
    void notePeerDisconnected() override { real->notePeerDisconnected(); }
    void noteLinkReplaced(InboundTransport via) override { real->noteLinkReplaced(via); }
    bool allowsPayload(InboundTransport via) const override { return open || real->allowsPayload(via); }
    bool allowsTransfer(InboundTransport via) const override { return open || real->allowsTransfer(via); }
    void handle(const LumaroMessage& m, InboundTransport via, const MacSecondaryPeerSeam::DeviceInfo* s,
                std::string address, Reply r) override {
        real->handle(m, via, s, std::move(address), std::move(r));
    }
    std::optional<std::string> displayOwnerDeviceID() const override { return real->displayOwnerDeviceID(); }
};

struct World : PairingBench {
    platform::MemoryNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    platform::SimInterfaceLister interfaces;
    std::shared_ptr<SwitchableGate> gate = std::make_shared<SwitchableGate>();
    std::shared_ptr<MacPairingCoordinator> coordinator;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;

    World() {
        char pattern[] = "/tmp/lumaro-fuzz-XXXXXX";
        const char* home = ::mkdtemp(pattern);
        // A language switch from the tablet must not reach the real user defaults.
        if (home) ::setenv("HOME", home, 1);
        LumaroGestureLog::Environment log;
        log.home = home ? home : "/tmp";
        log.clock = &clock;
        log.executor = &executor;
        log.debugEnv = true;  // every log line is built, peer texts included
        log.standardOutput = [](std::string_view) {};
        LumaroGestureLog::resetForTesting(std::move(log));

        auto link = std::make_shared<HubPairingLink>();
        auto primaryTablet = makePrimaryTablet();
        coordinator =
            makeCoordinator({link, nullptr, nullptr, nullptr},
                            std::make_shared<MacPairingPromptController>(nullptr, clock, screenLock), primaryTablet);
        gate->real = std::make_shared<CoordinatorPairingSeam>(*coordinator);
        MacServerManager::Environment env{clock, executor, network, bonjour, interfaces};
        env.home = home ? home : "/tmp";
        env.services.pairing = gate;
        env.primaryGreeting = CoordinatorPairingSeam::primaryGreeting(primaryTablet, *coordinator);
        hub = MacServerManager::make(std::move(env));
        dispatcher = MacInboundDispatcher::install(hub, [](std::string_view) {});
        link->connect(hub, dispatcher);
        hub->start();
        executor.runUntilIdle();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();  // one hub and one coordinator for the run, as in the app
    if (size < 1) return 0;
    world->gate->open = (data[0] & 1) != 0;
    const double pause = (data[0] >> 1) * 0.25;  // up to 32 s: deadlines, tickets, liveness
    auto tablet = world->network.connect("192.168.1.10");
    world->executor.runUntilIdle();
    if (tablet) {
        tablet->write(platform::Bytes(data + 1, data + size));
        world->executor.runUntilIdle();
        world->executor.advance(pause);
        tablet->takeReceived();
        tablet->endWriting();
    }
    world->executor.advance(0.5);
    world->gate->open = false;
    return 0;
}
