#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ByteBuffer.h"
#include "platform/Clock.h"
#include "trust/DeviceIdentity.h"
#include "trust/PairingValues.h"
#include "trust/SlotHandshake.h"

// What the primary tablet is over its links (the control link, the USB tunnel, the peer-to-peer
// link), as its session holds it: the one engine its greetings and proofs run on (the Mac answers
// on every live link, so a nonce answered on one may be signed on another, and once spent it is
// spent on all), the card it greeted with, the key it proved on each link and the gate of each.
// A proof counts only on the link it came by, and a greeting on one link never changes what
// another one proved.
//
// A greeting with another key while the tablet is let in on another of its links is a newcomer's:
// it is judged on an engine of that link's own, answered on that link alone, and never takes the
// tablet's engine, card or gate.
//
// Main queue, but the gate, which any thread reads.
class PrimaryTablet {
public:
    using Link = PrimaryLink;
    using Card = PairingPeerCard;

    struct Environment {
        platform::Clock& clock;
        // The Mac's identity, asked for when a greeting needs it.
        std::function<DeviceIdentity&()> identity;
        std::string appVersion;
    };

    explicit PrimaryTablet(Environment environment);

    // --- the tablet ---
    SlotHandshake& engine() { return engine_; }
    const SlotHandshake& engine() const { return engine_; }
    // The tablet that greeted last on the tablet's engine; kept until its links end.
    const std::optional<Card>& card() const { return card_; }
    void setCard(std::optional<Card> card) { card_ = std::move(card); }
    // The tablet proved `key` on `via` (a good proof there).
    void proved(Link via, const platform::Bytes& key);
    // What `via` proved is gone (a wrong proof after it, or another key's greeting there).
    void unprove(Link via);
    // The tablet now speaks with `key`: its links proven with another key no longer speak for it
    // (a newcomer's proof stays its own).
    void unproveOtherKeys(const platform::Bytes& key);
    // The key proven on `via`; none: nothing.
    const std::optional<platform::Bytes>& provenKey(Link via) const { return links_[index(via)].proven; }
    bool provedOn(Link via, const platform::Bytes& key) const { return provenKey(via) == key; }
    // A key was proved on `via` (the tablet's or a newcomer's) since its connection came.
    bool everProvenOn(Link via) const { return links_[index(via)].everProven; }

    // --- a newcomer on one link ---
    // A greeting of `key` on `via` is a newcomer's: another link lets in a tablet of another key.
    bool isNewcomer(Link via, const platform::Bytes& key) const;
    // The engine a greeting of `key` on `via` is judged on, made afresh for a newcomer.
    SlotHandshake& greetingEngine(Link via, const platform::Bytes& key);
    // The engine a proof on `via` is judged on: the newcomer's there, else the tablet's.
    SlotHandshake& proofEngine(Link via);
    // `via` carries a newcomer, and what it greeted with.
    bool hasNewcomer(Link via) const { return links_[index(via)].newcomer.has_value(); }
    const std::optional<Card>& newcomerCard(Link via) const { return links_[index(via)].newcomerCard; }
    void setNewcomerCard(Link via, Card card) { links_[index(via)].newcomerCard = std::move(card); }
    // The newcomer's greeting and its latest proof on `via`, for the place it may move to.
    void keepNewcomerGreeting(Link via, const IdentityHello& hello) { links_[index(via)].greeting = hello; }
    void keepNewcomerProof(Link via, const IdentityProof& proof) { links_[index(via)].proof = proof; }
    const std::optional<IdentityHello>& newcomerGreeting(Link via) const { return links_[index(via)].greeting; }
    const std::optional<IdentityProof>& newcomerProof(Link via) const { return links_[index(via)].proof; }
    // What the tablet on `via` greeted with: the newcomer's card there, else the tablet's.
    const std::optional<Card>& cardOn(Link via) const { return hasNewcomer(via) ? newcomerCard(via) : card_; }
    // The tablet on `via` proved the key it greeted with there.
    bool provedItsKey(Link via) const;

    // --- lifecycle ---
    // A new connection took `via`'s place: nothing of the old one counts for it.
    void forget(Link via);
    // Every link ended.
    void reset();

    // --- the gate (any thread) ---
    // Sets the links let in; true when one opened that was shut.
    bool setGate(uint8_t links);
    bool admits(Link via) const;
    bool admitsAny() const;
    static constexpr uint8_t bit(Link via) { return uint8_t(1u << index(via)); }

    static constexpr std::array<Link, 3> kLinks{Link::tcp, Link::multipeer, Link::usb};
    static constexpr size_t index(Link via) { return static_cast<size_t>(via); }
    static constexpr SlotHandshake::Tag tag(Link via) { return static_cast<SlotHandshake::Tag>(via); }

private:
    SlotHandshake::Environment engineEnvironment() const;

    struct OnLink {
        std::optional<platform::Bytes> proven;
        bool everProven = false;
        std::optional<SlotHandshake> newcomer;
        std::optional<Card> newcomerCard;
        std::optional<IdentityHello> greeting;
        std::optional<IdentityProof> proof;
    };

    static void clear(OnLink& on);

    Environment env_;
    SlotHandshake engine_;
    std::optional<Card> card_;
    std::array<OnLink, 3> links_{};

    mutable std::mutex gateLock_;
    uint8_t gate_ = 0;
};
