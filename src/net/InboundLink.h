#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/protocol/LumaroMessage.h"
#include "net/LinkWorkLedger.h"
#include "net/SlotRole.h"
#include "platform/Executor.h"
#include "seams/HubLinkSeams.h"

// One connection's share of the hub's inbound path, handed to the dispatcher with each of its
// messages. It keeps the work the connection's requests have waiting (its own ledger, so a new
// connection in a slot starts at zero), and the messages that came behind a greeting, a proof or
// another identity message that the main queue has not acted on yet: they are judged in their
// order once it has, so a proof opens the gate for what the tablet wrote right after it, and a
// failed one lets none of it through.
//
// At most one greeting and one proof wait at a time: a later one takes the place of the waiting
// one of its kind when nothing came between them; one that would have to pass other messages to
// do so is out of turn. Anything past `kMaxHeldBytes` of what the held messages take in memory is
// over the connection's bound, and so is a message past `kMaxHeld` held ones, except that behind
// a proof only identity messages count: the rest of what a tablet writes behind its proof is
// bounded in bytes alone. Safe from any thread.
class InboundLink {
public:
    static constexpr size_t kMaxHeld = 512;
    static constexpr size_t kMaxHeldBytes = 32u << 20;

    enum class Arrival : uint8_t {
        judgeNow,      // nothing waits: judge it on the caller's thread
        identityTurn,  // an identity message and nothing before it: queue its turn on the main queue
        held,          // waits behind an identity message
        folded,        // took the place of the waiting greeting or proof
        overBound,     // past the connection's bound: close it
        outOfTurn,     // a greeting or proof that would pass other messages to fold: close it
        moved,         // the connection moved to another place: on to it (`forward`)
    };
    enum class Next : uint8_t { idle, identity, ordinary };
    struct Held {
        LumaroMessage message;
        bool debug = false;
    };

    struct Parts {
        InboundTransport via = InboundTransport::tcp;
        const SlotRole* role = &SlotRole::primaryTablet();
        // Where held messages are judged once their identity message took effect: the queue
        // that reads the connection; null: the global queue.
        platform::QueuePtr ownQueue{};
        // Closes this connection (not whichever holds its slot by then).
        std::function<void()> close{};
    };

    explicit InboundLink(Parts parts) : parts_(std::move(parts)) {}

    InboundTransport via() const { return parts_.via; }
    const SlotRole& role() const { return *parts_.role; }
    LinkWorkLedger& work() { return work_; }
    const LinkWorkLedger& work() const { return work_; }
    platform::Queue* ownQueue() const { return parts_.ownQueue.get(); }
    void close() const {
        if (parts_.close) parts_.close();
    }
    // The connection still holds its place; what it left behind is judged no more.
    bool isCurrent() const { return !left_; }
    // Another connection took this one's place, or it left its slot.
    void leave() { left_ = true; }
    // Main queue, in the turn of an identity message of this connection: the connection moves,
    // with its tablet's session, to another place. This side leaves; what waits behind the
    // message is given back, and whatever still reaches this side goes to `forward`.
    std::deque<Held> handOver(std::function<void(const LumaroMessage&)> forward);
    // On to where the connection moved; false when it did not move.
    bool forward(const LumaroMessage& message) const;

    Arrival arrive(const LumaroMessage& message, bool debug);
    // The front message, when it is an identity message (`identity`) or an ordinary one.
    std::optional<Held> take(bool identity);
    // After a turn: what the front asks for; `idle` ends the chain of turns.
    Next next();
    size_t held() const;
    // At most one over-bound line (and close) a second.
    bool allowOverBoundLine(double now);
    // A routed link's `overBound` or `outOfTurn` arrival: its line and its close, at most one a
    // second.
    void refuseOverBound(Arrival arrival, double now);

    // What one held message takes: its place in the queue and its payload's text and bytes.
    static size_t cost(const LumaroMessage& message);

    // Sees `message`, the connection's next one, judged in its order by `owner`, which answers
    //   platform::Queue& mainQueue();  platform::Queue& heldQueue();  // when the link has none
    //   bool identityAtOnce(const InboundLink&);  // already on the main queue: judge it now
    //   void judgeInTurn(const LumaroMessage&, bool debug, bool identity, const std::shared_ptr<InboundLink>&);
    //   void overBound(Arrival, const std::shared_ptr<InboundLink>&);  // overBound or outOfTurn
    // An identity message is judged on the main queue; the others on the caller's thread, or,
    // once they waited behind one, on the connection's queue. What a connection left behind when
    // it lost its place is judged no more. The owner is kept until its queued turns ran.
    template <class Owner>
    static void deliver(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link,
                        const LumaroMessage& message, bool debug);

private:
    template <class Owner>
    static void identityTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link);
    template <class Owner>
    static void heldTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link);
    template <class Owner>
    static void nextTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link);

    Parts parts_;
    std::atomic<bool> left_{false};
    LinkWorkLedger work_;
    mutable std::mutex lock_;
    std::deque<Held> queue_;
    size_t heldBytes_ = 0;
    // A proof came in this chain of turns: ordinary messages after it wait with no count bound.
    bool proofAhead_ = false;
    size_t identityHeld_ = 0;  // identity messages in `queue_`
    // A turn is queued or running: whatever comes now waits behind it. Set only by an arrival
    // (under the lock), so an arrival that reads it clear may judge an ordinary message at once.
    std::atomic<bool> busy_{false};
    double lastOverBoundAt_ = 0;
    // Set once, under the lock, by `handOver`.
    std::function<void(const LumaroMessage&)> movedTo_;
    std::atomic<bool> moved_{false};
};

template <class Owner>
void InboundLink::deliver(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link,
                          const LumaroMessage& message, bool debug) {
    const Arrival arrival = link->arrive(message, debug);
    switch (arrival) {
        case Arrival::judgeNow:
            owner->judgeInTurn(message, debug, false, link);
            return;
        case Arrival::identityTurn:
            if (owner->identityAtOnce(*link) && owner->mainQueue().isCurrent()) {
                identityTurn(owner, link);
                return;
            }
            owner->mainQueue().async([owner, link] { identityTurn(owner, link); });
            return;
        case Arrival::held:
        case Arrival::folded:
            return;
        case Arrival::overBound:
        case Arrival::outOfTurn:
            owner->overBound(arrival, link);
            return;
        case Arrival::moved:
            link->forward(message);
            return;
    }
}

template <class Owner>
void InboundLink::identityTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link) {
    if (auto item = link->take(true); item && link->isCurrent())
        owner->judgeInTurn(item->message, item->debug, true, link);
    nextTurn(owner, link);
}

template <class Owner>
void InboundLink::heldTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link) {
    while (auto item = link->take(false)) {
        if (link->isCurrent()) owner->judgeInTurn(item->message, item->debug, false, link);
    }
    nextTurn(owner, link);
}

template <class Owner>
void InboundLink::nextTurn(const std::shared_ptr<Owner>& owner, const std::shared_ptr<InboundLink>& link) {
    switch (link->next()) {
        case Next::idle:
            return;
        case Next::identity:
            owner->mainQueue().async([owner, link] { identityTurn(owner, link); });
            return;
        case Next::ordinary: {
            platform::Queue* own = link->ownQueue();
            platform::Queue& queue = own ? *own : owner->heldQueue();
            queue.async([owner, link] { heldTurn(owner, link); });
            return;
        }
    }
}
