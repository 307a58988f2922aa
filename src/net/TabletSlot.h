#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/protocol/LumaroMessage.h"
#include "net/HelloDeadline.h"
#include "net/InboundLink.h"
#include "net/SlotRanking.h"
#include "net/SlotRole.h"
#include "net/SlotTrust.h"
#include "net/TCPConnection.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "trust/SlotGreeting.h"
#include "trust/SlotHandshake.h"

// One place a tablet's control connection holds: the primary slot, the second slot, a link in
// the waiting room, or the primary tablet's USB tunnel. Every one of them is this class; what
// sets them apart is data (the role: which messages it forwards, which services it drives) and
// who proves its tablet. The slot keeps:
// - its link: the connection, the address it came from, when it came and whether it is up;
// - its inbound side (`InboundLink`): what the connection has waiting and its work ledger, new
//   for each connection, so a redial starts at zero;
// - its identity state: what the tablet proved on this very connection, written by the slot's
//   own greeting and proof (asking a `SlotTrust` what the key is worth); the primary tablet's
//   links hold none of their own: their session (`PrimarySession`) proves the tablet on the
//   engine they share;
// - its deadlines: the one to prove an identity, and the silence after which its tablet is gone.
//
// A connection that has left the slot may still report states and hand over frames it had read:
// they never reach the owner. States go to the main queue; messages stay on the connection's
// queue. Attach, take and the deadlines run on the main queue; the readings are safe from any
// thread.
struct MovedSession;

class TabletSlot final : public std::enable_shared_from_this<TabletSlot> {
public:
    // What the tablet has shown on the slot's connection.
    struct Identity {
        bool proven = false;    // proved a key on this connection
        bool admitted = false;  // its messages pass: a paired, proven key (or let in without one)
        std::string key{};      // the fingerprint of the proven key; empty without one
    };

