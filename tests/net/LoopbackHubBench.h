#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/HubFakes.h"
#include "net/HubPairingSeams.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacSecondaryPeer.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "trust/MacPairingPromptController.h"
#include "trust/PairingBench.h"
#include "trust/PairingFakes.h"

// The real hub on loopback sockets over a pairing bench: a port the system chooses, the real
// dispatcher, and the real pairing coordinator behind the gate, with recording stand-ins for
// the pairing seams and for every controller the test does not replace.
struct LoopbackHubBench : PairingBench {
    using Pump = std::function<bool(const std::function<bool()>&)>;

    // Builds the hub on `services`, their pairing seam set to a coordinator on the recording
    // pairing stand-ins (with `secondary` for the second slot when given). The prompt is the
    // one the test set, or else one on the recording windows. Nothing listens before startHub.
    void buildHub(HubServices services, const std::string& home,
                  std::shared_ptr<SecondaryPairingSeam> secondary = nullptr) {
        if (!prompt) prompt = std::make_shared<MacPairingPromptController>(pairingFakes.windows, clock, screenLock);
        auto link = std::make_shared<HubPairingLink>();
        auto primaryTablet = makePrimaryTablet();
        coordinator = makeCoordinator(
            {link, secondary ? secondary : pairingFakes.secondary, pairingFakes.menuBar, pairingFakes.beep}, prompt,
            primaryTablet);
        auto pairing = std::make_shared<CoordinatorPairingSeam>(*coordinator);
        services.pairing = pairing;
        MacServerManager::Environment hubEnv{clock, executor, network, bonjour,
                                             platform::SystemInterfaceLister::shared()};
        hubEnv.services = services;
        hubEnv.primaryGreeting = CoordinatorPairingSeam::primaryGreeting(primaryTablet, *coordinator);
        hubEnv.home = home;
        hubEnv.controlPort = 0;
        // The waiting room on the desk a second slot of the test shares, as the root gives it.
        hubEnv.slotTrust = desk;
        hubEnv.identity = [this]() -> DeviceIdentity& { return mac; };
        hubEnv.appVersion = "1.4.2";
        hub = MacServerManager::make(std::move(hubEnv));
        dispatcher = MacInboundDispatcher::install(hub);
        link->connect(hub, dispatcher);
    }

    // As `buildHub`, with the real second slot on the desk, handing its tablets' pairing
    // messages to the coordinator as the root's does; the slot.
    std::shared_ptr<MacSecondaryPeer> buildHubWithSecondSlot(HubServices services, const std::string& home) {
        auto slot = MacSecondaryPeer::make(
            {clock, executor, settings, *desk, [this]() -> DeviceIdentity& { return mac; }, std::string("1.4.2")});
        services.secondary = slot;
        buildHub(std::move(services), home, slot);
        slot->connect(std::make_shared<HubSecondaryLink>(hub));
        return slot;
    }

    // Starts the hub and reads the port it wrote, running the queues with `pump` (or on their
    // own for five seconds) meanwhile. False when no port came.
    bool startHub(const Pump& pump = {}) {
        hub->start();
        const auto written = [&] { return platform::files::exists(hub->serverPortFilePath()); };
        if (!(pump ? pump(written) : executor.runUntil(written, 5.0))) return false;
        const auto text = platform::files::readFile(hub->serverPortFilePath());
        if (!text) return false;
        port = static_cast<uint16_t>(std::stoi(*text));
        return true;
    }

    // Stops the hub and lets go of it, its dispatcher, the coordinator and the prompt while the
    // test's own members, which they may point into, are still there.
    void stopHub() {
        if (hub) {
            hub->stop();
            hub.reset();
            executor.runUntilIdle();
        }
        releaseHub();
    }
    void releaseHub() {
        dispatcher.reset();
        coordinator.reset();
        prompt.reset();
    }

    // Trusts `tablet`, then connects, greets and proves it; null when the Mac never greeted.
    std::unique_ptr<TabletTestPeer> pairedTablet(TabletIdentity& tablet) {
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
        auto peer = TabletTestPeer::connect(port);
        if (!peer) return nullptr;
        EXPECT_TRUE(peer->send(LumaroMessage::identityHello(tablet.hello())));
        std::optional<IdentityHello> mine;
        executor.runUntil(
            [&] {
                while (auto m = peer->receive(0.001)) {
                    if (m->kind() == LumaroMessage::Kind::identityHello) mine = *m->as<IdentityHello>();
                }
                return mine.has_value();
            },
            5.0);
        if (!mine) return nullptr;
        EXPECT_TRUE(peer->send(LumaroMessage::identityProof(tablet.proofOver(mine->nonce))));
        EXPECT_TRUE(
            executor.runUntil([&] { return coordinator->allowsPayload(MacPairingCoordinator::Link::tcp); }, 5.0));
        return peer;
    }

    // The next message of `kind` that `wanted` takes (any, without it), pumping the queues
    // for up to `seconds` meanwhile.
    std::optional<LumaroMessage> next(TabletTestPeer& peer, LumaroMessage::Kind kind,
                                      const std::function<bool(const LumaroMessage&)>& wanted = {},
                                      double seconds = 5.0) {
        std::optional<LumaroMessage> got;
        executor.runUntil(
            [&] {
                while (auto m = peer.receive(0.001)) {
                    if (m->kind() == kind && (!wanted || wanted(*m))) got = std::move(*m);
                }
                return got.has_value();
            },
            seconds);
        return got;
    }

    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    RecordingPairingServices pairingFakes;
    // What every tablet that proves itself on a slot of its own is judged by.
    std::shared_ptr<SlotTrustDesk> desk = std::make_shared<SlotTrustDesk>(clock, store);
    std::shared_ptr<MacPairingPromptController> prompt;
    std::shared_ptr<MacPairingCoordinator> coordinator;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    uint16_t port = 0;
};
