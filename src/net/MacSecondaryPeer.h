#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/LumaroMessage.h"
#include "net/SlotSession.h"
#include "net/SlotTrustDesk.h"
#include "net/TCPConnection.h"
#include "net/TabletSlot.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/Settings.h"
#include "seams/HubServices.h"
#include "trust/DeviceIdentity.h"
#include "trust/PairingSeams.h"

class MacServerManager;

// What the second slot needs of the hub. Everything is called on the main queue, except
// `processFromSecondary` with messages other than greetings and pairing messages, which comes
// on the slot's connection queue, in the order the tablet sent them.
class SecondaryHubSeam {
public:
    virtual ~SecondaryHubSeam() = default;
    virtual void noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info) = 0;
    virtual void noteSecondaryDisconnected() = 0;
    virtual void dropStalePrimaryForDeviceReconnect() = 0;
    // The primary's link carries a proof of the key `fingerprint`, paired: a tablet proving the
    // same key here is that tablet dialling in again.
    virtual bool primaryProvedKey(const std::string& fingerprint) = 0;
    // In the turn of the proof of that key here: the hub takes this slot's connection as the
    // primary tablet's redial (it replaces the primary's link, or the rapid-redial guard keeps
    // the session and closes it). False: it cannot, and the slot goes on as before.
    virtual bool primaryRedialledHere() { return false; }
    virtual void processFromSecondary(const LumaroMessage& message) = 0;
    virtual FrontmostAppInfo currentFrontmostAppInfo() = 0;
    // Null while there is none.
    virtual std::shared_ptr<MacPairingCoordinatorSeam> pairing() = 0;
    virtual std::shared_ptr<MacDisplayServiceSeam> secondDisplay() = 0;
};

// The hub's side of that seam, held weakly: once the hub is gone every call does nothing.
class HubSecondaryLink final : public SecondaryHubSeam {
public:
    explicit HubSecondaryLink(std::weak_ptr<MacServerManager> hub) : hub_(std::move(hub)) {}
    void noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info) override;
    void noteSecondaryDisconnected() override;
    void dropStalePrimaryForDeviceReconnect() override;
    bool primaryProvedKey(const std::string& fingerprint) override;
    bool primaryRedialledHere() override;
    void processFromSecondary(const LumaroMessage& message) override;
    FrontmostAppInfo currentFrontmostAppInfo() override;
    std::shared_ptr<MacPairingCoordinatorSeam> pairing() override;
    std::shared_ptr<MacDisplayServiceSeam> secondDisplay() override;

private:
    std::weak_ptr<MacServerManager> hub_;
};

