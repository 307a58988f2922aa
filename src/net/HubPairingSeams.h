#pragma once

#include <memory>
#include <mutex>

#include "net/MacServerManager.h"
#include "seams/HubServices.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/PairingSeams.h"

class MacInboundDispatcher;

// The two halves of the road between the hub and the pairing coordinator, each built on the
// other side's seam so that neither library knows the other's class. The root makes both, the
// coordinator on the hub's half and the hub on the coordinator's, and connects the hub's half
// once the hub and its dispatcher exist.

// The hub's pairing seam, answered by the coordinator.
class CoordinatorPairingSeam final : public MacPairingCoordinatorSeam {
public:
    // The coordinator is made before the hub and outlives it.
    explicit CoordinatorPairingSeam(MacPairingCoordinator& coordinator) : coordinator_(coordinator) {}

    static MacPairingCoordinator::Link link(InboundTransport via) { return PrimaryGreeting::link(via); }
    // The primary tablet's greeting and proof for the hub's session: `tablet`, the one the
    // coordinator was made on, with the coordinator as their trust side. The coordinator outlives
    // the hub.
    static PrimaryGreeting primaryGreeting(std::shared_ptr<PrimaryTablet> tablet, MacPairingCoordinator& coordinator);

    void notePeerConnected(std::string_view transport) override { coordinator_.notePeerConnected(transport); }
    void notePeerDisconnected() override { coordinator_.notePeerDisconnected(); }
    void noteHelloDeadlinePassed() override { coordinator_.helloDeadlinePassed(); }
    void noteSecondaryLinkClosed() override { coordinator_.noteSecondaryLinkClosed(); }
    void noteLinkReplaced(InboundTransport via) override { coordinator_.noteLinkReplaced(link(via)); }
    bool allowsPayload(InboundTransport via) const override { return coordinator_.allowsPayload(link(via)); }
    bool allowsTransfer(InboundTransport via) const override { return coordinator_.allowsTransfer(link(via)); }
    void handle(const LumaroMessage& message, InboundTransport via, const MacSecondaryPeerSeam::DeviceInfo* secondary,
                std::string address, Reply reply) override;
    std::optional<std::string> displayOwnerDeviceID() const override;
    std::optional<std::string> currentDeviceID() const override { return coordinator_.currentDeviceID(); }
    std::optional<std::string> currentFingerprint() const override { return coordinator_.currentFingerprint(); }
    bool primaryProved() const override { return coordinator_.isPrimaryHandshakeSettled(); }
    std::optional<std::string> provenKey(InboundTransport via) const override {
        return coordinator_.provenKeyOn(link(via));
    }
    bool primaryLinkHasProved() const override { return coordinator_.primaryLinkHasProved(); }

private:
    MacPairingCoordinator& coordinator_;
};

// The coordinator's hub seam, answered by the hub and its dispatcher. Until `connect` both are
// missing and every call does nothing.
class HubPairingLink final : public PairingHubSeam {
public:
    void connect(std::weak_ptr<MacServerManager> hub, std::weak_ptr<MacInboundDispatcher> dispatcher);

    void sendToPeer(const LumaroMessage& message) override;
    void terminateSession(SessionTerminationReason reason, const std::string& message) override;
    void closePeerConnections() override;
    void sendOn(PrimaryLink via, const LumaroMessage& message) override;
    void closeLink(PrimaryLink via) override;
    void newcomerProvedPaired(PrimaryLink via) override;
    // Replays the held display request and lifts the frame cap of the links that opened.
    void flushDeferredHandshake() override;

private:
    std::shared_ptr<MacServerManager> hub() const;

    mutable std::mutex lock_;
    std::weak_ptr<MacServerManager> hub_;
    std::weak_ptr<MacInboundDispatcher> dispatcher_;
};
