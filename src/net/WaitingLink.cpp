#include "net/WaitingLink.h"

std::shared_ptr<WaitingLink> WaitingLink::make(Environment environment, ProvenPaired provenPaired) {
    auto link = std::shared_ptr<WaitingLink>(new WaitingLink(std::move(environment), std::move(provenPaired)));
    const auto& e = link->env_;
    link->session_ = SlotSession::make({e.clock, e.executor, SlotRole::waitingTablet(), e.identity, e.appVersion},
                                       std::weak_ptr<SlotSession::Owner>(link));
    return link;
}

WaitingLink::WaitingLink(Environment environment, ProvenPaired provenPaired)
    : env_(std::move(environment)), provenPaired_(std::move(provenPaired)) {}

void WaitingLink::attach(platform::StreamConnectionPtr connection, const std::string& address) {
    session_->attach(std::move(connection), address);
}

void WaitingLink::takeIn(MovedSession moved, const std::string& address) {
    moved.address = address;
    auto& slot = session_->slot();
    if (auto old = slot.moveIn(std::move(moved), true)) old->cancel();
    slot.resumeFrames();
}

void WaitingLink::close(const std::string& reason) {
    provenPaired_ = nullptr;
    shut(reason);
}

void WaitingLink::shut(const std::string& reason) {
    auto& slot = session_->slot();
    if (!slot.isOccupied()) return;
    const std::optional<std::string> name = slot.card() ? std::optional(slot.card()->name) : std::nullopt;
    slot.close();
    if (name) say(SlotSession::leftLine(*name, reason), __LINE__, __FILE__);
}

WaitingLink::WaitingProof WaitingLink::proof() const {
    const auto identity = session_->slot().identity();
    if (!identity.proven) return WaitingProof::none;
    return identity.admitted ? WaitingProof::pairedKey : WaitingProof::unpairedKey;
}

// A waiting link is nobody's primary: its greeting is judged without the primary's device ID.
SlotTrust::Greeted WaitingLink::greeted(const IdentityHello& hello, const std::string& fingerprint) {
    return env_.trust.greeted(hello, fingerprint, std::nullopt);
}

void WaitingLink::greetingUndid(bool wasProven, bool) {
    // Unproven again: the same deadline as a new connection.
    if (wasProven) session_->armHelloDeadline();
}

void WaitingLink::proofHeld(const DeviceInfo& card, bool adopt) {
    // It only shows what it is: the slot it then takes writes its records.
    session_->slot().applyFrameLimit();
    adoptAfterProof_ = adopt;
    say(SlotSession::readyLine(card), __LINE__, __FILE__);
    // In the proof's own turn, so that the place it takes judges what the tablet wrote after it.
    if (auto told = std::exchange(provenPaired_, nullptr)) told(card);
}

std::optional<MovedSession> WaitingLink::moveOut() {
    auto moved = session_->slot().moveOut();
    if (moved) moved->adopt = std::exchange(adoptAfterProof_, false);
    provenPaired_ = nullptr;
    return moved;
}

// Strangers dialling in by the hundred must not fill the log: all the room's links speak
// through one throttle.
void WaitingLink::say(std::string line, unsigned, const char*) { env_.trust.sayInRoom(std::move(line)); }

void WaitingLink::end(const std::string& reason, bool soon) {
    if (soon) return session_->endSoon(reason);
    shut(reason);
}

bool WaitingLink::passOn(const LumaroMessage&, bool identity) {
    // Nobody hears a waiting tablet; a pairing message of it that took effect may still have
    // taken its key out of the trust store.
    auto& slot = session_->slot();
    if (!identity || !slot.identity().admitted) return true;
    const auto card = slot.card();
    if (!card || env_.trust.isTrusted(*card)) return true;
    slot.retrust(false);
    say(SlotSession::untrustedLine(card->name), __LINE__, __FILE__);
    return true;
}
