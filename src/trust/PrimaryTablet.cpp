/*
 * Tracks which key was proven on each link of the primary tablet and picks the handshake engine
 * for every greeting and proof. Links share one engine until a greeting brings a key that differs
 * from one proven on another admitted link; that link then gets its own engine, and its later
 * proofs go there. The gate mask has its own lock, apart from the rest of the state.
 */
#include "trust/PrimaryTablet.h"

// The engine is built from env_, so env_ must stay declared before engine_ in the class.
PrimaryTablet::PrimaryTablet(Environment environment) : env_(std::move(environment)), engine_(engineEnvironment()) {}

SlotHandshake::Environment PrimaryTablet::engineEnvironment() const {
    return {env_.clock, env_.identity, env_.appVersion, SlotHandshake::kPrimaryTablet};
}

void PrimaryTablet::clear(OnLink& on) {
    on.proven.reset();
    on.everProven = false;
    on.newcomer.reset();
    on.newcomerCard.reset();
    on.greeting.reset();
    on.proof.reset();
}

void PrimaryTablet::proved(Link via, const platform::Bytes& key) {
    links_[index(via)].proven = key;
    links_[index(via)].everProven = true;
}

// everProven stays set, so the link still tells that a key was once proven on its connection.
void PrimaryTablet::unprove(Link via) { links_[index(via)].proven.reset(); }

void PrimaryTablet::unproveOtherKeys(const platform::Bytes& key) {
    for (const Link link : kLinks) {
        const auto& proven = provenKey(link);
        if (proven && *proven != key && !hasNewcomer(link)) unprove(link);
    }
}

bool PrimaryTablet::isNewcomer(Link via, const platform::Bytes& key) const {
    for (const Link other : kLinks) {
        // A proof on a link the gate shuts does not count. With key A proven on an admitted usb
        // link, a greeting of key B on tcp is a newcomer's, while one of key A is the tablet's.
        if (other == via || !admits(other)) continue;
        const auto& proven = provenKey(other);
        if (proven && *proven != key) return true;
    }
    return false;
}

SlotHandshake& PrimaryTablet::greetingEngine(Link via, const platform::Bytes& key) {
    auto& on = links_[index(via)];
    if (isNewcomer(via, key)) {
        // A greeting of the newcomer's own key again is its repeat or its next greeting there.
        if (!on.newcomer || on.newcomer->peerKey() != key) {
            // Clearing also drops the link's proof and card, so nothing proven under the earlier
            // key carries over to the new engine.
            clear(on);
            on.newcomer.emplace(engineEnvironment());
        }
        return *on.newcomer;
    }
    // The link greets as the tablet again: what a newcomer left there goes.
    if (on.newcomer) clear(on);
    return engine_;
}

SlotHandshake& PrimaryTablet::proofEngine(Link via) {
    auto& on = links_[index(via)];
    return on.newcomer ? *on.newcomer : engine_;
}

bool PrimaryTablet::provedItsKey(Link via) const {
    const auto& on = links_[index(via)];
    const auto& key = on.newcomer ? on.newcomer->peerKey() : engine_.peerKey();
    // An engine without a peer key gives false, as does a proof of a key other than the one
    // greeted with.
    return on.proven && key && *on.proven == *key;
}

void PrimaryTablet::forget(Link via) {
    auto& on = links_[index(via)];
    // What the old connection was answered is no repeat for the new one.
    engine_.forget(tag(via));
    clear(on);
}

// The gate is left as it was; only setGate changes it.
void PrimaryTablet::reset() {
    engine_.reset();
    card_.reset();
    for (auto& on : links_) clear(on);
}

bool PrimaryTablet::setGate(uint8_t links) {
    std::lock_guard lock(gateLock_);
    const uint8_t before = gate_;
    gate_ = links;
    // Going from mask 1 to 3 leaves bit 2 and gives true; going from 3 to 1 opens nothing and
    // gives false.
    return (links & ~before) != 0;
}

bool PrimaryTablet::admits(Link via) const {
    std::lock_guard lock(gateLock_);
    return (gate_ & bit(via)) != 0;
}

bool PrimaryTablet::admitsAny() const {
    std::lock_guard lock(gateLock_);
    return gate_ != 0;
}
