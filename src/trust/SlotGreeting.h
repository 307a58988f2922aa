#pragma once

#include <functional>
#include <string>

#include "core/protocol/LumaroMessage.h"
#include "trust/SlotHandshake.h"

// The greeting and proof of a tablet connection, one procedure for every slot: takes the
// tablet's greeting on an engine (`SlotHandshake`), answers it with the Mac's greeting and
// proof, repeats a repeated one from the cache, judges the tablet's proofs and re-issues the
// Mac's greeting or gives up where the engine's rules say so. What the verdicts are worth and
// every line are the trust side's (`Side`): the primary tablet's is the pairing coordinator,
// the second slot's the slot's own. Main queue.
class SlotGreeting {
public:
    using Write = std::function<void(const LumaroMessage&)>;
    using Tag = SlotHandshake::Tag;

    // The trust side of one connection's greeting and proof, told each verdict.
    class Side {
    public:
        virtual ~Side() = default;

        // --- greeting ---
        // Its own signature fails; `closes`: the rules end the connection for it.
        virtual void badGreeting(const IdentityHello& hello, bool closes) = 0;
        // Its signature holds (a repeat or a fresh one).
        virtual void verifiedGreeting(const IdentityHello&) {}
        // The greeting answered last, again: the cached answer goes again.
        virtual void repeatedGreeting() = 0;
        // A fresh greeting of the key `fingerprint`: the trust it has now, which the Mac's answer
        // tells the tablet.
        virtual bool greeted(const IdentityHello& hello, const std::string& fingerprint) = 0;
        // No nonce could be had for an answer (nothing of it was sent); for a greeting: whether
        // the Mac's proof goes all the same.
        virtual bool noNonce() = 0;
        // The Mac's key could not sign the tablet's nonce: no proof went.
        virtual void signFailed() = 0;
        // The fresh greeting was answered.
        virtual void answered(const IdentityHello& hello, bool trusted) = 0;

        // --- proof ---
        virtual void proofWithoutContext() = 0;
        // A copy of the proof that spent its nonce: neither good nor wrong.
        virtual void proofCopied() {}
        virtual void proofGood() = 0;
        // A wrong one below the limit, with no new greeting for it (none due, or the rules
        // re-issue none).
        virtual void proofWrong(int failures) = 0;
        // A wrong one below the limit, answered with a new greeting (`trustsNow` is asked for
        // it, and it goes through `resend`).
        virtual bool trustsNow() = 0;
        virtual void reissued(int failures) = 0;
        virtual void resend(const LumaroMessage& message, const Write& reply) { reply(message); }
        // The rules' limit of wrong proofs in a row: the connection goes; `reply` may tell it why.
        virtual void proofsFailed(int failures, const Write& reply) = 0;
    };

    // `reply` writes back on the way the message came; `on` names that connection on the engine.
    static void takeGreeting(SlotHandshake& engine, Tag on, const IdentityHello& hello, Side& side, const Write& reply);
    static void takeProof(SlotHandshake& engine, Tag on, const IdentityProof& proof, Side& side, const Write& reply);
    // The greeting and good proof the tablet made over `from`'s answer, before its connection
    // moved to `engine`'s place as `on`: told to `side` as a fresh greeting answered and a proof
    // judged here, with nothing written to the tablet again. True when the proof holds here.
    static bool takeOver(SlotHandshake& engine, Tag on, const SlotHandshake& from, const IdentityHello& hello,
                         const IdentityProof& proof, Side& side, const Write& reply);
};
