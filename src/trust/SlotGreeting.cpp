/*
 * Turns the engine's verdicts into calls on the side and messages through reply, and holds no
 * state itself. The handshake lives in the engine passed in, and whether a key is trusted is the
 * side's answer. A greeting has to be taken and answered before a proof can be judged; takeOver
 * gets there by copying another engine's handshake and then runs the same takeProof.
 */
#include "trust/SlotGreeting.h"

void SlotGreeting::takeGreeting(SlotHandshake& engine, Tag on, const IdentityHello& hello, Side& side,
                                const Write& reply) {
    const auto greeting = engine.take(hello, on);
    if (greeting == SlotHandshake::Greeting::badSignature) {
        side.badGreeting(hello, engine.rules().badGreetingCloses);
        return;
    }
    side.verifiedGreeting(hello);
    // The tablet did not hear the answer: the same answer, so a proof it already sent over the
    // Mac's nonce stays good. The proof signs its nonce again.
    if (greeting == SlotHandshake::Greeting::repeat) {
        side.repeatedGreeting();
        reply(LumaroMessage::identityHello(*engine.cachedAnswer()));
        if (auto proof = engine.signPeerNonce()) reply(LumaroMessage::identityProof(std::move(*proof)));
        return;
    }
    // Asked before the answer is made, because the trust value is written into it.
    const bool trusted = side.greeted(hello, DeviceIdentity::fingerprint(hello.publicKey));
    // The greeting always goes first, the proof second.
    const auto answer = engine.answer(trusted);
    if (answer) reply(LumaroMessage::identityHello(*answer));
    // noNonce is asked only when no answer could be made; its result decides whether the proof
    // goes alone.
    if (answer || side.noNonce()) {
        if (auto proof = engine.signPeerNonce()) {
            reply(LumaroMessage::identityProof(std::move(*proof)));
        } else {
            side.signFailed();
        }
    }
    side.answered(hello, trusted);
}

void SlotGreeting::takeProof(SlotHandshake& engine, Tag on, const IdentityProof& proof, Side& side,
                             const Write& reply) {
    using Proof = SlotHandshake::Proof;
    const auto judged = engine.judge(proof, on);
    switch (judged.verdict) {
        case Proof::noContext:
            side.proofWithoutContext();
            return;
        case Proof::alreadyProven:
            return;
        case Proof::copy:
            side.proofCopied();
            return;
        case Proof::good:
            side.proofGood();
            return;
        case Proof::wrong:
            break;
    }
    // With a limit of 3 and no reissue, wrong proofs 1 and 2 end in proofWrong and the third comes
    // here.
    if (judged.atLimit) {
        side.proofsFailed(judged.failures, reply);
        return;
    }
    if (!judged.reissueDue) {
        side.proofWrong(judged.failures);
        return;
    }
    // Trust is asked for again, since it may have changed after the greeting was answered.
    if (auto mine = engine.reissue(side.trustsNow())) {
        side.resend(LumaroMessage::identityHello(*mine), reply);
        if (auto again = engine.signPeerNonce()) side.resend(LumaroMessage::identityProof(std::move(*again)), reply);
    } else {
        side.noNonce();
    }
    side.reissued(judged.failures);
}

bool SlotGreeting::takeOver(SlotHandshake& engine, Tag on, const SlotHandshake& from, const IdentityHello& hello,
                            const IdentityProof& proof, Side& side, const Write& reply) {
    // Checked before anything changes: a failed check leaves both engine and side as they were.
    if (!DeviceIdentity::verifyHello(hello) || !from.peerKey() || *from.peerKey() != hello.publicKey) return false;
    engine.takeOver(from, on);
    side.verifiedGreeting(hello);
    const bool trusted = side.greeted(hello, DeviceIdentity::fingerprint(hello.publicKey));
    side.answered(hello, trusted);
    takeProof(engine, on, proof, side, reply);
    // The copy cleared any earlier proof, so true means that this one verified.
    return engine.proven();
}
