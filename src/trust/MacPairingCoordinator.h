#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/LumaroMessage.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/Notifications.h"
#include "platform/Observable.h"
#include "platform/Settings.h"
#include "trust/DeviceIdentity.h"
#include "trust/PairingRequestBook.h"
#include "trust/PairingSeams.h"
#include "trust/PairingValues.h"
#include "trust/PrimaryTablet.h"
#include "trust/SlotGreeting.h"
#include "trust/SlotHandshake.h"
#include "trust/TrustStore.h"

class MacPairingPromptController;

// Decides which tablet on the primary link may drive this Mac: the trust side of the primary
// tablet's greeting and proof (what its key is worth, the phase, the prompt and the records; the
// procedure itself is `SlotGreeting`, on the engine its session holds), turns pairing requests
// into tickets the user allows or refuses, and says which of the tablet's links the gate lets in.
// What the tablet proved on each link is its session's (`PrimaryTablet`): a link that has shown
// no proof with the tablet's key stays shut even while another one is open, a newcomer's greeting
// on one link changes nothing of another, and the hub reports each new connection in a link's
// place so that it starts unproven.
//
// Everything but the gate readings and `phase().get()` runs on the main queue.
class MacPairingCoordinator final : public std::enable_shared_from_this<MacPairingCoordinator> {
public:
    using PeerCard = PairingPeerCard;
    using Phase = PairingPhase;

    // Where a pairing message came from: the slot it came by (the primary tablet's links, or
    // the second slot), with the card of the tablet that slot proved itself when it does; and
    // the peer's address as the hub names it ("127.0.0.2"), empty when unknown. Two sources are
    // equal when their slot and card are.
    struct Source {
        const PairingSlot* slot = &PairingSlot::primaryTablet();
        std::optional<PeerCard> card;
        std::string address;

        static Source primary(std::string address = {}) {
            return {&PairingSlot::primaryTablet(), std::nullopt, std::move(address)};
        }
        static Source of(const PairingSlot& slot, PeerCard card, std::string address = {}) {
            return {&slot, std::move(card), std::move(address)};
        }
        bool operator==(const Source& other) const { return slot == other.slot && card == other.card; }
    };

    using PairingRequestTicket = ::PairingRequestTicket;
    using LegacyPolicy = PairingLegacyPolicy;
    static std::string_view rawValue(LegacyPolicy policy);
    static std::optional<LegacyPolicy> legacyPolicyFromRaw(std::string_view raw);
    static const std::vector<LegacyPolicy>& allLegacyPolicies();
    static std::string title(LegacyPolicy policy);   // shown, in the current language
    static std::string detail(LegacyPolicy policy);  // shown, in the current language

    // The kind of link a message came by.
    using Link = PrimaryLink;

    using Reply = std::function<void(const LumaroMessage&)>;

