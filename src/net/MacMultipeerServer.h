#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "core/protocol/MessageAccumulator.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/PeerSession.h"
#include "seams/ConnectionState.h"
#include "seams/HubServices.h"

class MacServerManager;

// What the peer-to-peer link needs of the hub.
class MultipeerHubSeam {
public:
    virtual ~MultipeerHubSeam() = default;
    // On the session's delivery thread.
    virtual void process(const LumaroMessage& message, bool debug) = 0;
    // Let go of held buttons, keys, a volume hold and a window drag; stop the spectrum tap.
    virtual void releaseTransientState() = 0;
    // Main queue. `firstPeerChanged`: the peer that carries the link is another one now.
    virtual void updateState(const ConnectionState& state, bool firstPeerChanged) = 0;
};

// The hub's side of that seam, held weakly.
class HubMultipeerLink final : public MultipeerHubSeam {
public:
    explicit HubMultipeerLink(std::weak_ptr<MacServerManager> hub) : hub_(std::move(hub)) {}
    void process(const LumaroMessage& message, bool debug) override;
    void releaseTransientState() override;
    void updateState(const ConnectionState& state, bool firstPeerChanged) override;

private:
    std::weak_ptr<MacServerManager> hub_;
};

// The Mac's end of the peer-to-peer link: advertises "lumaro-bt", accepts every invitation into
// a session that requires encryption, and carries the control link's frames. The link is the
// first live peer, both ways: sends go to it alone, and another peer's data is dropped until
// that peer becomes first. Each peer's bytes are reassembled apart, and a peer's buffer goes
// when it leaves or the session is rebuilt.
class MacMultipeerServer final : public MacMultipeerServerSeam,
                                 public std::enable_shared_from_this<MacMultipeerServer> {
public:
    static constexpr const char* kServiceType = "lumaro-bt";
    static constexpr double kForeignPeerLogInterval = 5.0;

    struct Environment {
        platform::PeerNetwork& network;
        platform::Executor& executor;
        // The Mac's peer name: the host name, or "Mac" without one.
        std::optional<std::string> hostName{};
        // Read on every packet; empty: whether "LUMARO_DEBUG" is set.
        std::function<bool()> debugEnabled{};
        // Standard output for the debug lines.
        std::function<void(const std::string&)> print{};
    };

    static std::shared_ptr<MacMultipeerServer> make(Environment environment);
    ~MacMultipeerServer() override;

    // Main queue, before `start`.
    void connect(std::shared_ptr<MultipeerHubSeam> hub);

    void start() override;
    void stop() override;
    void send(const platform::Bytes& frame, bool reliable) override;
    void disconnectPeers() override;
    bool isPeerConnected() const override;

    std::vector<platform::PeerID> livePeersSnapshot() const;
    const platform::PeerID& myPeerID() const { return myPeerID_; }

private:
    explicit MacMultipeerServer(Environment environment);

    platform::PeerSessionPtr currentSession() const;
    platform::PeerSessionPtr makeSession();
    void onPeerState(const platform::PeerID& peer, int state);
    void onData(const platform::Bytes& data, const platform::PeerID& from);
    void onAdvertisingFailed(const std::string& description);
    bool debug() const;
    void print(const std::string& line) const;

    Environment env_;
    platform::PeerID myPeerID_;
    std::shared_ptr<MultipeerHubSeam> hub_;

    mutable std::mutex sessionLock_;
    platform::PeerSessionPtr session_;

    std::shared_ptr<platform::PeerAdvertiser> advertiser_;
    bool started_ = false;  // main queue

    mutable std::mutex peerLock_;
    std::vector<platform::PeerID> livePeersSnapshot_;
    std::map<platform::PeerID, std::shared_ptr<MessageAccumulator>> accumulators_;
    platform::LogThrottle foreignPeerLog_{kForeignPeerLogInterval, platform::LogThrottle::Gap::moreThan};
};
