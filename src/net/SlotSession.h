#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/protocol/LumaroMessage.h"
#include "net/InboundLink.h"
#include "net/InboundRoutes.h"
#include "net/SlotRole.h"
#include "net/SlotTrust.h"
#include "net/TabletSlot.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "seams/HubLinkSeams.h"
#include "trust/DeviceIdentity.h"

// One connection of a slot that proves its own tablet (the second slot, a waiting link), run on
// the connection's own `TabletSlot`: the connection's states and its ready line, the silence
// watch, the hello deadline, the close of a connection over its bounds, the dropped-message
// lines, the tablet's session end, and the route table's slot calls. What the tablet is worth and
// where its admitted messages go is its owner's (`Owner`), which also closes the slot: every
// close here is a call of `SlotTrust::end`.
//
// Each connection's messages are judged in the order they came: the connection's queue hands
// each to the connection's own `InboundLink`; greetings, proofs and pairing messages take their
// turn on the main queue one at a time, and what came behind one waits, within the link's bound,
// until it took effect. State changes run on the main queue; `send` is safe from any thread.
class SlotSession final : public InboundRoutes::SlotSide, public std::enable_shared_from_this<SlotSession> {
public:
    static constexpr double kLivenessInterval = 2.0;
    static constexpr double kSilenceLimit = 12.0;
    static constexpr double kDropLogInterval = 3.0;
    static constexpr double kFailedProofCloseDelay = 0.2;

    // The side that decides trust, and what an admitted tablet reaches.
    class Owner : public SlotTrust {
    public:
        // An admitted tablet's message; false: nobody takes it, and it is dropped with a line.
        // `identity`: a pairing message, on the main queue, in its turn.
        virtual bool passOn(const LumaroMessage& message, bool identity) = 0;
        // Who hears the tablet's pairing messages; null: nobody.
        virtual std::shared_ptr<MacPairingCoordinatorSeam> pairing() = 0;
    };

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        const SlotRole& role;
        std::function<DeviceIdentity&()> identity;
        std::string appVersion;
    };

    static std::shared_ptr<SlotSession> make(Environment environment, std::weak_ptr<Owner> owner);

    TabletSlot& slot() { return *slot_; }
    const TabletSlot& slot() const { return *slot_; }
    const std::shared_ptr<TabletSlot>& slotPointer() const { return slot_; }

    // Main queue: puts `connection` from `address` in the (free) slot and starts it.
    void attach(platform::StreamConnectionPtr connection, const std::string& address);
    // Main queue: takes in a connection whose tablet proved itself in another place, its frames
    // held until `slot().resumeFrames()`.
    void takeIn(MovedSession moved);
    // The tablet has this long again to prove an identity on the current connection.
    void armHelloDeadline();
    // Only to a tablet that proved itself on the current connection.
    void send(const LumaroMessage& message);
    // Whether or not the tablet proved itself.
    void write(const LumaroMessage& message);
    // One throttled line for a message the tablet may not send yet. Any thread.
    void noteDropped(const LumaroMessage& message);
    // The owner ends the slot a moment from now, if the connection it has now still holds it.
    void endSoon(const std::string& reason);

    // The slot's own lines that its owners write.
    static std::string readyLine(const SlotTrust::DeviceInfo& card);
    static std::string leftLine(const std::string& name, const std::string& reason);
    static std::string untrustedLine(const std::string& name);

    // --- the route table's calls, for the slot's own connection ---
    void answerPing(const LumaroMessage& ping) override;
    void takeGreeting(const LumaroMessage& hello) override;
    void takeProof(const LumaroMessage& proof) override;
    // A proven tablet may apply to be paired; only a paired one is heard on the old code request.
    void takePairingApply(const LumaroMessage& apply) override;
    void takeOldCodeRequest(const LumaroMessage& request) override;
    void takeRevocation(const LumaroMessage& revocation) override { passOnAdmitted(revocation, true); }
    void takeSessionEnd(const LumaroMessage& end) override;

private:
    SlotSession(Environment environment, std::weak_ptr<Owner> owner);

    platform::Queue& main() { return env_.executor.mainQueue(); }
    double now() const { return env_.clock.uptime(); }
    void say(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE());
    void end(const std::string& reason);
    void watchSilence();

    // What the connection's turns ask of their owner (`InboundLink::deliver`).
    friend class InboundLink;
    platform::Queue& mainQueue() { return main(); }
    platform::Queue& heldQueue() { return env_.executor.globalQueue(platform::Priority::userInitiated); }
    bool identityAtOnce(const InboundLink&) const { return false; }
    void judgeInTurn(const LumaroMessage& message, bool, bool identity, const std::shared_ptr<InboundLink>&) {
        handle(message, identity);
    }
    void overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& inbound);
    void closeOverBound(const std::shared_ptr<InboundLink>& inbound, const std::weak_ptr<TCPConnection>& link,
                        std::string line, std::string reason);
    void onState(platform::ConnectionState state, std::error_code error);
    // Greetings, proofs and pairing messages, on the main queue (`identity`), and everything
    // else on the connection's queue.
    void handle(const LumaroMessage& message, bool identity);
    // A message only an admitted tablet may send, on to the owner; dropped for anyone else.
    void passOnAdmitted(const LumaroMessage& message, bool identity);
    // To the pairing side with the slot's card, its answer back on this connection, when
    // `heard`; dropped otherwise.
    void handToPairing(const LumaroMessage& message, bool heard);

    Environment env_;
    std::weak_ptr<Owner> owner_;
    std::shared_ptr<TabletSlot> slot_;
    // Dropped messages are noted from the connection's queue and the main queue.
    std::mutex dropLogLock_;
    platform::LogThrottle dropLog_{kDropLogInterval, platform::LogThrottle::Gap::moreThan};
};
