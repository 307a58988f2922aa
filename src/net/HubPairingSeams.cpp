#include "net/HubPairingSeams.h"

#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"

MacPairingCoordinator::Link CoordinatorPairingSeam::link(InboundTransport via) {
    switch (via) {
        case InboundTransport::tcp:
            return MacPairingCoordinator::Link::tcp;
        case InboundTransport::multipeer:
            return MacPairingCoordinator::Link::multipeer;
        case InboundTransport::usb:
            return MacPairingCoordinator::Link::usb;
    }
    return MacPairingCoordinator::Link::tcp;
}

void CoordinatorPairingSeam::handle(const LumaroMessage& message, InboundTransport via,
                                    const MacSecondaryPeerSeam::DeviceInfo* secondary, std::string address,
                                    Reply reply) {
    auto source = MacPairingCoordinator::Source::primary();
    if (secondary) {
        source = MacPairingCoordinator::Source::secondary({secondary->deviceID, secondary->name, secondary->fingerprint,
                                                           PeerRole::ipad, secondary->appVersion, secondary->model});
    }
    source.address = std::move(address);
    coordinator_.handle(message, source, link(via), reply);
}

std::optional<std::string> CoordinatorPairingSeam::displayOwnerDeviceID() const {
    const auto phase = coordinator_.phase().get();
    if (const auto* card = phase.card()) return card->deviceID;
    return std::nullopt;
}

void HubPairingLink::connect(std::weak_ptr<MacServerManager> hub, std::weak_ptr<MacInboundDispatcher> dispatcher) {
    std::lock_guard lock(lock_);
    hub_ = std::move(hub);
    dispatcher_ = std::move(dispatcher);
}

std::shared_ptr<MacServerManager> HubPairingLink::hub() const {
    std::lock_guard lock(lock_);
    return hub_.lock();
}

void HubPairingLink::sendToPeer(const LumaroMessage& message) {
    if (auto h = hub()) h->sendToPeer(message);
}

void HubPairingLink::terminateSession(SessionTerminationReason reason, const std::string& message) {
    if (auto h = hub()) h->terminateSession(reason, message);
}

void HubPairingLink::closePeerConnections() {
    if (auto h = hub()) h->closePeerConnections();
}

void HubPairingLink::flushDeferredHandshake() {
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    {
        std::lock_guard lock(lock_);
        dispatcher = dispatcher_.lock();
    }
    // A proven link may send large frames at once (a transfer right after pairing).
    if (auto h = hub()) {
        h->refreshFrameLimits();
        // The tablet may use the audio channel now: tell it the port again.
        h->noteTabletProvedItself();
    }
    if (dispatcher) dispatcher->flushDeferredHandshake();
}
