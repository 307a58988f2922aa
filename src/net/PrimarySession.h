#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "net/HelloDeadline.h"
#include "net/InboundLink.h"
#include "net/PrimaryGreeting.h"
#include "net/TabletSlot.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "seams/HubLinkSeams.h"

// The primary tablet as one session: up to three links (the control link, the USB tunnel and
// the peer-to-peer link) on one identity engine, so a nonce spent on one is spent on all, with
// the pairing side as the trust of their greetings and proofs; what the tablet proved counts on
// the link it proved it on, and a newcomer's greeting on one of them is judged on its own
// (`PrimaryTablet`). It judges each link's messages in
// the order they came: a greeting or a proof on its engine, the other pairing messages at the
// pairing side, each on the main queue in its turn, and what came behind one only once it took
// effect, on to the routes. It answers what its tablet proved on each link and when the tablet
// was last heard from on any of them, and keeps its tablet's hello deadline and liveness watch.
//
// The places its links are in (the hub's slots, the peer-to-peer server) hold the links; the
// session holds what the tablet is.
class PrimarySession final : public std::enable_shared_from_this<PrimarySession> {
public:
    // An ordinary message of one of the session's links, in its order.
    using Route = std::function<void(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>&)>;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<MacPairingCoordinatorSeam> pairing;
        // Its greeting and proof; empty: they are dropped.
        PrimaryGreeting greeting{};
        // Where the link `via` dials from; empty where it has no address. Main queue.
        std::function<std::string(InboundTransport via)> address{};
        // The Mac's answers, to the tablet on its live links.
        std::function<void(const LumaroMessage&)> reply{};
        // An answer on the link `via` alone (a newcomer's there). Main queue.
        std::function<void(InboundTransport via, const LumaroMessage&)> replyOn{};
    };

    static std::shared_ptr<PrimarySession> make(Environment environment);

    // The next message of `link`, one of the session's links, from that link's queue.
    void take(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link);
    // Where the ordinary messages go once judged in their order. Any thread.
    void setRoute(Route route);

    // What was proved on the link `via`: by the tablet, or by a newcomer beside it. Main queue.
    TabletSlot::Identity identity(InboundTransport via) const;
    // Its messages on `via` pass the gate (the tablet's proven paired key). Any thread.
    bool admits(InboundTransport via) const { return env_.pairing && env_.pairing->allowsPayload(via); }
    // What the tablet showed on its links and the trust side of each.
    const PrimaryGreeting& greeting() const { return env_.greeting; }
    // Main queue: a link whose tablet greeted and proved itself over `from`'s answer in another
    // place joins the session as `via` from `address`: the pairing side hears that greeting and
    // proof as made here, and nothing is written to the tablet again. True when the proof holds.
    bool takeOver(InboundTransport via, const std::string& address, const SlotHandshake& from,
                  const IdentityHello& hello, const IdentityProof& proof, const SlotGreeting::Write& reply);

    // What the session asks of the places its links are in (the hub's), on the main queue.
    class Places {
    public:
        virtual ~Places() = default;
        // A second of the liveness watch: the places bring what they show up to date; true when
        // some link reaches the tablet.
        virtual bool refreshForWatch() = 0;
        // A ping on every live link: does the silent tablet still answer?
        virtual void probe() = 0;
        // The tablet has been silent too long: its control link goes, what it held down let go;
        // its other links stay.
        virtual void dropSilentControlLink() = 0;
        // The tablet greeted on the control link that holds its place now.
        virtual bool controlLinkGreeted() const = 0;
        // That link greeted and proved nothing in time: it goes.
        virtual void closeUnprovenControlLink() = 0;
    };
    // Main queue, once: where its links are. The session holds them weakly.
    void setPlaces(std::weak_ptr<Places> places) { places_ = std::move(places); }

    // --- its links come and go (main queue) ---
    // Some link reaches the tablet where none did (one that replaced another counts as new): the
    // pairing side hears it over `transport`, and the tablet has `kHelloDeadline` from now to
    // greet. Every later connect arms that one deadline anew, so an earlier link's never fires.
    // When it passes, a tablet that never greeted is an old client (the pairing side's policy
    // judges it, and its link stays); one that greeted on its control link and proved nothing
    // there loses that link.
    void connected(std::string_view transport);
    // No link reaches the tablet any more (or one went for a new one): the deadline goes, and the
    // pairing side hears it.
    void disconnected();
    // A new control link took the old one's place while another link kept the tablet reachable:
    // the deadline is armed anew from now, for that link.
    void controlLinkCame();

    // --- liveness ---
    // Main queue: every second from now until `stopWatching`, the places refresh; once its
    // tablet has pinged and while a link reaches it, its silence is judged: probed after
    // `HeartbeatPolicy::probeAfter`, its control link dropped after `HeartbeatPolicy::timeout`.
    void watchLiveness();
    void stopWatching();
    // A ping of the tablet side came (any thread): from now on its silence is judged.
    void notePing() { pinged_ = true; }
    bool hasPinged() const { return pinged_.load(); }
    // Main queue: since when its silence is suspect; none while it is not.
    std::optional<double> suspectSince() const { return suspectSince_; }
    // A tablet was heard on `via` at `at` (any thread): the watch measures the silence of the
    // whole tablet side, the second slot's messages (as `tcp`) included.
    void heard(InboundTransport via, double at);
    // A link of the session is in use from `at` (it came, or it is judged afresh from there).
    void inUse(double at);
    // The last time it was heard on any link, or a link came into use; 0: never.
    double heardAt() const;
    // The last message on `via`; 0: never.
    double heardAt(InboundTransport via) const;

private:
    explicit PrimarySession(Environment environment) : env_(std::move(environment)) {}

    // What the links' turns ask of their owner (`InboundLink::deliver`).
    friend class InboundLink;
    platform::Queue& mainQueue() { return env_.executor.mainQueue(); }
    platform::Queue& heldQueue() { return env_.executor.globalQueue(platform::Priority::userInitiated); }
    bool identityAtOnce(const InboundLink&) const { return false; }
    void judgeInTurn(const LumaroMessage& message, bool debug, bool identity, const std::shared_ptr<InboundLink>& link);
    void overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& link);
    // A greeting, proof or pairing message of the link `via`, on the main queue in its turn.
    void takeIdentity(const LumaroMessage& message, InboundTransport via);

    void helloDeadlinePassed();
    void watchTick();

    Environment env_;
    std::weak_ptr<Places> places_;
    HelloDeadline deadline_{env_.clock, env_.executor.mainQueue()};
    std::optional<platform::CancelToken> watch_;
    std::atomic<bool> pinged_{false};
    std::optional<double> suspectSince_;
    mutable std::mutex routeLock_;
    std::shared_ptr<const Route> route_;
    mutable std::mutex heardLock_;
    double heardAt_ = 0;
    std::array<double, 3> heardOn_{};
};
