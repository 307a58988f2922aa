#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/JsonRecords.h"
#include "platform/Clock.h"
#include "trust/DeviceIdentity.h"

// The greeting and proof of one tablet connection: checks the tablet's greeting, keeps its key
// and nonce, makes the Mac's answer with a fresh nonce, remembers the nonces a proof may sign,
// and judges the tablet's proofs. It decides nothing about trust and writes no line: its owner
// asks the trust side with its verdicts and says what happened. Where the two tablet slots
// differ (how many nonces, whether a good proof spends them, what a wrong proof costs) is the
// `Rules` the owner's role gives.
//
// A greeting and the proofs over its answer belong to the connection they came by. One engine
// may serve several connections of the same tablet (`Tag` names which): a repeated greeting is
// answered from the cache only on the connection that was answered, and a nonce handed out again
// for a repeat counts only there. Main queue only.
class SlotHandshake {
public:
    struct Rules {
        // How many of the Mac's latest greeting nonces a proof may sign, newest first.
        size_t rememberedNonces = 4;
        // A good proof spends the nonces it was answered with: a copy of it proves nothing again.
        bool goodProofSpends = true;
        // A greeting with another key forgets the nonces handed to the key before it.
        bool otherKeyForgetsNonces = false;
        // A proof after a good one is judged again (and a wrong one undoes it); otherwise it is
        // ignored.
        bool judgesOnceProven = true;
        // Wrong proofs in a row at which the connection goes.
        int failureLimit = 6;
        // Below the limit: a fresh nonce, at most once per `nudgeInterval`; otherwise the Mac
        // waits for the tablet to send again.
        bool reissuesAfterFailure = true;
        double nudgeInterval = 0.35;
        // A greeting whose own signature fails ends the connection; otherwise it is ignored.
        bool badGreetingCloses = false;
    };
    // The primary tablet's connections, and the second slot's (and every waiting link's).
    static constexpr Rules kPrimaryTablet{4, true, false, true, 6, true, 0.35, false};
    static constexpr Rules kSecondTablet{3, false, true, false, 3, false, 0.0, true};

    // Which of the tablet's connections a message came by; an engine of one connection: 0.
    using Tag = uint8_t;

    struct Environment {
        platform::Clock& clock;
        // The Mac's identity, asked for when a greeting needs it.
        std::function<DeviceIdentity&()> identity;
        std::string appVersion;
        Rules rules;
    };

    explicit SlotHandshake(Environment environment);

    // --- greeting ---
    enum class Greeting : uint8_t {
        badSignature,  // its own signature fails: nothing changed
        repeat,        // the greeting answered last, again on that connection: answer from the cache
        fresh,         // a new greeting: its key and nonce are the tablet's now, nothing is proven
    };
    Greeting take(const IdentityHello& hello, Tag on = 0);
    // The last fresh greeting came with a key other than the one before it.
    bool keyChanged() const { return keyChanged_; }
    // The Mac's answer to the fresh greeting: a fresh nonce, remembered, with `trustsRecipient`
    // set, and kept for a repeat. Nothing when no nonce can be had (nothing changes then).
    std::optional<IdentityHello> answer(bool trustsRecipient);
    // A new answer after a wrong proof, for the same greeting; the nudge starts its interval.
    std::optional<IdentityHello> reissue(bool trustsRecipient);
    // The greeting `from` took last and its answer, as if taken and answered here on `on`: the
    // tablet's connection moved to this engine's place with them. Nothing is proven yet.
    void takeOver(const SlotHandshake& from, Tag on);
    // The answer a repeat is given again, unchanged.
    const std::optional<IdentityHello>& cachedAnswer() const { return cache_; }
    // The Mac's signature over the tablet's greeting nonce; nothing when the key cannot sign.
    std::optional<IdentityProof> signPeerNonce() const;

    // --- proof ---
    enum class Proof : uint8_t {
        noContext,      // no greeting was answered: ignored
        alreadyProven,  // proven already and the rules ignore later proofs
        good,           // signs one of the remembered nonces with the greeting's key
        copy,           // signs the nonce a good proof spent: neither good nor wrong
        wrong,
    };
    struct Judged {
        Proof verdict = Proof::noContext;
        // Wrong proofs in a row, this one included.
        int failures = 0;
        // `failures` reached the rules' limit: the connection goes.
        bool atLimit = false;
        // Below the limit, with the rules' reissue: the interval since the last one has passed.
        bool reissueDue = false;
    };
    Judged judge(const IdentityProof& proof, Tag on = 0);

    // --- readings ---
    bool proven() const { return proven_; }
    // Some proof verified since the engine was last reset, with any key.
    bool everProven() const { return everProven_; }
    int failures() const { return failures_; }
    bool hasPeer() const { return peerKey_.has_value(); }
    const std::optional<platform::Bytes>& peerKey() const { return peerKey_; }
    const std::optional<platform::Bytes>& peerNonce() const { return peerNonce_; }
    // The Mac's nonces a proof may sign, newest first.
    const std::vector<platform::Bytes>& macNonces() const { return nonces_; }
    const Rules& rules() const { return env_.rules; }

    // --- lifecycle ---
    // A new connection took `on`'s place: nothing answered on the old one counts for it.
    void forget(Tag on);
    // Everything of the tablet goes: a new connection, or the link ended.
    void reset();

private:
    std::optional<IdentityHello> makeAnswer(bool trustsRecipient);
    void remember(const platform::Bytes& nonce);
    DeviceIdentity& identity() const { return env_.identity(); }

    Environment env_;

    std::optional<platform::Bytes> peerKey_;
    std::optional<platform::Bytes> peerNonce_;
    std::optional<std::string> peerDeviceID_;
    std::optional<Tag> greetingOn_;
    bool keyChanged_ = false;

    // The nonce of the Mac's latest answer, and the ones a proof may sign.
    std::optional<platform::Bytes> myNonce_;
    std::vector<platform::Bytes> nonces_;
    bool myNonceSpent_ = false;
    std::optional<platform::Bytes> spentNonce_;
    std::optional<IdentityHello> cache_;
    std::optional<Tag> cacheOn_;
    // The cached nonce, handed out again for a repeat after it was spent; counts on its tag only.
    std::optional<std::pair<platform::Bytes, Tag>> rearmed_;

    bool proven_ = false;
    bool everProven_ = false;
    int failures_ = 0;
    double lastNudgeAt_ = 0;
};
