/*
 * Carries the hub's messages over a peer-to-peer session. Session callbacks bring peer changes and
 * raw bytes in; bytes from the first live peer are reassembled into messages and handed to the hub
 * through its seam, while outgoing frames go straight to that peer. Two locks split the shared
 * state: one for the session pointer, one for the peer list, the reassembly buffers and the log
 * throttle; no function here holds both. The hub pointer is read without a lock, so it must be
 * connected before the start that lets callbacks arrive.
 */
#include "net/MacMultipeerServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"

namespace {

using lumaro_log::log;

// Takes the raw integer so that a value outside the three known states still yields text: an
// unlisted 42 becomes "未知(42)".
std::string stateWord(int state) {
    switch (state) {
        case static_cast<int>(platform::PeerState::connected):
            return "已连接";
        case static_cast<int>(platform::PeerState::connecting):
            return "连接中";
        case static_cast<int>(platform::PeerState::notConnected):
            return "已断开";
        default:
            return "未知(" + std::to_string(state) + ")";
    }
}

}  // namespace

// --------------------------------------------------------------------------------------------
// The hub's side

void HubMultipeerLink::process(const LumaroMessage& message, bool debug) {
    // The locked pointer keeps the hub alive for the whole call; once the hub is gone, the message
    // is dropped. The transport is named here because the seam's own signature carries none.
    if (auto hub = hub_.lock()) hub->process(message, debug, InboundTransport::multipeer);
}

void HubMultipeerLink::releaseTransientState() {
    if (auto hub = hub_.lock()) hub->releaseTransientState();
}

void HubMultipeerLink::updateState(const ConnectionState& state, bool firstPeerChanged) {
    if (auto hub = hub_.lock()) hub->updateStateFromMultipeer(state, firstPeerChanged);
}

// --------------------------------------------------------------------------------------------
// Server

std::shared_ptr<MacMultipeerServer> MacMultipeerServer::make(Environment environment) {
    // The constructor is private, so `make_shared` cannot reach it. Shared ownership must exist
    // before `makeSession` runs, or `weak_from_this` would give its callbacks an empty pointer.
    return std::shared_ptr<MacMultipeerServer>(new MacMultipeerServer(std::move(environment)));
}

// `env_` is declared before `myPeerID_` and so is initialized first; the name must be read from
// it, as the parameter has been moved from. An empty host name counts as none.
MacMultipeerServer::MacMultipeerServer(Environment environment)
    : env_(std::move(environment)),
      myPeerID_(env_.network.makePeerID(env_.hostName && !env_.hostName->empty() ? *env_.hostName : "Mac")) {}

MacMultipeerServer::~MacMultipeerServer() {
    // Another holder may keep the session beyond this object, so its callbacks are taken off.
    // Ending the connection is left to `stop`.
    if (auto session = currentSession()) session->setHandlers({});
}

void MacMultipeerServer::connect(std::shared_ptr<MultipeerHubSeam> hub) { hub_ = std::move(hub); }

bool MacMultipeerServer::debug() const {
    if (env_.debugEnabled) return env_.debugEnabled();
    // Only the variable's presence counts: LUMARO_DEBUG=0 turns debug output on too.
    return std::getenv("LUMARO_DEBUG") != nullptr;
}

