#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PeerSession.h"

namespace platform {

class SimPeerNetwork;

// A simulated session: the test's driver brings peers in and out and hands over bytes, on the
// test's own thread, which stands in for the session's delivery threads.
class SimPeerSession final : public PeerSession {
public:
    struct Sent {
        PeerID to;
        Bytes data;
        PeerSendMode mode;
    };

    SimPeerSession(PeerID me, PeerEncryption encryption) : me_(std::move(me)), encryption_(encryption) {}
    void setHandlers(Handlers handlers) override;
    std::error_code send(const Bytes& data, const PeerID& to, PeerSendMode mode) override;
    void disconnect() override;

    // --- driver ---
    void report(const PeerID& peer, int state);
    void report(const PeerID& peer, PeerState state) { report(peer, static_cast<int>(state)); }
    // The bytes as one packet; split a frame anywhere by calling it more than once.
    void deliver(const Bytes& data, const PeerID& from);
    void offerStream(const PeerID& from, const std::string& name);
    void offerResource(const PeerID& from, const std::string& name);
    // Makes sends fail from now on.
    void failSends(bool fail);

    std::vector<Sent> sent() const;
    int disconnectCount() const;
    const PeerID& me() const { return me_; }
    PeerEncryption encryption() const { return encryption_; }

private:
    Handlers handlers() const;

    PeerID me_;
    PeerEncryption encryption_;
    mutable std::mutex mutex_;
    Handlers handlers_;
    std::vector<PeerID> connected_;
    std::vector<Sent> sent_;
    int disconnects_ = 0;
    bool failSends_ = false;
};

class SimPeerAdvertiser final : public PeerAdvertiser {
public:
    SimPeerAdvertiser(PeerID me, std::string serviceType, std::map<std::string, std::string> info)
        : me_(std::move(me)), serviceType_(std::move(serviceType)), info_(std::move(info)) {}
    void setInvitationHandler(InvitationHandler handler) override;
    void setStartFailureHandler(StartFailureHandler handler) override;
    void start() override;
    void stop() override;

    // --- driver ---
    // A peer invites this machine: the session the server answered with, or null.
    PeerSessionPtr invite(const PeerID& from, const Bytes& context = {});
    // The next `start` fails with `description`.
    void failNextStart(std::string description);

    int startCount() const;
    int stopCount() const;
    bool isAdvertising() const;
    const std::string& serviceType() const { return serviceType_; }
    const std::map<std::string, std::string>& discoveryInfo() const { return info_; }
    const PeerID& me() const { return me_; }

private:
    PeerID me_;
    std::string serviceType_;
    std::map<std::string, std::string> info_;
    mutable std::mutex mutex_;
    InvitationHandler invitation_;
    StartFailureHandler failure_;
    std::optional<std::string> failNext_;
    int starts_ = 0;
    int stops_ = 0;
    bool advertising_ = false;
};

class SimPeerNetwork final : public PeerNetwork {
public:
    PeerID makePeerID(const std::string& displayName) override;
    PeerSessionPtr makeSession(const PeerID& me, PeerEncryption encryption) override;
    std::shared_ptr<PeerAdvertiser> makeAdvertiser(const PeerID& me, const std::string& serviceType,
                                                   const std::map<std::string, std::string>& discoveryInfo) override;

    // --- driver ---
    // A tablet's peer ID.
    PeerID makeRemotePeer(const std::string& displayName);
    std::vector<std::shared_ptr<SimPeerSession>> sessions() const;
    std::shared_ptr<SimPeerSession> lastSession() const;
    std::vector<std::shared_ptr<SimPeerAdvertiser>> advertisers() const;
    // Fails the start of every advertiser made from now on (and of those made already).
    void failAdvertising(std::string description);

private:
    mutable std::mutex mutex_;
    uint64_t next_ = 1;
    std::vector<std::shared_ptr<SimPeerSession>> sessions_;
    std::vector<std::shared_ptr<SimPeerAdvertiser>> advertisers_;
    std::optional<std::string> failAdvertising_;
};

}  // namespace platform