    static constexpr double kTicketLifetime = 60.0;
    static constexpr double kLateApplyWindow = 3.0;
    static constexpr size_t kPairingPromptNonceBytes = 8;
    // Requests waiting for the user, in all; past it the newest asker is turned away, unless a
    // request that came back after running out waits: the oldest of those gives way.
    static constexpr size_t kMaxPendingRequests = PairingRequestBook::kMaxWaiting;
    static constexpr const char* kLegacyPolicyKey = "lm.trust.legacyPolicy";
    static constexpr const char* lastPeerModelKey = kLastPeerModelKey;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        platform::NotificationCenter& notifications;
        TrustStore& trustStore;
        // The Mac's identity, asked for when a greeting needs it.
        std::function<DeviceIdentity&()> identity;
        PairingServices services{};
        // Null: a prompt that shows no window (the app's root always gives its own).
        std::shared_ptr<MacPairingPromptController> prompt{};
        // What the primary tablet showed on its links, as its session holds it: its engine (by
        // the primary's rules, on the same identity, its greetings with the app's version), its
        // card, each link's proof and gate. Required.
        std::shared_ptr<PrimaryTablet> tablet{};
    };

    static std::shared_ptr<MacPairingCoordinator> make(Environment environment);
    // Once at every start, before the coordinator is made: a "deny" an older version stored
    // becomes "prompt", with one line.
    static void migrateStoredLegacyPolicy(platform::Settings& settings);
    ~MacPairingCoordinator();

    // --- messages (main queue) ---
    // The trust side of the primary tablet's greeting and proof on `via`, from `address`, for the
    // procedure that runs them on the engine `PrimaryTablet` names for them (a newcomer's own on
    // its link); one for each message.
    std::unique_ptr<SlotGreeting::Side> primarySide(Link via, std::string address = {});
    static constexpr SlotHandshake::Tag tag(Link via) { return PrimaryTablet::tag(via); }
    // One pairing message of a tablet; answers go through `reply`. `via` is the link it came by
    // (not consulted for a slot that proves its own tablet). The hub's route table picks the one
    // for each kind.
    void handleApply(const PairingApply& apply, const Source& source, Link via, const Reply& reply);
    void handleOldCodeRequest(const PairingRequest& request, const Reply& reply);
    void handleRevocation(const TrustRevocation& revocation, const Source& source, Link via);
    void handleSessionEnd(const SessionTermination& end);

    // --- the gate (any thread) ---
    // Open only for a link on which the primary tablet proved, with its current key, that it is
    // a trusted tablet; `allowsPayload()` without a link: open on some link. The bits are the
    // session's; the coordinator sets them.
    bool allowsPayload(Link via) const;
    bool allowsTransfer(Link via) const;
    bool allowsPayload() const;
    bool allowsTransfer() const;
    // Re-evaluates the gate from the phase and the proofs.
    void refreshGate();

    // --- published (set on the main queue; readable from any thread) ---
    platform::Observable<Phase>& phase() { return phase_; }
    platform::Observable<std::vector<PairingRequestTicket>>& pendingRequests() { return pendingRequests_; }
    platform::Observable<bool>& legacyDetected() { return legacyDetected_; }
    platform::Observable<bool>& pairingModeActive() { return pairingModeActive_; }
    platform::Observable<std::string>& lastEvent() { return lastEvent_; }
    platform::Observable<int64_t>& trustRevision() { return trustRevision_; }
    platform::Observable<LegacyPolicy>& legacyPolicyChanges() { return legacyPolicyChanges_; }
    const platform::Observable<std::vector<PairingRequestTicket>>& pendingRequests() const { return pendingRequests_; }

    // --- readings (main queue) ---
    // The tablet proved the key it greeted with on some link of its own.
    bool isPrimaryHandshakeSettled() const { return peer() && tabletProven(); }
    // The fingerprint of the key proved on `via` (by the tablet, or a newcomer beside it).
    std::optional<std::string> provenKeyOn(Link via) const;
    // A proof verified on the control link since it came up, for any key it greeted with, or,
    // for the tablet there, on any of its links (it may prove over an answer another link got).
    bool primaryLinkHasProved() const {
        return tablet_->everProvenOn(Link::tcp) || (!tablet_->hasNewcomer(Link::tcp) && tablet_->engine().everProven());
    }
    std::optional<std::string> currentDeviceID() const;
    // The key fingerprint of the card `currentDeviceID` comes from.
    std::optional<std::string> currentFingerprint() const;
    std::optional<std::string> currentPeerName() const;
    // The bundle's short version, or empty.
    static std::string appVersion();
    std::optional<std::string> lastPeerModel() const;
    double now() const { return clock_.absoluteTime(); }

    // --- connection tracking and legacy clients (main queue) ---
    // `transport` is a shown label: "Wi-Fi" or "蓝牙".
    void notePeerConnected(std::string_view transport);
    void notePeerDisconnected();
    // The tablet's hello deadline (its session's) passed: a link that has not greeted since it
    // came up carries an old client, judged by the policy.
    void helloDeadlinePassed();
    // The second slot's connection closed or was replaced. Its tablet's pending request stays
    // answerable until it expires; its answer no longer goes to whoever is in the slot next.
    void noteSecondaryLinkClosed();
    // A new connection took the place of `via` (a USB tunnel, a peer-to-peer peer): what the
    // earlier one proved does not count for it.
    void noteLinkReplaced(Link via);
    LegacyPolicy legacyPolicy() const;
    void setLegacyPolicy(LegacyPolicy policy);
    void allowLegacyThisRun();
    void disconnectCurrentPeer();
    void setPairingMode(bool on);

    // --- pairing requests (main queue) ---
    void approve(const platform::Bytes& requestID);
    void deny(const platform::Bytes& requestID);
    void approveFrontRequest();
    void denyFrontRequest();
    void tick() { tickRequests(); }
    std::optional<int> frontRequestRemainingSeconds() const;
    void rejectCurrentPeer();
    void revoke(const std::string& deviceID);
    void revokeAll();
    void removePendingRequests(const std::string& deviceID);
    void removePendingRequests(const std::string& deviceID, const std::string& reason);
    // Only the requests made with the key of `fingerprint`; one line with `reason` when any went.
    void removePendingRequestsOfKey(const std::string& deviceID, const std::string& fingerprint,
                                    const std::optional<std::string>& reason = std::nullopt);
    bool hasRequestTimer() const { return requestTimer_.has_value(); }
    // The paired tablet whose key allowing a request of `card` would replace: the trust store
    // holds its device ID under another key.
    std::optional<TrustedPeer> pairedUnderOtherKey(const PeerCard& card) const;