    struct Events {
        // Main queue; the current connection's states only.
        std::function<void(platform::ConnectionState, std::error_code)> state{};
        // The connection's queue; the current connection's messages only.
        std::function<void(const LumaroMessage&, const std::shared_ptr<InboundLink>&)> message{};
        // A frame a connection read after it left the slot, once per connection; may be empty.
        std::function<void(const LumaroMessage&)> stale{};
        // Closes the slot for its inbound side (a connection over its bound) while the connection
        // still holds it; empty: the slot's owner closes it from its own bound check.
        std::function<void()> close{};
    };

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        const SlotRole& role = SlotRole::primaryTablet();
        InboundTransport via = InboundTransport::tcp;
        // The Mac's identity, for a slot that runs its tablet's greeting and proof on its own
        // engine; empty: its tablet's session proves it elsewhere (the primary tablet's, on the
        // engine all its links share).
        std::function<DeviceIdentity&()> identity{};
        // Put into the Mac's greetings.
        std::string appVersion{};
        // Who decides what the tablet's proven key is worth, for a slot that runs its greeting
        // and proof itself.
        std::weak_ptr<SlotTrust> trust{};
    };

    using Moved = MovedSession;
    class Handover;

    static std::shared_ptr<TabletSlot> make(Environment environment, Events events);
    ~TabletSlot();
    TabletSlot(const TabletSlot&) = delete;
    TabletSlot& operator=(const TabletSlot&) = delete;

    const SlotRole& role() const { return env_.role; }
    InboundTransport via() const { return env_.via; }

    // --- link (main queue) ---
    // Puts `connection` from `address` in the slot, not started yet, and gives back the one it
    // replaces: that one is no longer the slot's, and the caller says goodbye to it or cancels it.
    // `up`: the slot counts as taken from now, not only once the connection reports it is ready.
    std::shared_ptr<TCPConnection> attach(platform::StreamConnectionPtr connection, std::string address, bool up);
    // Empties the slot; gives back the connection that held it, for the caller to close.
    std::shared_ptr<TCPConnection> take();
    // In the turn of the proof its tablet made on this slot's own engine: empties the slot and
    // gives back the connection with what its tablet showed, for another place to take in;
    // nothing when the tablet made no good proof here. What the connection writes from now on
    // waits for that place.
    std::optional<Moved> moveOut();
    // The same for a slot that proves nothing itself (the primary's): the connection and what
    // waits behind it, its greeting and proof for the new place to fill in; nothing without one.
    std::optional<Moved> release();
    // Takes in a connection that moved from another place, as `attach` does for a new one; what
    // its tablet proved comes along for a slot with an engine of its own (the primary's shared
    // engine is told by its owner). Gives back the connection it replaces.
    std::shared_ptr<TCPConnection> moveIn(Moved moved, bool up);
    // Once the new place acted on the moved tablet's proof: the frames that waited go on, in
    // their order, then what the connection reads next. Main queue.
    void resumeFrames();
    // Empties the slot and cancels its connection, which reports nothing more.
    void close();
    void setUp(bool up);

    // --- readings (any thread) ---
    std::shared_ptr<TCPConnection> connection() const;
    // The connection while its tablet has proven a key on it, read with that proof.
    std::shared_ptr<TCPConnection> provenConnection() const;
    // `link` holds the slot now.
    bool holds(const TCPConnection& link) const;
    bool isOccupied() const;
    bool isUp() const;
    // The connection and whether it is up, read together.
    std::pair<std::shared_ptr<TCPConnection>, bool> link() const;
    // Empty while the slot is free.
    std::string address() const;
    // The address of the connection that held the slot last, kept once it left.
    std::string lastAddress() const;
    // The slot's address as its lines name it: "空" while free, "未知地址" for a link without one.
    std::string currentAddressForLog() const;
    // On the uptime clock: when the current connection came; nothing while the slot is free.
    std::optional<double> attachedAt() const;
    // When the tablet last spoke, as its owner stamps it (`attach` stamps the start). Any thread.
    // Every message of the current connection stamps it, judged yet or not.
    double lastInboundAt() const { return lastInboundAt_.load(); }
    // The current connection delivered a message: its tablet has begun to speak. Any thread.
    bool hasSpoken() const { return spoke_.load(); }
    // The current connection delivered a greeting, judged yet or not: without one its tablet is
    // an old client (or has said nothing yet). When the first came: meaningful only once it did.
    // Any thread.
    bool hasGreeted() const { return greeted_.load(); }
    double greetedAt() const { return greetedAt_.load(); }
    std::shared_ptr<InboundLink> inbound() const;

    // --- identity state ---
    // The greeting and proof of the current connection, by the role's rules; new for each
    // connection. Only for a slot made with the Mac's identity. Main queue.
    SlotHandshake& handshake() { return *handshake_; }
    const SlotHandshake& handshake() const { return *handshake_; }
    // The tablet's greeting and proof on the current connection, judged by the engine and
    // answered with the trust side's word. Main queue.
    void takeGreeting(const IdentityHello& hello);
    void takeProof(const IdentityProof& proof);
    // The card of the tablet's latest fresh greeting on the current connection. Main queue.
    const std::optional<SlotTrust::DeviceInfo>& card() const { return card_; }
    // The trust side's word on the proven tablet changed: admitted or not from now. Main queue.
    void retrust(bool trusted);
    // The line of a tablet that proved a key nobody paired, wherever it proved it.
    static std::string provenUnpairedLine(const std::string& name);
    // What the slot's own proof found on the current connection; nothing for a slot whose
    // tablet's session proves it elsewhere (ask the session).
    Identity identity() const;
    // What the slot's own proof found on the current connection. Main queue.
    void setIdentity(Identity identity);
    // Who holds the slot, for the slot ranking: free without a connection that is up.
    SlotRanking::Holder holder(bool silent = false) const;
    // The same with what its tablet showed as its session tells it.
    SlotRanking::Holder holder(const Identity& shown, bool silent) const;
    // A connection whose tablet is admitted may send the largest frames and lag further behind.
    void applyFrameLimit() const;
    void applyFrameLimit(bool admitted) const;

    // --- deadlines (main queue) ---
    // After `seconds`, `passed` runs while the same connection still holds the slot and the
    // deadline was neither armed again nor cleared.
    void armDeadline(double seconds, std::function<void()> passed);
    // The one deadline for a tablet to greet and prove itself: `kHelloDeadline` from now,
    // through `armDeadline`. What happens when it passes is the owner's call.
    void armHelloDeadline(std::function<void()> passed);
    void clearDeadline() { deadline_.clear(); }
    bool deadlineArmed() const { return deadline_.armed(); }
    // Every `every` seconds while the same connection holds the slot: `silent(idle)` once its
    // tablet has sent nothing for more than `limit`.
    void watchSilence(double every, double limit, std::function<void(double idle)> silent);