void MacMultipeerServer::print(const std::string& line) const {
    if (env_.print) {
        env_.print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    // Flushed per line, so output shows at once even when standard output is a pipe or a file.
    std::fflush(stdout);
}

// Hands out a shared copy, so a caller can go on using the session without the lock even if
// `disconnectPeers` swaps it meanwhile.
platform::PeerSessionPtr MacMultipeerServer::currentSession() const {
    std::lock_guard lock(sessionLock_);
    return session_;
}

platform::PeerSessionPtr MacMultipeerServer::makeSession() {
    auto session = env_.network.makeSession(myPeerID_, platform::PeerEncryption::required);
    // The server owns the session and the session owns these callbacks; a strong capture would
    // close a cycle and keep both alive.
    std::weak_ptr<MacMultipeerServer> weak = weak_from_this();
    platform::PeerSession::Handlers handlers;
    handlers.peerChangedState = [weak](const platform::PeerID& peer, int state) {
        if (auto self = weak.lock()) self->onPeerState(peer, state);
    };
    handlers.received = [weak](const platform::Bytes& data, const platform::PeerID& from) {
        if (auto self = weak.lock()) self->onData(data, from);
    };
    // Streams and resources are not part of the link; a finished resource is left alone.
    session->setHandlers(std::move(handlers));
    return session;
}

void MacMultipeerServer::start() {
    if (started_) return;
    started_ = true;
    // Session and advertiser outlive `stop`, so a later start reuses them instead of building new
    // ones.
    if (!currentSession()) {
        auto session = makeSession();
        std::lock_guard lock(sessionLock_);
        session_ = std::move(session);
    }
    if (!advertiser_) {
        advertiser_ = env_.network.makeAdvertiser(myPeerID_, kServiceType, {});
        std::weak_ptr<MacMultipeerServer> weak = weak_from_this();
        // Every invitation is accepted into the current session: encryption guards the link,
        // and the tablet's greeting and proof decide what it may do.
        advertiser_->setInvitationHandler(
            [weak](const platform::PeerID&, const platform::Bytes&) -> platform::PeerSessionPtr {
                // The session is looked up per invitation, not captured, so one that arrives after
                // `disconnectPeers` joins the rebuilt session.
                auto self = weak.lock();
                return self ? self->currentSession() : nullptr;
            });
        advertiser_->setStartFailureHandler([weak](const std::string& description) {
            if (auto self = weak.lock()) self->onAdvertisingFailed(description);
        });
    }
    advertiser_->start();
}

void MacMultipeerServer::onAdvertisingFailed(const std::string& description) {
    log("Multipeer 通道：广告启动失败 —— " + description +
        "（iPad 会显示「蓝牙不可用」；Wi\u2011Fi TCP 那条不受影响）");
    if (debug()) print("[Lumaro][MC] advertising failed: " + description);
}

void MacMultipeerServer::stop() {
    if (!started_) return;
    started_ = false;
    if (advertiser_) advertiser_->stop();
    // The peer list is not cleared here; peers leave it as their disconnected states arrive
    // through `onPeerState`.
    if (auto session = currentSession()) session->disconnect();
}

void MacMultipeerServer::send(const platform::Bytes& frame, bool reliable) {
    // The first peer is copied out so the lock is not held during the send. With no live peer the
    // frame is dropped silently.
    std::optional<platform::PeerID> first;
    {
        std::lock_guard lock(peerLock_);
        if (!livePeersSnapshot_.empty()) first = livePeersSnapshot_.front();
    }
    if (!first) return;
    auto session = currentSession();
    // A failed send is left to the hub's liveness check.
    if (session) {
        (void)session->send(frame, *first,
                            reliable ? platform::PeerSendMode::reliable : platform::PeerSendMode::unreliable);
    }
}

bool MacMultipeerServer::isPeerConnected() const {
    std::lock_guard lock(peerLock_);
    return !livePeersSnapshot_.empty();
}

std::vector<platform::PeerID> MacMultipeerServer::livePeersSnapshot() const {
    std::lock_guard lock(peerLock_);
    return livePeersSnapshot_;
}

void MacMultipeerServer::disconnectPeers() {
    size_t count = 0;
    {
        std::lock_guard lock(peerLock_);
        count = livePeersSnapshot_.size();
        // List and buffers go under one lock, so half a message from before the rebuild cannot be
        // joined to bytes that come after it.
        livePeersSnapshot_.clear();
        accumulators_.clear();
    }
    // With nobody connected, the current session stays in use.
    if (count == 0) return;
    auto fresh = makeSession();
    platform::PeerSessionPtr old;
    {
        std::lock_guard lock(sessionLock_);
        // The fresh session is in place before the old one disconnects, so an invitation in
        // between never gets the closing one.
        old = std::exchange(session_, fresh);
    }
    if (old) {
        // The old session's departures are not this link's any more.
        old->setHandlers({});
        old->disconnect();
    }
    log("Multipeer 通道：已断开并重建会话（对端会立刻收到断开）");
}

void MacMultipeerServer::onPeerState(const platform::PeerID& peer, int state) {
    const bool connected = state == static_cast<int>(platform::PeerState::connected);
    const bool gone = state == static_cast<int>(platform::PeerState::notConnected);
    log("Multipeer 通道变化：" + stateWord(state) + "（对端 " +
        (connected ? LumaroGestureLog::escaped(peer.displayName) : std::string("—")) + "）");
    if (debug()) {
        print("[Lumaro][MC] peer " + LumaroGestureLog::escaped(peer.displayName) + " -> " + std::to_string(state));
    }
    // A connecting or unknown state is only logged; it changes neither the list nor what the hub
    // knows.
    if (!connected && !gone) return;

    // Runs before the list changes, so held input is let go before the hub hears of the new
    // connection state.
    if (gone && hub_) hub_->releaseTransientState();

    bool firstChanged = false, anyLive = false;
    size_t count = 0;
    {
        std::lock_guard lock(peerLock_);
        const std::optional<platform::PeerID> firstBefore =
            livePeersSnapshot_.empty() ? std::nullopt : std::optional(livePeersSnapshot_.front());
        if (connected) {
            // A repeated connected state keeps the peer's place, so it neither duplicates the
            // entry nor changes who is first.
            if (std::find(livePeersSnapshot_.begin(), livePeersSnapshot_.end(), peer) == livePeersSnapshot_.end()) {
                livePeersSnapshot_.push_back(peer);
            }
        } else {
            std::erase(livePeersSnapshot_, peer);
            accumulators_.erase(peer);
        }
        const std::optional<platform::PeerID> firstAfter =
            livePeersSnapshot_.empty() ? std::nullopt : std::optional(livePeersSnapshot_.front());
        // With A and B live, A leaving makes B first: the hub gets "connected" with the flag true.
        // Had B left instead, the flag would be false.
        firstChanged = !(firstBefore == firstAfter);
        anyLive = !livePeersSnapshot_.empty();
        count = livePeersSnapshot_.size();
    }
    // Before any of the peer's data is dispatched: the hub must know that the link's peer changed.
    if (hub_) {
        auto hub = hub_;
        const auto published = anyLive ? ConnectionState::connected() : ConnectionState::disconnected();
        // `peerLock_` is already released: main-queue work that calls `isPeerConnected` would
        // otherwise wait for this thread while this thread waits for the queue.
        env_.executor.mainQueue().sync([hub, published, firstChanged] { hub->updateState(published, firstChanged); });
    }
    log("Multipeer 对端快照：" + std::to_string(count) + " 台");
}

void MacMultipeerServer::onData(const platform::Bytes& data, const platform::PeerID& from) {
    const bool debugFlag = debug();
    std::shared_ptr<MessageAccumulator> accumulator;
    {
        std::lock_guard lock(peerLock_);
        // Refused bytes never reach a buffer, so a peer that becomes first later starts with what
        // arrives from then on.
        if (livePeersSnapshot_.empty() || !(livePeersSnapshot_.front() == from)) {
            const double t = env_.executor.mainQueue().now();
            if (foreignPeerLog_.allow(t)) {
                log("Multipeer 通道：丢弃非当前对端（" + LumaroGestureLog::escaped(from.displayName) +
                    "）的数据（只认第一台已连接的对端）");
            }
            return;
        }
        auto& slot = accumulators_[from];
        if (!slot) slot = std::make_shared<MessageAccumulator>();
        accumulator = slot;
    }
    // The accumulator locks itself; a peer that leaves meanwhile drops only the map's hold.
    const auto messages = accumulator->ingest(data);
    // One packet may complete no message, one or several; they are handed over in order, all with
    // the debug flag read at the top.
    for (const auto& message : messages) {
        if (hub_) hub_->process(message, debugFlag);
    }
}
