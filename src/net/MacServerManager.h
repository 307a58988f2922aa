#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "net/BonjourConstants.h"
#include "net/DirectConnectPolicy.h"
#include "net/Door.h"
#include "net/InboundLink.h"
#include "net/PingRoundTrips.h"
#include "net/PrimaryGreeting.h"
#include "net/PrimarySession.h"
#include "net/RoleSession.h"
#include "net/SlotRanking.h"
#include "net/SlotTrustDesk.h"
#include "net/TCPConnection.h"
#include "net/TabletSlot.h"
#include "net/WaitingLinks.h"
#include "net/WaitingRoom.h"
#include "platform/Bonjour.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/InterfaceAddresses.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"
#include "platform/Observable.h"
#include "seams/ConnectionState.h"
#include "seams/HubServices.h"

// The connection hub: listens for tablets on the control port with Bonjour, admits a primary
// tablet (or offers it to the second slot, or refuses it), holds the places the primary tablet's
// session watches and judges (its hello deadline, its liveness), passes every inbound message to
// the dispatcher and writes every outbound message on each live link. All link state changes on the main queue; the
// outbound calls and the dispatcher run on any thread.
class MacServerManager final : public std::enable_shared_from_this<MacServerManager>,
                               private Door::Host,
                               private PrimarySession::Places {
public:
    using InboundTransport = ::InboundTransport;

    // What one hub is built from. The shared hub takes the real parts; tests pass simulated
    // ones, a port of their own (0 lets the system choose) and a temporary home.
    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::NetworkStack& network;
        platform::BonjourPublisher& bonjour;
        platform::InterfaceLister& interfaces;
        HubServices services = HubServices::idle();
        std::string home{};  // empty: the user's home
        uint16_t controlPort = BonjourConstants::defaultControlPort;
        bool debugLogging = false;
        std::optional<std::string> hostName{};
        std::optional<std::string> bundleShortVersion{};
        int processIdentifier = 0;
        std::string applicationPath{};
        // The primary tablet's greeting and proof, run by its session for whichever of its links
        // carried them; empty: they are dropped.
        PrimaryGreeting primaryGreeting{};
        // Blocks the calling thread; the quit announcement waits through it for its bytes to leave.
        std::function<void(double seconds)> sleep = platform::realSleep;
        // What each waiting link is made from: the desk that judges every slot's tablet, the
        // Mac's identity (asked for when a greeting needs it) and the version its greetings
        // carry. Without the desk or the identity the waiting room takes nobody.
        std::shared_ptr<SlotTrustDesk> slotTrust{};
        std::function<DeviceIdentity&()> identity{};
        std::string appVersion{};
    };

    // Everything a dispatched message comes with.
    using InboundHandler =
        std::function<void(const LumaroMessage& message, bool debug, InboundTransport via, const SlotRole& role)>;
    // The same with the connection it came by: its own, or the hub's stand-in for the link
    // (`slotInbound`) where the caller named none.
    using LinkInboundHandler = std::function<void(const LumaroMessage& message, bool debug, InboundTransport via,
                                                  const SlotRole& role, const std::shared_ptr<InboundLink>& link)>;

    static std::shared_ptr<MacServerManager> make(Environment environment);
    ~MacServerManager();

    // --- lifecycle (main queue) ---
    void start();
    void stop();

    // --- observable fields ---
    platform::Observable<ConnectionState>& state() { return state_; }
    platform::Observable<std::optional<MacSecondaryPeerSeam::DeviceInfo>>& secondaryDevice() {
        return secondaryDevice_;
    }
    platform::Observable<uint16_t>& listeningPort() { return listeningPort_; }

    // The second slot's tablet proved a paired key: when the primary is held by one that proved
    // none (or gone silent), that tablet takes the primary on its redial and the second comes free.
    void noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info);
    // Main queue: the primary's link proved the paired key `fingerprint`.
    bool primaryProvedKey(const std::string& fingerprint) const;
    // Main queue, in the turn of the second slot's proof of the primary's own key: its connection
    // replaces the primary's link, unless the rapid-redial guard keeps the session (then it
    // closes). False: there is no primary tablet's greeting to move it into.
    bool takeSecondAsPrimaryRedial();
    void noteSecondaryDisconnected();
    void disconnectSecondary();

    std::string version() const;
    const std::string& serverPortFilePath() const { return serverPortFilePath_; }
    void writeServerPortFile(std::optional<uint16_t> port);
    // The helper takes a restart of the running app only from the tablets linked to it: the
    // addresses of the control links whose tablet proved a trusted identity, one a line (empty:
    // none). Main queue; written only when it changes.
    const std::string& linkedTabletFilePath() const { return linkedTabletFilePath_; }
    void writeLinkedTabletFile();

    // --- accept and arbitration (main queue unless noted) ---
    // From the USB control dialer, on any queue.
    void acceptUSBControl(platform::StreamConnectionPtr connection);
    void dropStalePrimaryForDeviceReconnect();
    static std::string peerAddress(const platform::StreamConnection& connection);
    // The address of the tablet on the primary TCP link; empty without one. Main queue.
    std::string primaryAddress() const;
    bool isLocalAddress(const std::string& address) const override;
    std::set<std::string> hostIPv4Addresses() const;
    // Tells the tablet `why` (shown there; by default that the Mac is in use) once its
    // connection is ready, and closes it.
    void rejectAsReplaced(platform::StreamConnectionPtr connection, std::optional<std::string> why = std::nullopt) {
        door_->rejectAsReplaced(std::move(connection), std::move(why));
    }
    DirectConnectPolicy::ClassifiedAddresses currentConnectableAddresses() const;

    // --- liveness and reachability ---
    bool isPeerReachable() const;
    // Some live link to the primary tablet would carry a message of the user's data now (its
    // tablet proved itself on that link), so a transfer sent through the hub reaches a tablet.
    bool mayDeliverUserData() const;
    bool hasAnyControlChannel() const;
    std::string currentTransportLabel() const;
    // Main queue. The peer-to-peer server reports a peer's `connected` before it hands over any
    // of that peer's messages. `firstPeerChanged`: the peer that carries the link is another one
    // (or none), so what the link proved before no longer counts.
    void updateStateFromMultipeer(const ConnectionState& state, bool firstPeerChanged = true);
    uint32_t sendTimedPing();
    void notePongRTT(uint32_t sequence);
    void probeKeyLatency();
    std::vector<double> takePingRTTMillis();

    // --- outbound (any thread) ---
    void sendToPeer(const LumaroMessage& message);
    void sendToPrimaryOnly(const LumaroMessage& message);
    void terminateSession(SessionTerminationReason reason, const std::string& message);
    void closePeerConnections();
    // Closes the one link `via` stands for in `role`; any thread.
    void closeLink(InboundTransport via, const SlotRole& role) { roleSession(role).close(via); }
    // The same for the primary tablet's link `via`, and for the second slot; any thread.
    void closePrimaryLink(InboundTransport via);
    void closeSecondSlot(const std::string& reason);
    // Main queue. One answer of the pairing side on the primary tablet's link `via` alone.
    void sendOnPrimaryLink(InboundTransport via, const LumaroMessage& message);
    // Main queue. A newcomer proved a paired key on the primary tablet's link `via` while the
    // tablet is served on another: the second slot takes it when free; otherwise it is told
    // the Mac is in use and closed. The tablet's session goes on.
    void placeNewcomer(InboundTransport via);
    void announceHostQuitting();
    void releaseTransientState();
    // The session of each role's tablet as the gate sees it; made once with the hub.
    const RoleSessions& roleSessions() const { return roleSessions_; }
    const RoleSession& roleSession(const SlotRole& role) const { return *roleSessions_[role]; }

    // --- inbound ---
    // Answers a ping with a pong on every live link, records a pong's round trip, and hands
    // every other message to the inbound handler: a message of the primary tablet's links (which
    // tell its session it was heard) once its session judged it in its link's order. `link`: the
    // connection it came by; none: the current one of the peer-to-peer link or the second slot.
    void process(const LumaroMessage& message, bool debug, InboundTransport via,
                 const SlotRole& role = SlotRole::primaryTablet(), std::shared_ptr<InboundLink> link = nullptr);
    void processFromSecondary(const LumaroMessage& message);
    // A message judged in its link's order, on to the inbound handler.
    void route(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link);
    // A tablet's ping: a pong on every live link.
    void answerPing(const LumaroMessage& ping, bool debug);
    void setInboundHandler(InboundHandler handler);
    void setInboundHandler(LinkInboundHandler handler);
    // Clears a display request held back for the previous tablet; set by the dispatcher.
    void setDeferredHandshakeReset(std::function<void()> reset);
    // Sets each control link's frame cap from whether its tablet may send payloads.
    void refreshFrameLimits();
    // Audio channel: the remote addresses of the control links whose tablet proved a trusted
    // identity (the primary TCP link while it may send payloads, the second slot while it is
    // ready for transfers), and the note that a tablet has just proved itself.
    std::vector<std::string> trustedAudioPeerAddresses() const;
    void noteTabletProvedItself();
    // What the dispatcher plugged in above works with: the hub's own services and runtime.
    const HubServices& services() const { return services_; }
    platform::Clock& clock() const { return environment_.clock; }
    platform::Executor& executor() const { return environment_.executor; }

    // --- for tests and the panel ---
    struct LinkSnapshot {
        bool hasPrimary = false;
        bool tcpUp = false;
        bool hasUSBTunnel = false;
        bool usbControlUp = false;
        std::string currentPeerAddress;
        double lastPeerActivityAt = 0;
        bool sawHeartbeat = false;
        bool tcpEverConnected = false;
        bool listening = false;
        bool useEphemeralPortFallback = false;
        double listenerRestartAt = 0;
        double listenerRestartDelay = 0;
        std::optional<double> livenessSuspectAt;
        size_t primaryBurstAccepts = 0;
        double primaryBurstCooldownUntil = 0;
    };
    LinkSnapshot linkSnapshot() const;
    // Main queue. The waiting room's open links, the one that came first first: where each
    // dials from and what its tablet proved there so far.
    struct WaitingLinkSnapshot {
        std::string address;
        WaitingLinks::WaitingProof proof = WaitingLinks::WaitingProof::none;
    };
    std::vector<WaitingLinkSnapshot> waitingLinks() const;
    std::shared_ptr<TCPConnection> primaryConnection() const;
    std::shared_ptr<TCPConnection> usbControlConnection() const;