// The second tablet's slot beside the primary one, a `TabletSlot` in the second tablet's role,
// and the trust side of its tablet's proof. The slot runs the whole identity exchange of its own
// connection apart from the primary's pairing side (the tablet's greeting, the Mac's answering
// greeting and proof, the tablet's proof over one of the Mac's last three nonces); this class
// answers the slot's `SlotTrust` with the trust decision, from the trust store. Only a tablet
// that proved its key on this very connection and is paired gets its messages to the hub; a
// proven but unpaired one may apply for pairing and hears the mirrored state. A proof made on one
// connection never speaks for another: every attach and every new greeting starts unproven.
//
// The connection itself (its states, deadlines, bounds and the route table's slot calls) is run
// by a `SlotSession`; this class is its owner.
//
// State changes run on the main queue; `send` and `shouldReceive` are safe from any thread.
class MacSecondaryPeer final : public MacSecondaryPeerSeam,
                               public SecondaryPairingSeam,
                               public SlotSession::Owner,
                               public std::enable_shared_from_this<MacSecondaryPeer> {
public:
    // Both seams name the same card; one name for it here.
    using DeviceInfo = MacSecondaryPeerSeam::DeviceInfo;

    // The user-defaults key of the latest second tablet's model, read by the panel label of the
    // second virtual display.
    static constexpr const char* modelKey = "lm.panel.secondPeerModel";

    static constexpr double kFailedProofCloseDelay = SlotSession::kFailedProofCloseDelay;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        // What a tablet's key is worth, the same for the second slot and every waiting link.
        SlotTrustDesk& trust;
        // The Mac's identity, asked for when a greeting needs it.
        std::function<DeviceIdentity&()> identity;
        // Put into the Mac's greetings; nothing: the bundle's version.
        std::optional<std::string> appVersion{};
    };

    static std::shared_ptr<MacSecondaryPeer> make(Environment environment);
    ~MacSecondaryPeer() override;

    // Main queue, before the first attach.
    void connect(std::shared_ptr<SecondaryHubSeam> hub);

    // --- MacSecondaryPeerSeam ---
    AttachOutcome attach(platform::StreamConnectionPtr connection, const std::string& address) override;
    void close(const std::string& reason) override;
    bool shouldReceive(const LumaroMessage& message) const override { return admits(message.kind()); }
    void send(const LumaroMessage& message) override;
    bool isReadyForTransfer() const override;
    std::string address() const override;
    std::string currentAddressForLog() const { return slot_->currentAddressForLog(); }
    // The Mac's own address on the slot's connection, empty without one.
    std::string localAddress() const override;
    bool isVerified() const override;
    bool isTrusted() const override;
    std::optional<double> attachedAt() const override;
    void evict(const LumaroMessage& farewell, const std::string& reason) override;
    std::optional<std::string> provenKey() const override;
    bool takeIn(MovedSession& moved) override;
    bool moveOut(const std::function<void(MovedSession&)>& to) override;
    bool releaseUnspoken(const std::string& address, double within,
                         const std::function<void(MovedSession&)>& to) override;

    // --- SecondaryPairingSeam ---
    void refreshTrust() override;
    bool holdsProvenKey(const std::string& deviceID, const std::string& fingerprint) const override;

    // The outbound filter: false for the fourteen kinds that are answers of one connection, the
    // primary slot's display offers and transfer traffic.
    static bool admits(LumaroMessage::Kind kind);

    // --- SlotSession::Owner: a proven, paired tablet's messages go on to the hub ---
    bool passOn(const LumaroMessage& message, bool identity) override;
    // A proven, paired tablet's old code-based request, or a proven tablet's application, goes
    // to the pairing side, and its answer comes back on this slot's connection.
    std::shared_ptr<MacPairingCoordinatorSeam> pairing() override;

    // --- SlotTrust: what the slot's tablet is worth, from the trust store ---
    Greeted greeted(const IdentityHello& hello, const std::string& fingerprint) override;
    void greetingUndid(bool wasProven, bool wasAdmitted) override;
    bool primaryRedialled(const std::string& fingerprint) override;
    void proofHeld(const DeviceInfo& card, bool adopt) override;
    // One line of this slot's: each place that writes one at most once a second, with a count of
    // the ones left out (a stranger redialling or greeting by the hundred must not fill the log).
    void say(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE()) override;
    void end(const std::string& reason, bool soon) override;

    // --- readings (main queue) ---
    std::optional<DeviceInfo> info() const;
    bool isOccupied() const;
    // The Mac's nonces a proof may sign, newest first.
    std::vector<platform::Bytes> macNonces() const { return slot_->handshake().macNonces(); }
    std::shared_ptr<TCPConnection> connection() const;

private:
    explicit MacSecondaryPeer(Environment environment);

    platform::Queue& main() { return env_.executor.mainQueue(); }
    double now() const { return env_.clock.uptime(); }
    DeviceIdentity& identity() { return env_.identity(); }

    // After the tablet's own message took effect: a key the trust store no longer holds is not
    // paired any more.
    void recheckTrust();
    // What is written down once the tablet proved its key; `adopt`: its key is trusted under
    // another device ID.
    void recordProvenTrust(const DeviceInfo& card, bool adopt);
    // The proven, paired tablet's model, under `modelKey`, when it changed.
    void storeModel();
    void becameReady();
    void applyFrameLimit();
    // `moved`, the slot's connection that left it, goes to `to`; the slot's display session, the
    // hub and the pairing side hear it as a close, with no line.
    bool leave(std::optional<MovedSession> moved, const std::function<void(MovedSession&)>& to);

    Environment env_;
    std::string appVersion_;
    std::shared_ptr<SecondaryHubSeam> hub_;

    // The connection: the link, what its tablet proved on it, its ledger and its deadlines.
    std::shared_ptr<SlotSession> session_;
    TabletSlot* slot_ = nullptr;
    // The slot's own lines, by the place that writes them.
    lumaro_log::PlaceThrottles lineLogs_{"条同类记录未逐条写出"};
};
