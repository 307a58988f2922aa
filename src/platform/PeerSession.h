#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Base64.h"

namespace platform {

// A peer of a nearby peer-to-peer session, compared by identity: two peers with the same
// display name are still two peers.
struct PeerID {
    uint64_t token = 0;
    std::string displayName;
    bool operator==(const PeerID& other) const { return token == other.token; }
    bool operator<(const PeerID& other) const { return token < other.token; }
};

// A peer's state as the session reports it; other raw values may come from the system.
enum class PeerState : int { notConnected = 0, connecting = 1, connected = 2 };

enum class PeerEncryption { optional, required, none };
enum class PeerSendMode { reliable, unreliable };

// A session of nearby peers that exchanges data packets. Its handlers run on the session's own
// threads; it never holds a lock of its own while it calls them.
class PeerSession {
public:
    struct Handlers {
        // `state` is the raw state value.
        std::function<void(const PeerID& peer, int state)> peerChangedState;
        std::function<void(const Bytes& data, const PeerID& from)> received;
        // Streams and resources the peer offers.
        std::function<void(const PeerID& from, const std::string& name)> streamReceived;
        std::function<void(const PeerID& from, const std::string& name)> resourceStarted;
        std::function<void(const PeerID& from, const std::string& name, std::error_code error)> resourceFinished;
    };

    virtual ~PeerSession() = default;
    // Replaces every handler; empty ones are not called.
    virtual void setHandlers(Handlers handlers) = 0;
    // Safe from any thread.
    virtual std::error_code send(const Bytes& data, const PeerID& to, PeerSendMode mode) = 0;
    // Leaves the session: every peer is reported `notConnected`.
    virtual void disconnect() = 0;
};

using PeerSessionPtr = std::shared_ptr<PeerSession>;

// Makes this machine findable for a service type and takes the invitations of peers that found it.
class PeerAdvertiser {
public:
    // Answers an invitation: the session to join, or null to decline.
    using InvitationHandler = std::function<PeerSessionPtr(const PeerID& from, const Bytes& context)>;
    // Advertising could not start; `description` is the system's text.
    using StartFailureHandler = std::function<void(const std::string& description)>;

    virtual ~PeerAdvertiser() = default;
    virtual void setInvitationHandler(InvitationHandler handler) = 0;
    virtual void setStartFailureHandler(StartFailureHandler handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The system's peer-to-peer facility.
class PeerNetwork {
public:
    virtual ~PeerNetwork() = default;
    virtual PeerID makePeerID(const std::string& displayName) = 0;
    virtual PeerSessionPtr makeSession(const PeerID& me, PeerEncryption encryption) = 0;
    virtual std::shared_ptr<PeerAdvertiser> makeAdvertiser(const PeerID& me, const std::string& serviceType,
                                                           const std::map<std::string, std::string>& discoveryInfo) = 0;
};

// For a system without a nearby peer-to-peer radio session: sessions never see a peer, and
// advertising reports that it cannot start.
class UnavailablePeerNetwork final : public PeerNetwork {
public:
    static constexpr const char* kUnavailableDescription = "本机没有点对点无线会话";
    PeerID makePeerID(const std::string& displayName) override;
    PeerSessionPtr makeSession(const PeerID& me, PeerEncryption encryption) override;
    std::shared_ptr<PeerAdvertiser> makeAdvertiser(const PeerID& me, const std::string& serviceType,
                                                   const std::map<std::string, std::string>& discoveryInfo) override;
};

}  // namespace platform