private:
    explicit MacServerManager(Environment environment);
    // What the waiting links are made from; nothing without a desk and an identity.
    static std::optional<WaitingLink::Environment> waitingEnvironment(const Environment& environment);

    std::weak_ptr<MacServerManager> weakSelf() { return weak_from_this(); }
    platform::Queue& main() { return environment_.executor.mainQueue(); }
    double now() const { return environment_.clock.uptime(); }

    // Listener.
    void startListener();
    void onListenerState(const platform::StreamListenerPtr& listener, const std::shared_ptr<bool>& wasReady,
                         platform::ListenerState state, std::error_code error);
    void scheduleListenerRestart(const std::string& reason);
    void dropListener();
    void publishBonjour(uint16_t port);
    void onBonjourEvent(const platform::BonjourEvent& event, uint16_t port);

    // Accept.
    using LinkStateHandler = void (MacServerManager::*)(platform::ConnectionState, std::error_code);
    // The place of a primary tablet's control link of kind `via`: its states reach `onState` on
    // the main queue and its messages go to the dispatcher, both only while it holds the place;
    // its session proves its tablet.
    std::shared_ptr<TabletSlot> makeControlSlot(InboundTransport via, LinkStateHandler onState);
    // The door's: the second slot takes `connection` from `address` (false when it is taken), or
    // the primary slot takes it from `old`.
    bool attachSecond(const platform::StreamConnectionPtr& connection, const std::string& address) override;
    void attachPrimary(platform::StreamConnectionPtr connection, const std::string& address, const Door::Holder& old,
                       double at) override;
    void onPrimaryState(platform::ConnectionState state, std::error_code error);
    void onUSBState(platform::ConnectionState state, std::error_code error);
    // Empties the primary slot and marks TCP down; gives back the link that held it, for the
    // caller to cancel.
    std::shared_ptr<TCPConnection> takePrimaryLink();
    // The same, and the link is closed and what its tablet held down let go.
    void dropPrimaryLink();
    void clearDeferredHandshake() override;
    // A new tablet link took the primary slot: whatever the earlier link proved is gone.
    void notePrimaryLinkReplaced();
    // Who holds the primary and the second slot now, for the slot ranking.
    SlotRanking::Holder primaryHolder(double at) const;
    // Another tablet takes the primary: the links of the one before it beside the control link
    // (told when heard lately) close.
    void endSessionBesideControlLink(double at);
    // `farewell` on `link`, which closes `Door::kFarewell` later.
    void farewellAndClose(const std::shared_ptr<TCPConnection>& link, const LumaroMessage& farewell);
    // The same for the peer-to-peer link; without a farewell it goes at once.
    void farewellPeerToPeer(const std::optional<LumaroMessage>& farewell);
    // An engine by the second slot's rules that took over `from`'s greeting and answer and
    // judged `proof`, for a newcomer moving there.
    SlotHandshake secondSlotEngine(const SlotHandshake& from, const IdentityProof& proof) const;
    // The slots' holders as the door sees them, and the addresses it awaits a dial from.
    Door::Holders doorHolders() const override;
    Door::Awaited awaitedAddresses() const override;
    platform::StreamListener* controlListener() const override { return listener_.get(); }
    // A waiting tablet that proved a paired key takes the primary: its holder goes, told why only
    // when it was heard from lately. `shown`: the newcomer's address for the log.
    void yieldPrimaryTo(const std::string& shown);
    // The second slot's paired tablet from `address` takes the primary from a holder that yields.
    void moveSecondToPrimary(const std::string& address, const std::string& fingerprint);
    SlotRanking::Holder secondHolder() const;
    // Both slots are taken (or the primary's own tablet redials): the newcomer greets and proves
    // in the waiting room, and only a proof of a paired key gives it a place.
    // `onProbation`: a redial turned away in a burst, kept only when it greets at once.
    void toWaitingRoom(platform::StreamConnectionPtr connection, const std::string& address, double at,
                       bool onProbation) override;
    // A link that held the primary for a moment and said nothing goes on to prove itself in the
    // room with what it sent meanwhile; closed when the room takes it not.
    void moveToWaitingRoom(MovedSession moved, double at);
    // The room's books for a newcomer from `address`: `enter` puts its link in under the id the
    // room gave it, `cancel` closes it when the room or the link refuses it.
    void waitInRoom(const std::string& address, double at, bool onProbation,
                    const std::function<bool(uint64_t, WaitingLinks::ProvenPaired)>& enter,
                    const std::function<void()>& cancel);
    // The waiting link `id` from `address` proved the paired key of `card`: it moves, link and
    // all, into the slot it ranks for.
    void waitingProvedPaired(uint64_t id, const std::string& address, const WaitingLink::DeviceInfo& card);
    // Placement by proof (HubPlacement.cpp).
    // A tablet that proved a key elsewhere takes the primary, session and all: its holder goes
    // first (`sameTablet`: its own older link, told as a replaced one when it was in use).
    void placeInPrimary(MovedSession moved, bool sameTablet, const std::string& shown);
    // The waiting link `id` that proved a key moves into the free slot `freed`.
    void placeInFreedSlot(Door::Slot freed, uint64_t id, const std::string& shown);
    // `old`, the link of the primary's `holder`, goes for a newcomer: told it was replaced when
    // its tablet was heard from lately, else cancelled; what its tablet held down is let go.
    void farewellPrimary(const std::shared_ptr<TCPConnection>& old, const Door::Holder& holder, double at);
    // A slot may have come free: once the main queue is through with what freed it, the oldest
    // waiting link that proved a key (a paired one first) moves into it.
    void offerFreedSlot();
    void offerFreedSlotNow();
    // A line a stranger's dial can cause, throttled by the door for each place that writes one.
    void logAtTheDoor(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE()) {
        door_->log(std::move(line), site, file);
    }
    // A control link became ready: the tablet hears the app in front, the audio channel and
    // the Touch Bar state again.
    void linkCameUp();

    // Liveness and the hello deadline: the places as the primary tablet's session asks of them.
    bool refreshForWatch() override;
    void probe() override { sendTimedPing(); }
    void dropSilentControlLink() override;
    bool controlLinkGreeted() const override { return primary_->isOccupied() && primary_->hasGreeted(); }
    void closeUnprovenControlLink() override;
    void refreshState();
    // The USB tunnel is up and its tablet spoke over it less than `probeAfter` before `at`; the
    // second form takes the tunnel's up flag as the caller read it.
    bool isUSBFresh(double at) const;
    bool isUSBFresh(bool up, double at) const;

    // A fresh inbound side for the peer-to-peer peer or the second slot.
    std::shared_ptr<InboundLink> makeSlotInbound(InboundTransport via, const SlotRole& role);
    std::shared_ptr<InboundLink> slotInbound(InboundTransport via, const SlotRole& role);
    // The user's data goes only to a link on which the tablet proved itself; a message kept from
    // `via` sets `heldBack`.
    bool mayCarry(bool userData, InboundTransport via, bool& heldBack) const;
    void logUserDataHeldBack(const LumaroMessage& message);

    Environment environment_;
    HubServices services_;
    std::string serverPortFilePath_;
    std::string linkedTabletFilePath_;
    std::optional<std::string> linkedTabletText_;  // as last written; main queue
    bool linkedTabletWriteFailing_ = false;        // a write failed; one line until one works; main queue
    bool debugLogging_;

    platform::Observable<ConnectionState> state_{ConnectionState::idle()};
    platform::Observable<std::optional<MacSecondaryPeerSeam::DeviceInfo>> secondaryDevice_;
    platform::Observable<uint16_t> listeningPort_{BonjourConstants::defaultControlPort};

    // Control listener (main queue).
    platform::StreamListenerPtr listener_;
    std::unique_ptr<platform::BonjourRegistration> bonjour_;
    uint64_t bonjourGeneration_ = 0;
    bool useEphemeralPortFallback_ = false;
    bool isStopping_ = false;
    double listenerRestartAt_ = 0;
    double listenerRestartDelay_ = 20.0;
    std::optional<platform::CancelToken> listenerRestart_;

    // The primary tablet's TCP slot and its USB tunnel; each holds its link and what its tablet
    // proved on it. The second slot is the service's.
    std::shared_ptr<TabletSlot> primary_;
    std::shared_ptr<TabletSlot> usb_;
    // The primary tablet itself: what it proved on each of its links, the order its links'
    // messages are judged in, when it was last heard from. Made with the hub.
    std::shared_ptr<PrimarySession> session_;
    // Written on the main queue, read by the outbound calls from any thread.
    mutable std::mutex linkLock_;
    bool mcUpSnapshot_ = false;
    bool usbUpSnapshot_ = false;

    // Main queue only.
    WaitingRoom waitingRoom_;
    // The room's links themselves, by the room's ids.
    WaitingLinks waitingLinks_;
    uint64_t lastWaitingID_ = 0;
    // Where each dial goes; made once with the hub.
    std::shared_ptr<Door> door_ = Door::make(*this, environment_.clock, environment_.executor);
    void publishAwaitedHosts() { door_->publishAwaitedHosts(); }
    bool peerReachableSnapshot_ = false;

    std::atomic<bool> tcpEverConnected_{false};

    PingRoundTrips pings_;

    std::mutex dropLogLock_;
    platform::LogThrottle dropLog_{5, platform::LogThrottle::Gap::moreThan};
    platform::LogThrottle userDataLog_{5, platform::LogThrottle::Gap::moreThan};

    mutable std::mutex handlerLock_;
    std::shared_ptr<const LinkInboundHandler> inboundHandler_;
    // The inbound side of each link the hub hands on without one of its own (the current
    // peer-to-peer peer, the second slot's ready tablet), by `SlotRole::place`; each new one
    // starts with nothing waiting.
    std::array<std::shared_ptr<InboundLink>, SlotRole::kPlaces> slotInbound_;
    RoleSessions roleSessions_;
    std::function<void()> deferredHandshakeReset_;
};
