#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TabletIdentity.h"
#include "trust/PairingBench.h"
#include "trust/PairingFakes.h"

// A coordinator on the virtual clock with the Mac's identity on a simulated secret store, an
// in-memory trust store and recording neighbours; tablets are made with OpenSSL.
// The captured log comes first, so nothing the stores write goes to the process's log.
struct CapturedLog {
    LogCapture log;
};

class CoordinatorFixture : public ::testing::Test, protected CapturedLog, protected PairingBench {
protected:
    using Coordinator = MacPairingCoordinator;
    using Link = MacPairingCoordinator::Link;
    using Phase = MacPairingCoordinator::Phase;
    using Source = MacPairingCoordinator::Source;
    using Kind = LumaroMessage::Kind;
    using Bytes = platform::Bytes;

    CoordinatorFixture() { make(); }

    // A new coordinator on the same stores, as after a start of the app.
    void make() {
        primaryTablet = makePrimaryTablet();
        coordinator = makeCoordinator(fakes.services(), prompt, primaryTablet);
    }

    Coordinator::Reply reply() {
        return [this](const LumaroMessage& message) { replies.push_back(message); };
    }
    // The message handed to the coordinator's step for its kind, as the primary tablet's session
    // does: a greeting or proof to the procedure on the engine the tablet names for its link (its
    // own, or a newcomer's there), with the coordinator as its trust side.
    void handle(const LumaroMessage& message, Link via = Link::tcp, const Source& source = Source::primary()) {
        const auto answer = reply();
        if (const auto* m = message.as<IdentityHello>()) {
            auto& engine = primaryTablet->greetingEngine(via, m->publicKey);
            if (primaryTablet->hasNewcomer(via)) primaryTablet->keepNewcomerGreeting(via, *m);
            SlotGreeting::takeGreeting(engine, Coordinator::tag(via), *m,
                                       *coordinator->primarySide(via, source.address), answer);
        }
        if (const auto* m = message.as<IdentityProof>()) {
            if (primaryTablet->hasNewcomer(via)) primaryTablet->keepNewcomerProof(via, *m);
            SlotGreeting::takeProof(primaryTablet->proofEngine(via), Coordinator::tag(via), *m,
                                    *coordinator->primarySide(via, source.address), answer);
        }
        if (const auto* m = message.as<PairingApply>()) coordinator->handleApply(*m, source, via, answer);
        if (const auto* m = message.as<PairingRequest>()) coordinator->handleOldCodeRequest(*m, answer);
        if (const auto* m = message.as<TrustRevocation>()) coordinator->handleRevocation(*m, source, via);
        if (const auto* m = message.as<SessionTermination>()) coordinator->handleSessionEnd(*m);
    }
    // A message the second slot passes on for the tablet it proved, `card`.
    static Source secondSlot(MacPairingCoordinator::PeerCard card, std::string address = {}) {
        return Source::of(PairingSlot::secondTablet(), std::move(card), std::move(address));
    }

    // The tablet greets; the Mac's greeting that came back (its proof is left in `replies`).
    IdentityHello greet(TabletIdentity& tablet, Link via = Link::tcp) {
        replies.clear();
        handle(LumaroMessage::identityHello(tablet.hello()), via);
        for (const auto& m : replies) {
            if (const auto* hello = m.as<IdentityHello>()) return *hello;
        }
        ADD_FAILURE() << "the Mac sent no greeting";
        return {};
    }
    void prove(const TabletIdentity& tablet, const IdentityHello& macHello, Link via = Link::tcp) {
        handle(LumaroMessage::identityProof(tablet.proofOver(macHello.nonce)), via);
    }
    IdentityHello handshake(TabletIdentity& tablet, Link via = Link::tcp) {
        const IdentityHello mine = greet(tablet, via);
        prove(tablet, mine, via);
        return mine;
    }
    void trust(const TabletIdentity& tablet) {
        store.trust(tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad);
    }
    void connect() { coordinator->notePeerConnected("Wi-Fi"); }
    // The card the second slot makes of a tablet it verified.
    static MacPairingCoordinator::PeerCard cardOf(const TabletIdentity& tablet) {
        return {tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad, "2.3.0", "iPad Pro"};
    }

    std::vector<LumaroMessage> repliesOf(Kind kind) const {
        std::vector<LumaroMessage> out;
        for (const auto& m : replies) {
            if (m.kind() == kind) out.push_back(m);
        }
        return out;
    }
    std::optional<PairingDecision> lastDecision() const {
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
            if (const auto* d = it->as<PairingDecision>()) return *d;
        }
        return std::nullopt;
    }
    // `who` asks to be paired in the second slot from `address`: the answer it gets there.
    std::optional<PairingDecision> askInSecondSlot(const TabletIdentity& who, const std::string& address,
                                                   const Bytes& requestID) {
        replies.clear();
        handle(LumaroMessage::pairingApply(who.apply(requestID)), Link::tcp, secondSlot(cardOf(who), address));
        return lastDecision();
    }
    static std::vector<PairingDecision> decisionsIn(const std::vector<LumaroMessage>& messages) {
        std::vector<PairingDecision> out;
        for (const auto& m : messages) {
            if (const auto* d = m.as<PairingDecision>()) out.push_back(*d);
        }
        return out;
    }

    bool gateOpen(Link via = Link::tcp) const { return coordinator->allowsPayload(via); }
    Phase::Case phase() const { return coordinator->phase().get().kind(); }

    RecordingPairingServices fakes;
    std::shared_ptr<MacPairingPromptController> prompt =
        std::make_shared<MacPairingPromptController>(fakes.windows, clock, screenLock);
    // What the primary tablet shows on its links, as the root makes it for its session and hands
    // it to the coordinator.
    std::shared_ptr<PrimaryTablet> primaryTablet;
    std::shared_ptr<Coordinator> coordinator;
    std::vector<LumaroMessage> replies;
};