private:
    class OwnSide;
    TabletSlot(Environment environment, Events events);
    double now() const { return env_.clock.uptime(); }
    platform::Queue& main() const { return env_.executor.mainQueue(); }
    void stopTimers();
    // `passed`, run only while the connection that holds the slot now still holds it.
    std::function<void()> whileHeld(std::function<void()> passed);
    // Makes `link`'s inbound side and hands its states and frames to this slot; frames that
    // came before it moved here (`handover`) go first.
    std::shared_ptr<InboundLink> wire(const std::shared_ptr<TCPConnection>& link,
                                      const std::shared_ptr<Handover>& handover);
    // Forgets everything the last tablet said and proved: its card, key, nonces and claims.
    void forgetTablet();
    // Writes on the connection whether or not the tablet proved itself.
    void write(const LumaroMessage& message);
    void say(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE());

    Environment env_;
    Events events_;
    // Main queue only.
    std::optional<SlotHandshake> handshake_;
    std::optional<SlotTrust::DeviceInfo> card_;
    // The trust the key had at the greeting; the tablet is admitted once it proves it.
    bool trustedAtGreeting_ = false;
    bool adoptAfterProof_ = false;
    bool claimsPrimaryID_ = false;
    // The tablet's latest fresh greeting and the proof that held for it, for a move.
    std::optional<IdentityHello> greeting_;
    std::optional<IdentityProof> lastProof_;
    std::optional<IdentityProof> goodProof_;
    // A moved connection's frames, held until `resumeFrames`.
    std::shared_ptr<Handover> heldFrames_;
    std::function<void(const LumaroMessage&)> heldTarget_;

    mutable std::mutex lock_;
    std::shared_ptr<TCPConnection> conn_;
    std::shared_ptr<InboundLink> inbound_;
    std::string address_;
    bool up_ = false;
    double attachedAt_ = 0;
    Identity identity_;

    std::atomic<double> lastInboundAt_{0};
    std::atomic<bool> spoke_{false};
    std::atomic<bool> greeted_{false};
    std::atomic<double> greetedAt_{0};
    // Main queue only.
    HelloDeadline deadline_{env_.clock, env_.executor.mainQueue()};
    std::optional<platform::CancelToken> silenceTimer_;
};

// What a connection's tablet brings when it moves, session and all, to another place: the
// connection itself (started, its frames waiting for the new place), where it came from, what
// the tablet greeted and proved on it and the engine that judged that proof.
struct MovedSession {
    std::shared_ptr<TCPConnection> link;
    std::string address;
    IdentityHello greeting;
    IdentityProof proof;
    SlotTrust::DeviceInfo card;
    TabletSlot::Identity identity;
    bool trustedAtGreeting = false;
    // Its key is trusted under another device ID: adopted where it is written down.
    bool adopt = false;
    std::optional<SlotHandshake> engine;
    std::shared_ptr<TabletSlot::Handover> handover;
};
