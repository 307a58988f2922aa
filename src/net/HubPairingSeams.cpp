/*
 * Carries pairing traffic both ways between the hub and the pairing coordinator. Inbound, `handle`
 * looks up the message kind in the route table, works out which tablet sent it, and lets the row
 * call back into a short-lived adapter that picks the coordinator's step. Outbound,
 * `HubPairingLink` turns the coordinator's requests into hub calls. It holds the hub and
 * dispatcher weakly, so a request made before `connect`, or after either has gone, is dropped for
 * that one.
 */
#include "net/HubPairingSeams.h"

#include "net/InboundRoutes.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"

PrimaryGreeting CoordinatorPairingSeam::primaryGreeting(std::shared_ptr<PrimaryTablet> tablet,
                                                        MacPairingCoordinator& coordinator) {
    // The callback holds the coordinator by reference, so the returned greeting must not be used
    // after the coordinator is destroyed.
    return {std::move(tablet), [&coordinator](InboundTransport via, std::string address) {
                return coordinator.primarySide(link(via), std::move(address));
            }};
}

namespace {

// The pairing side of one message, as the route table's rows call it: each kind goes to the
// coordinator's own step for it, with where it came from.
class PairingSideCall final : public InboundRoutes::SlotSide {
public:
    PairingSideCall(MacPairingCoordinator& coordinator, const MacPairingCoordinator::Source& source,
                    MacPairingCoordinator::Link via, const MacPairingCoordinatorSeam::Reply& reply)
        : c_(coordinator), source_(source), via_(via), reply_(reply) {}

    // The payload is checked again here: if the message does not hold the expected type, `as`
    // gives null and the call does nothing.
    void takePairingApply(const LumaroMessage& m) override {
        if (const auto* apply = m.as<PairingApply>()) c_.handleApply(*apply, source_, via_, reply_);
    }
    void takeOldCodeRequest(const LumaroMessage& m) override {
        if (const auto* request = m.as<PairingRequest>()) c_.handleOldCodeRequest(*request, reply_);
    }
    void takeRevocation(const LumaroMessage& m) override {
        if (const auto* revocation = m.as<TrustRevocation>()) c_.handleRevocation(*revocation, source_, via_);
    }
    void takeSessionEnd(const LumaroMessage& m) override {
        if (const auto* end = m.as<SessionTermination>()) c_.handleSessionEnd(*end);
    }

private:
    // Source and reply are borrowed from the caller of `handle`, so this object must not be kept
    // beyond that call.
    MacPairingCoordinator& c_;
    const MacPairingCoordinator::Source& source_;
    MacPairingCoordinator::Link via_;
    const MacPairingCoordinatorSeam::Reply& reply_;
};

}  // namespace

void CoordinatorPairingSeam::handle(const LumaroMessage& message, InboundTransport via,
                                    const MacSecondaryPeerSeam::DeviceInfo* secondary, std::string address,
                                    Reply reply) {
    // Decisions, results and prompts travel only from the Mac to the tablet: no row acts on them.
    const auto act = InboundRoutes::row(message.kind()).atSlot;
    if (!act) return;
    auto source = MacPairingCoordinator::Source::primary(std::move(address));
    if (secondary) {
        // `address` was already moved into the primary source above, so it has to be taken back
        // out of `source` here.
        source = MacPairingCoordinator::Source::of(PairingSlot::secondTablet(),
                                                   {secondary->deviceID, secondary->name, secondary->fingerprint,
                                                    PeerRole::ipad, secondary->appVersion, secondary->model},
                                                   std::move(source.address));
    }
    PairingSideCall side(coordinator_, source, link(via), reply);
    act({side, message});
}

std::optional<std::string> CoordinatorPairingSeam::displayOwnerDeviceID() const {
    // Keeps its own copy of the phase alive while the card pointer obtained from it is read.
    const auto phase = coordinator_.phase().get();
    if (const auto* card = phase.card()) return card->deviceID;
    return std::nullopt;
}

void HubPairingLink::connect(std::weak_ptr<MacServerManager> hub, std::weak_ptr<MacInboundDispatcher> dispatcher) {
    std::lock_guard lock(lock_);
    hub_ = std::move(hub);
    dispatcher_ = std::move(dispatcher);
}

// The lock covers only the promotion to a shared owner. Callers then use the hub unlocked, and
// their copy keeps it alive until the call ends.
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

void HubPairingLink::sendOn(PrimaryLink via, const LumaroMessage& message) {
    // The cast carries the number over unchanged, so both enums must list the links with the same
    // values.
    if (auto h = hub()) h->sendOnPrimaryLink(static_cast<InboundTransport>(via), message);
}

void HubPairingLink::closeLink(PrimaryLink via) {
    if (auto h = hub()) h->closePrimaryLink(static_cast<InboundTransport>(via));
}

// The hub moves the newcomer to the second slot if that is free and the link can move; otherwise
// it says farewell and closes the link.
void HubPairingLink::newcomerProvedPaired(PrimaryLink via) {
    if (auto h = hub()) h->placeNewcomer(static_cast<InboundTransport>(via));
}

void HubPairingLink::flushDeferredHandshake() {
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    {
        // This scope must end before `hub()` below, which takes the same non-recursive mutex and
        // would deadlock.
        std::lock_guard lock(lock_);
        dispatcher = dispatcher_.lock();
    }
    // A proven link may send large frames at once (a transfer right after pairing).
    if (auto h = hub()) {
        h->refreshFrameLimits();
        // The tablet may use the audio channel now: tell it the port again.
        h->noteTabletProvedItself();
    }
    // Comes after the frame limits are refreshed, and still runs when the hub is gone.
    if (dispatcher) dispatcher->flushDeferredHandshake();
}
