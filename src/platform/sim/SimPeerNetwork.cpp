/*
 * Simulates peer-to-peer sessions and advertising in memory, so a test can play the remote side.
 * The network numbers the peers and keeps a shared pointer to each session and advertiser it
 * makes, which is how a test reaches the objects the code under test was given. Calls from that
 * code change or record state; driver calls go the other way, into the handlers it set. Every
 * object guards its state with its own mutex, and handlers are copied under the lock but called
 * after its release, so a handler may call back into the same object.
 */
#include "platform/sim/SimPeerNetwork.h"

#include <algorithm>
#include <utility>

namespace platform {

void SimPeerSession::setHandlers(Handlers handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
}

PeerSession::Handlers SimPeerSession::handlers() const {
    std::lock_guard lock(mutex_);
    return handlers_;
}

std::error_code SimPeerSession::send(const Bytes& data, const PeerID& to, PeerSendMode mode) {
    std::lock_guard lock(mutex_);
    // Only peers that `report` has brought to connected can be sent to. A refused send leaves
    // nothing in `sent_`.
    if (failSends_ || std::find(connected_.begin(), connected_.end(), to) == connected_.end()) {
        return std::make_error_code(std::errc::not_connected);
    }
    sent_.push_back({to, data, mode});
    return {};
}

void SimPeerSession::disconnect() {
    std::vector<PeerID> peers;
    {
        std::lock_guard lock(mutex_);
        // Every call counts, even with nobody connected, but the exchange empties the list, so a
        // second call in a row reports no peer again.
        ++disconnects_;
        peers = std::exchange(connected_, {});
    }
    const auto h = handlers();
    // The list is already empty by now, so a `send` made from inside one of these callbacks gets
    // not_connected.
    for (const auto& peer : peers) {
        if (h.peerChangedState) h.peerChangedState(peer, static_cast<int>(PeerState::notConnected));
    }
}

void SimPeerSession::report(const PeerID& peer, int state) {
    {
        std::lock_guard lock(mutex_);
        // States other than connected and notConnected leave the list alone, yet still reach the
        // handler below.
        if (state == static_cast<int>(PeerState::connected)) {
            // A peer reported connected twice is stored once, though the handler runs both times.
            if (std::find(connected_.begin(), connected_.end(), peer) == connected_.end()) {
                connected_.push_back(peer);
            }
        } else if (state == static_cast<int>(PeerState::notConnected)) {
            std::erase(connected_, peer);
        }
    }
    const auto h = handlers();
    if (h.peerChangedState) h.peerChangedState(peer, state);
}

void SimPeerSession::deliver(const Bytes& data, const PeerID& from) {
    const auto h = handlers();
    if (h.received) h.received(data, from);
}

void SimPeerSession::offerStream(const PeerID& from, const std::string& name) {
    const auto h = handlers();
    if (h.streamReceived) h.streamReceived(from, name);
}

void SimPeerSession::offerResource(const PeerID& from, const std::string& name) {
    const auto h = handlers();
    if (h.resourceStarted) h.resourceStarted(from, name);
    // The start and the finish arrive back to back within one call, the finish with a
    // default-constructed last argument.
    if (h.resourceFinished) h.resourceFinished(from, name, {});
}

void SimPeerSession::failSends(bool fail) {
    std::lock_guard lock(mutex_);
    failSends_ = fail;
}

std::vector<SimPeerSession::Sent> SimPeerSession::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

int SimPeerSession::disconnectCount() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}

void SimPeerAdvertiser::setInvitationHandler(InvitationHandler handler) {
    std::lock_guard lock(mutex_);
    invitation_ = std::move(handler);
}

void SimPeerAdvertiser::setStartFailureHandler(StartFailureHandler handler) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(handler);
}

void SimPeerAdvertiser::start() {
    StartFailureHandler failure;
    std::optional<std::string> description;
    {
        std::lock_guard lock(mutex_);
        ++starts_;
        // Taking the description clears it: after one `failNextStart`, the first start fails and
        // the second advertises.
        description = std::exchange(failNext_, std::nullopt);
        // A failed start also ends advertising that was already under way.
        advertising_ = !description;
        failure = failure_;
    }
    if (description && failure) failure(*description);
}

void SimPeerAdvertiser::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
    advertising_ = false;
}

PeerSessionPtr SimPeerAdvertiser::invite(const PeerID& from, const Bytes& context) {
    InvitationHandler invitation;
    {
        std::lock_guard lock(mutex_);
        // Without a successful start, or after `stop`, the invitation never reaches the handler.
        if (!advertising_) return nullptr;
        invitation = invitation_;
    }
    return invitation ? invitation(from, context) : nullptr;
}

void SimPeerAdvertiser::failNextStart(std::string description) {
    std::lock_guard lock(mutex_);
    failNext_ = std::move(description);
}

int SimPeerAdvertiser::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int SimPeerAdvertiser::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool SimPeerAdvertiser::isAdvertising() const {
    std::lock_guard lock(mutex_);
    return advertising_;
}

PeerID SimPeerNetwork::makePeerID(const std::string& displayName) {
    std::lock_guard lock(mutex_);
    // Numbers count up from 1 and are not reused, so two peers with the same display name still
    // get different ones.
    return PeerID{next_++, displayName};
}

PeerID SimPeerNetwork::makeRemotePeer(const std::string& displayName) { return makePeerID(displayName); }

PeerSessionPtr SimPeerNetwork::makeSession(const PeerID& me, PeerEncryption encryption) {
    auto session = std::make_shared<SimPeerSession>(me, encryption);
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    return session;
}

std::shared_ptr<PeerAdvertiser> SimPeerNetwork::makeAdvertiser(
    const PeerID& me, const std::string& serviceType, const std::map<std::string, std::string>& discoveryInfo) {
    auto advertiser = std::make_shared<SimPeerAdvertiser>(me, serviceType, discoveryInfo);
    std::lock_guard lock(mutex_);
    // Arms a failure that was set before this advertiser existed. It is used up by the
    // advertiser's first start.
    if (failAdvertising_) advertiser->failNextStart(*failAdvertising_);
    advertisers_.push_back(advertiser);
    return advertiser;
}

std::vector<std::shared_ptr<SimPeerSession>> SimPeerNetwork::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::shared_ptr<SimPeerSession> SimPeerNetwork::lastSession() const {
    std::lock_guard lock(mutex_);
    return sessions_.empty() ? nullptr : sessions_.back();
}

std::vector<std::shared_ptr<SimPeerAdvertiser>> SimPeerNetwork::advertisers() const {
    std::lock_guard lock(mutex_);
    return advertisers_;
}

void SimPeerNetwork::failAdvertising(std::string description) {
    std::lock_guard lock(mutex_);
    failAdvertising_ = description;
    // Takes each advertiser's lock while holding the network's. Advertisers never take the
    // network's lock, so this order cannot deadlock; keep it that way.
    for (auto& advertiser : advertisers_) advertiser->failNextStart(description);
}

}  // namespace platform