private:
    explicit MacPairingCoordinator(Environment environment);
    void observeTrustStore();
    void observePendingRequests();

    DeviceIdentity& identity() const { return environment_.identity(); }
    std::string macDisplayName() const { return identity().displayName(); }
    MacPairingPromptController& prompt() const { return *prompt_; }
    void hidePrompt();

    // Greeting and proof: the primary tablet's side of them.
    class PrimarySide;
    void noNonce();
    // `newcomer`: it greeted on a link of its own while the tablet is let in on another; what it
    // is worth is said and the user called, but the tablet's phase stays.
    void decideTrust(const IdentityHello& hello, const PeerCard& card, bool trusted, const std::string& address,
                     bool newcomer = false);
    // After a good proof of a trusted tablet: its model, its trust record's adoption and its
    // last-seen time are written now, never for a greeting alone nor for a key not paired.
    void recordProvenPeer();
    bool provedOn(Link via) const { return tablet_->provedItsKey(via); }
    // The tablet proved its key on a link that carries no newcomer.
    bool tabletProven() const;
    // `card` describes the tablet that greeted on the current link (same device ID and key).
    bool isCurrentPeer(const PeerCard& card) const;
    // The card of the tablet its session is for (the one that greeted last on its engine).
    const std::optional<PeerCard>& peer() const { return tablet_->card(); }

    // Connection tracking.
    // `policy` is the stored one, as the caller has just read or written it.
    void applyLegacyPolicy(LegacyPolicy policy);
    void resetLinkState();

    // Pairing requests.
    void submitTicket(const PairingApply& apply, const PeerCard& card, const PairingSlot& slot,
                      const std::string& address, const Reply& reply);
    // The tablet of a waiting request asks again with its key: the request takes the new
    // request ID, in its place and its minute.
    void renewTicket(const PairingApply& apply, const PeerCard& card, const PairingSlot& slot,
                     const std::string& address, const Reply& reply);
    // `ticket` (already taken from the list) gave way to `newcomer`'s first request in a full
    // book: its key waits a minute, and it is told on its link.
    void giveWay(const PairingRequestTicket& ticket, const PeerCard& newcomer);
    // Answers an apply that is not shown, for the reason the book or the live-key rule gave.
    enum class Unshown { askedHere, refused, lapsed, full, unremembered, livePairedKey };
    void answerWithoutPrompt(const PairingApply& apply, const PeerCard& card, const std::string& address, Unshown why,
                             const Reply& reply);
    // The paired tablet of `card`'s device ID, when it is paired under another key and proves
    // that key on a live link now (the primary or the second slot).
    std::optional<TrustedPeer> livePairedKeyBesides(const PeerCard& card) const;
    // Refuses `ticket` (already taken from the list): refused again from its address for a
    // minute, told `denied` on its link, with `line` logged.
    void refuseTicket(const PairingRequestTicket& ticket, const std::string& line);
    // Refuses every waiting request under `deviceID` made with a key other than `fingerprint`.
    void refuseOtherKeys(const std::string& deviceID, const std::string& fingerprint);
    // Refuses the waiting requests whose device ID's paired key is proven on a live link now.
    void refuseRequestsBesideLivePairedKeys();
    // The user is called for the waiting requests: the panel, the beep and the prompt forward.
    void callUserForRequests();
    // The tablet that made `ticket` is the one now on its link (the primary, or the second slot).
    bool askerIsOnItsLink(const PairingRequestTicket& ticket) const;
    // The link a newcomer of `card` greeted on beside the tablet, while it is there.
    std::optional<Link> newcomerLinkOf(const PeerCard& card) const;
    void tickRequests();
    void beginPairing();
    void cancelPairingMode();
    void sendPairingPromptIfNeeded();
    void stopRequestTimerIfIdle();
    // Sweeps the waiting requests when the soonest of them runs out.
    void armExpiry();
    // Sweeps now when a waiting request is already past its minute.
    void sweepRunOutRequests();
    // Drops the tickets `which` takes; with a reason, one line for each.
    void dropTickets(const std::function<bool(const PairingRequestTicket&)>& which,
                     const std::optional<std::string>& reason);
    void startRequestTimerIfNeeded();
    void sendDecisionAfterUserAction(const PairingRequestTicket& ticket, const LumaroMessage& decision);
    // Removes and returns the pending ticket of `requestID`, if there is one.
    std::optional<PairingRequestTicket> takeTicket(const platform::Bytes& requestID);
    // After the user answered a ticket: the prompt comes forward for the next one, or goes.
    void promptForNextRequest();
    std::string approvalText() const;

    Environment environment_;
    platform::Clock& clock_;
    PairingServices services_;
    std::shared_ptr<MacPairingPromptController> prompt_;
    platform::Subscription trustStoreObservation_;
    platform::Subscription pendingObservation_;

    platform::Observable<Phase> phase_{Phase::idle()};
    platform::Observable<std::vector<PairingRequestTicket>> pendingRequests_;
    platform::Observable<bool> legacyDetected_{false};
    platform::Observable<bool> pairingModeActive_{false};
    platform::Observable<std::string> lastEvent_;
    platform::Observable<int64_t> trustRevision_{0};
    platform::Observable<LegacyPolicy> legacyPolicyChanges_{LegacyPolicy::prompt};

    // Re-evaluates the gate without flushing a held handshake; true when a link opened that was
    // shut. The gate's bits, one per link, are the session's, written only here.
    bool updateGate();

    // Main queue only.
    std::optional<PeerCard> lastTrustedCard_;
    std::optional<platform::Bytes> pairingPromptNonce_;
    // What the primary tablet showed on its links: the session's.
    std::shared_ptr<PrimaryTablet> tablet_;
    std::optional<PeerCard> lastEndedCard_;
    // Where the current primary peer greeted from.
    std::string peerAddress_;
    // A line a stranger's link can cause (its coming and going, its greeting and proof): each
    // place that writes one at most once a second, with a count of those left out. `site`: the
    // caller's line, which names the place.
    void say(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE());
    lumaro_log::PlaceThrottles sayLogs_{"条同类记录未逐条写出"};
    // The tablet of the slot that proves its own, as its last request named it, until the
    // slot's link closes.
    std::optional<PeerCard> ownSlotCard_;
    // Which requests are shown, what each leaves on its address, and when the user is called.
    PairingRequestBook book_;
    // The lines for applies answered without a prompt, at most one a second each.
    platform::LogThrottle unshownLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    platform::LogThrottle refusedLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    platform::LogThrottle fullLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    platform::LogThrottle lapsedLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    platform::LogThrottle livePairedKeyLog_{1.0, platform::LogThrottle::Gap::atLeast, platform::LogThrottle::kNever};
    bool lastEndedProved_ = false;
    double lastEndedAt_ = -1e18;
    bool legacyAllowedThisRun_ = false;
    std::optional<platform::CancelToken> requestTimer_;
    std::optional<platform::CancelToken> expiryTimer_;
    double expiryDue_ = 0;
};
