#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/SlotSession.h"
#include "net/SlotTrustDesk.h"

// A link in the waiting room, on a slot of its own in the waiting tablet's role: its tablet
// greets and proves itself there and is heard by nobody; a proof of a paired key is told, once
// and a moment later, to the one waiting for it (`provenPaired`), which then finds it a slot.
// Main queue.
class WaitingLink final : public SlotSession::Owner, public std::enable_shared_from_this<WaitingLink> {
public:
    using DeviceInfo = SlotTrust::DeviceInfo;
    // Called on the main queue, in the turn of the proof, once the link's tablet proved a paired
    // key, with the card it proved: the one told may move the link on (`moveOut`) at once.
    using ProvenPaired = std::function<void(const DeviceInfo& card)>;
    // What the link's tablet proved on its own connection so far.
    enum class WaitingProof { none, unpairedKey, pairedKey };

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        SlotTrustDesk& trust;
        std::function<DeviceIdentity&()> identity;
        std::string appVersion;
    };

    static std::shared_ptr<WaitingLink> make(Environment environment, ProvenPaired provenPaired);

    // Puts `connection` from `address` in the link's slot and starts it.
    void attach(platform::StreamConnectionPtr connection, const std::string& address);
    // Takes in a connection that left another place before it proved anything there: it goes on
    // here, what it sent meanwhile judged first, in its order.
    void takeIn(MovedSession moved, const std::string& address);
    // Closes the link; nobody is told of its proof any more.
    void close(const std::string& reason);

    bool isOpen() const { return session_->slot().isOccupied(); }
    bool hasGreeted() const { return session_->slot().hasGreeted(); }
    double greetedAt() const { return session_->slot().greetedAt(); }
    WaitingProof proof() const;
    // The link's connection with what its tablet proved, for another place; it leaves the room.
    std::optional<MovedSession> moveOut();

    // --- SlotSession::Owner ---
    Greeted greeted(const IdentityHello& hello, const std::string& fingerprint) override;
    void greetingUndid(bool wasProven, bool wasAdmitted) override;
    bool primaryRedialled(const std::string&) override { return false; }
    void proofHeld(const DeviceInfo& card, bool adopt) override;
    void say(std::string line, unsigned site, const char* file) override;
    void end(const std::string& reason, bool soon) override;
    bool passOn(const LumaroMessage& message, bool identity) override;
    std::shared_ptr<MacPairingCoordinatorSeam> pairing() override { return nullptr; }

private:
    WaitingLink(Environment environment, ProvenPaired provenPaired);
    void shut(const std::string& reason);

    Environment env_;
    ProvenPaired provenPaired_;
    std::shared_ptr<SlotSession> session_;
    bool adoptAfterProof_ = false;
};
